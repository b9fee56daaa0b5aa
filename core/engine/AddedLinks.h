#pragma once
// Links the user saved into a moved folder through its link (a virtual environment, a
// package install, a pull that brings a tracked link) and whether they may come home.
// A link grants whoever can change what it names a way into the home: one comes back only
// when it leads to a place inside the item, or to an existing place no other user can
// change. Anything else stays on the drive.

#include <optional>
#include <string>
#include <unordered_map>

#include "foundation/TreeManifest.h"
#include "platform/Types.h"

namespace keldwick::AddedLinks {

enum class Refusal {
    folderOthersCanChange,
    fileOthersCanChange,
    missing,
    loop,          // the links lead back to where they were: the kernel answers ELOOP
    tooManyLinks,  // more than the 40 links the kernel follows in one path: ELOOP as well
};

// A folder coming home: its entries as the drive copy holds them (by relative path), and
// where it arrives: the folder it comes into (any path that reaches that folder) and its
// name there.
struct Arrival {
    const std::unordered_map<std::string, TreeEntry>& entries;
    std::string folder;
    std::string name;
};

// Why the link at `linkPath` (a path inside the item) to `target` may not come home, or
// nothing when it may. The target is resolved as the kernel will once the item is home,
// one name at a time: through the item's own entries while it is inside the item (a link
// of the item met on the way is followed; one it ends on is the item's and judged on its
// own), and through this computer's folders once it leaves it (by a ".." above the item
// or an absolute link), where every folder on the way and the place it ends at must be
// closed to others (judgePlace). A name the item lacks ends it inside the item: it leads
// nowhere, and nothing but the user may make it. Links are counted from the judged one on,
// through any link of the item it ends on, as the kernel counts them when the link is
// used: a loop or a chain longer than the kernel follows is refused as that.
std::optional<Refusal> judgeLink(const Arrival& item, const std::string& linkPath, const std::string& target,
                                 uid_t user);

// Why a place on this computer is no place for a link to lead to, or nothing when it
// exists and it and every folder on the way to it are closed to others: each belongs to
// root or `user`, others may not write it, its group may only where the group is root's
// or `user`'s private group, and its ACL lets no other user or group write it. A folder
// anyone may write counts even with the sticky bit. Links on the way are followed as the
// kernel does, ".." included (never shortened by name).
std::optional<Refusal> judgePlace(const std::string& absolutePath, uid_t user);

}  // namespace keldwick::AddedLinks
