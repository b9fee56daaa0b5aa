#pragma once
// POSIX access-control lists: resetting an item's without following a symbolic link, and
// reading who an item's lets write it.

#include <sys/types.h>

#include <optional>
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

}  // namespace keldwick::platform
