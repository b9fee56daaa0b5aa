/*
 * Thin wrappers over the process's ids and the user and group databases. privateGroupOf alone uses
 * the reentrant lookups with fixed buffers, and accepts the primary group only when its name
 * equals the user's and every listed member is that user.
 */
#include "platform/Users.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <vector>

namespace keldwick::platform {

uid_t effectiveUserID() { return ::geteuid(); }
gid_t effectiveGroupID() { return ::getegid(); }
uid_t realUserID() { return ::getuid(); }

std::optional<Account> accountOf(uid_t user) {
    const passwd* entry = ::getpwuid(user);
    if (entry == nullptr || entry->pw_name == nullptr) return std::nullopt;
    return Account{entry->pw_name, entry->pw_gid};
}

std::optional<std::string> groupName(gid_t group) {
    const struct group* entry = ::getgrgid(group);
    if (entry == nullptr || entry->gr_name == nullptr) return std::nullopt;
    return std::string(entry->gr_name);
}

std::optional<gid_t> privateGroupOf(uid_t user) {
    // The reentrant forms: several threads judge links at once.
    std::vector<char> buffer(16384);
    passwd account{};
    passwd* foundAccount = nullptr;
    // A buffer too small makes the call fail, giving nothing, as does a missing entry.
    if (::getpwuid_r(user, &account, buffer.data(), buffer.size(), &foundAccount) != 0 || !foundAccount ||
        !account.pw_name)
        return std::nullopt;
    const std::string name = account.pw_name;
    const gid_t primary = account.pw_gid;
    std::vector<char> groupBuffer(65536);
    struct group group {};
    struct group* foundGroup = nullptr;
    if (::getgrgid_r(primary, &group, groupBuffer.data(), groupBuffer.size(), &foundGroup) != 0 || !foundGroup ||
        !group.gr_name || name != group.gr_name)
        return std::nullopt;
    // An empty member list passes; any name besides the user's rejects the group.
    for (char** member = group.gr_mem; member && *member; ++member)
        if (name != *member) return std::nullopt;
    return primary;
}

}  // namespace keldwick::platform
