#pragma once
// Whether users of this computer other than this one can read a file or reach a folder,
// as the kernel would let them: the mode's other bits, its group bits unless the group
// is the user's private group, and the named entries of a POSIX ACL (each as its mask
// allows). A folder is reached only when every folder from "/" down to it can be searched.
// Used to keep a file nobody else can read at home from becoming readable to them on a
// drive whose mount gives every file the same loose mode.

#include <optional>
#include <string>

#include "platform/Types.h"

namespace keldwick::OthersAccess {

struct User {
    uid_t uid = 0;
    std::optional<gid_t> privateGroup;
};

// Whether the item at `path` (a final link not followed) grants someone else `bits`
// (S_IROTH-style: 4 read, 1 search) by its mode or ACL, `seenMode` standing for the mode
// where the mount gives another one. False when it can't be looked at.
bool grants(const std::string& path, const struct stat& status, mode_t seenMode, int bits, const User& user);

// Whether someone else can search every folder from "/" down to `folder`, `folder` included.
bool canReach(const std::string& folder, const User& user);

}  // namespace keldwick::OthersAccess
