#pragma once
// Who this process runs as, and what the user and group databases say of an id.

#include <sys/types.h>

#include <optional>
#include <string>

namespace keldwick::platform {

uid_t effectiveUserID();
gid_t effectiveGroupID();
uid_t realUserID();

// A user's entry in the user database (getpwuid(3)); nothing where there is none.
struct Account {
    std::string name;
    gid_t primaryGroup = 0;
};
std::optional<Account> accountOf(uid_t user);

// A group's name (getgrgid(3)); nothing where the group database has none.
std::optional<std::string> groupName(gid_t group);

// The user's private group: the user's primary group when it bears the user's name and
// lists no other member. Nothing when the user has none.
std::optional<gid_t> privateGroupOf(uid_t user);

}  // namespace keldwick::platform
