#include "engine/OthersAccess.h"

#include <cstdint>
#include <cstring>

#include "foundation/PathUtil.h"
#include "platform/FileStatus.h"
#include "platform/Metadata.h"

namespace keldwick::OthersAccess {

namespace {

// The kernel's ACL tags (linux/posix_acl_xattr.h) for named users and groups.
constexpr uint16_t kNamedUser = 0x02;
constexpr uint16_t kNamedGroup = 0x08;

// Whether a named entry of the item's access ACL that is not the user's (nor the user's
// private group's) holds `bits`. The mask, the mode's group bits, limits them; the caller
// checks those.
bool namedEntryGrants(const std::string& path, int bits, const User& user) {
    const auto value = platform::xattrValue({-1, path}, "system.posix_acl_access");
    if (!value || value->size() < 4) return false;
    for (size_t at = 4; at + 8 <= value->size(); at += 8) {
        uint16_t tag = 0, perm = 0;
        uint32_t id = 0;
        std::memcpy(&tag, value->data() + at, 2);
        std::memcpy(&perm, value->data() + at + 2, 2);
        std::memcpy(&id, value->data() + at + 4, 4);
        if (!(perm & bits)) continue;
        if (tag == kNamedUser && id != user.uid) return true;
        if (tag == kNamedGroup && !(user.privateGroup && id == *user.privateGroup)) return true;
    }
    return false;
}

}  // namespace

bool grants(const std::string& path, const struct stat& status, mode_t seenMode, int bits, const User& user) {
    if (seenMode & bits) return true;  // others
    // An owner other than the user (root aside, who is never kept out).
    if (status.st_uid != user.uid && status.st_uid != 0 && (seenMode & (bits << 6))) return true;
    if (!(seenMode & (bits << 3))) return false;
    const bool privateGroup = user.privateGroup && status.st_gid == *user.privateGroup;
    // The group's bits are the ACL's mask where it has one: its named entries decide.
    return !privateGroup || namedEntryGrants(path, bits, user);
}

bool canReach(const std::string& folder, const User& user) {
    std::string at = folder;
    for (;;) {
        struct stat status {};
        if (platform::statusFollowing(at, status) != 0) return false;
        if (!grants(at, status, status.st_mode & 07777, S_IXOTH, user)) return false;
        if (at == "/" || at.empty()) return true;
        at = PathUtil::parent(at);
    }
}

}  // namespace keldwick::OthersAccess
