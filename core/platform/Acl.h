#pragma once
// POSIX access-control lists: resetting an item's without following a symbolic link,
// reading who an item's lets write it, and reading its access entries.

#include <sys/types.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keldwick::platform {

// Removes the access ACL (and, for a folder, the default ACL) of the item at `name`
// inside the open folder `dirfd` (AT_FDCWD: a path from the working folder). Links are
// never followed. Best effort: failures are ignored, since the owner's rights come from
// the mode bits and a following unlink or rmdir reports what still stands in the way.
void resetAcl(int dirfd, const char* name, bool isFolder);

// Who besides its owner may write an item, by its mode and its access ACL: the owning
// group, everyone else, and the users and groups the ACL names, each only where the ACL's
// mask leaves the write in force.
struct Writers {
    bool owningGroup = false;
    bool others = false;
    std::vector<uid_t> users;
    std::vector<gid_t> groups;
};
// Of the item open as `fd` (an O_PATH descriptor serves), whose mode is `mode`. Where its
// file system keeps no ACLs the mode tells all. Nothing when its ACL can't be read.
std::optional<Writers> writersOf(int fd, mode_t mode);

// An item's access ACL as the kernel checks it (acl(5)), each grant in mode bits (4 read,
// 2 write, 1 search). Without extended entries it is the mode's three: then there is no
// mask and the group's bits are the owning group's own.
struct AccessAcl {
    int owner = 0;
    int owningGroup = 0;  // the group:: entry, which the mask limits
    int other = 0;
    std::optional<int> mask;
    std::vector<std::pair<uid_t, int>> users;
    std::vector<std::pair<gid_t, int>> groups;

    static AccessAcl ofMode(mode_t mode);
};
// Of the item at `path` (a final link followed) whose mode is `mode`: the mode's entries
// where its file system keeps no ACLs. Nothing when its ACL can't be read.
std::optional<AccessAcl> accessAclOf(const std::string& path, mode_t mode);

}  // namespace keldwick::platform
