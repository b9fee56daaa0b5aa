#pragma once
// Who besides the user could read an item, as the kernel decides it (acl(5)). On each
// item of the way from "/" an account is judged by one class of entries only: the
// owner's entry when it owns the item; else its named user entry, within the mask; else,
// when it belongs to the owning group or a named group, those groups' entries within the
// mask (any that grants lets it in, none keeps it out, whatever "other" says); else the
// other entry. Without an ACL the mode's three classes are those entries; and where the
// mask is empty (the mode shows no group bits) the kernel doesn't consult the ACL at all,
// so named users and groups count as "other" there.
//
// "Others" are every account but the user's and root's. Nobody else is in root's group
// or in the user's private group, so those groups let no other in. An account may hold
// any uid and any groups: the answer holds for one added tomorrow too.
//
// Used to keep a file nobody else can read at home from becoming readable to them on a
// drive whose mount gives every file the same loose mode: every account that could read
// the drive copy must already be able to read the original.

#include <optional>
#include <string>
#include <vector>

#include "platform/Acl.h"
#include "platform/Types.h"

namespace keldwick::OthersAccess {

struct User {
    uid_t uid = 0;
    std::optional<gid_t> privateGroup;
};

// One item on a path and what getting past it takes.
struct Step {
    std::string path;
    uid_t owner = 0;
    gid_t group = 0;
    platform::AccessAcl acl;  // the entries the kernel goes by
    int bits = 0;  // 4 to read it (the file at the end), 1 to search it (a folder on the way)
};

inline constexpr int kRead = 4;
inline constexpr int kSearch = 1;

// The item at `path` as `status` shows it, its ACL read (a final link followed), asked
// for `bits`. Nothing when its ACL can't be read.
std::optional<Step> stepOf(const std::string& path, const struct stat& status, int bits);

// Every folder from "/" down to `folder` (its links resolved first), each to be searched.
// Nothing when one can't be looked at.
std::optional<std::vector<Step>> foldersDownTo(const std::string& folder);

// An account other than the user and root. `uid` is nothing for any account the steps
// judged don't name (as owner or in an entry).
struct Outsider {
    std::optional<uid_t> uid;
    std::vector<gid_t> groups;
    bool operator==(const Outsider&) const = default;
};

// Whether the kernel lets `who` past `step`.
bool passes(const Step& step, const Outsider& who);

// An outsider who gets past every step of `path` but is kept out by `keeper`; with no
// keeper, one who gets past every step. Nothing when there is none. Accounts with no
// name in the steps come first, then those with fewer groups. Where `path` names more
// groups than can be tried one combination at a time, it is taken to let everyone
// past, which errs towards finding one.
std::optional<Outsider> keptOutOnlyBy(const std::vector<Step>& path, const Step* keeper, const User& user);

// Why `step` keeps `who` out, for a sentence: whom it keeps out ("other users of this
// computer", "the user “bob”", "members of the group “staff”") and by what ("its mode
// 0700", "the ACL entry “user:bob:---”", "the ACL entries “user:bob:r-x” and “mask::---”").
struct Reason {
    std::string whom;
    std::string what;
};
Reason whyKeptOut(const Step& step, const Outsider& who);

}  // namespace keldwick::OthersAccess
