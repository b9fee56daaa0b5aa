#include "engine/OthersAccess.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "foundation/PathUtil.h"
#include "platform/FileStatus.h"
#include "platform/Users.h"

namespace keldwick::OthersAccess {

namespace {

// Each combination of a path's groups is tried; past this many that is too many.
constexpr size_t kMostGroups = 12;

bool holds(int granted, int bits) { return (granted & bits) == bits; }

bool member(const Outsider& who, gid_t group) {
    return std::find(who.groups.begin(), who.groups.end(), group) != who.groups.end();
}

// The class of entries that decides for `who` on `step`, as acl(5)'s algorithm picks it.
enum class Class { owner, namedUser, groups, other };

// The entries the kernel goes by. It consults an ACL only where the mode's group bits
// (its mask) grant something: with an empty mask the mode's three classes alone decide,
// so a named user or group falls to "other" like anyone else.
platform::AccessAcl inForce(platform::AccessAcl acl) {
    if (acl.mask != 0) return acl;
    platform::AccessAcl mode;
    mode.owner = acl.owner;
    mode.other = acl.other;
    return mode;
}

Class classOf(const Step& step, const platform::AccessAcl& acl, const Outsider& who) {
    if (who.uid && *who.uid == step.owner) return Class::owner;
    if (who.uid)
        for (const auto& [uid, bits] : acl.users)
            if (uid == *who.uid) return Class::namedUser;
    if (member(who, step.group)) return Class::groups;
    for (const auto& [gid, bits] : acl.groups)
        if (member(who, gid)) return Class::groups;
    return Class::other;
}

std::string userName(uid_t uid) {
    const auto account = platform::accountOf(uid);
    return account ? account->name : std::to_string(uid);
}

std::string groupWord(gid_t gid) { return platform::groupName(gid).value_or(std::to_string(gid)); }

std::string permissions(int bits) {
    return std::string(1, bits & 4 ? 'r' : '-') + (bits & 2 ? 'w' : '-') + (bits & 1 ? 'x' : '-');
}

std::string quoted(const std::string& text) { return "\u201c" + text + "\u201d"; }

// The mode the kernel shows beside the ACL: the mask stands in the group's place.
std::string modeText(const platform::AccessAcl& acl) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o",
                  static_cast<unsigned>((acl.owner << 6) | (acl.mask.value_or(acl.owningGroup) << 3) | acl.other));
    return std::string("its mode ") + text;
}

// "the ACL entry “e”", or with the mask that took its grant away, "the ACL entries “e” and “mask::m”".
std::string entryText(const std::string& entry, int bits, const Step& step) {
    if (step.acl.mask && holds(bits, step.bits))
        return "the ACL entries " + quoted(entry + permissions(bits)) + " and " +
               quoted("mask::" + permissions(*step.acl.mask));
    return "the ACL entry " + quoted(entry + permissions(bits));
}

}  // namespace

std::optional<Step> stepOf(const std::string& path, const struct stat& status, int bits) {
    auto acl = platform::accessAclOf(path, status.st_mode);
    if (!acl) return std::nullopt;
    return Step{path, status.st_uid, status.st_gid, inForce(std::move(*acl)), bits};
}

std::optional<std::vector<Step>> foldersDownTo(const std::string& folder) {
    // The kernel searches the folders the path really passes through, not a link's name.
    const auto resolved = platform::resolvedPath(folder);
    if (!resolved) return std::nullopt;
    std::vector<Step> steps;
    for (std::string at = *resolved;; at = PathUtil::parent(at)) {
        struct stat status {};
        if (platform::statusFollowing(at, status) != 0) return std::nullopt;
        auto step = stepOf(at, status, kSearch);
        if (!step) return std::nullopt;
        steps.push_back(std::move(*step));
        if (at == "/" || at.empty()) break;
    }
    std::reverse(steps.begin(), steps.end());
    return steps;
}

bool passes(const Step& step, const Outsider& who) {
    const platform::AccessAcl& acl = step.acl;
    const int mask = acl.mask.value_or(7);
    switch (classOf(step, acl, who)) {
        case Class::owner:
            return holds(acl.owner, step.bits);
        case Class::namedUser:
            for (const auto& [uid, bits] : acl.users)
                if (uid == *who.uid) return holds(bits & mask, step.bits);
            return false;
        case Class::groups:
            // Any of its groups' entries that grants lets it in; none keeps it out.
            if (member(who, step.group) && holds(acl.owningGroup & mask, step.bits)) return true;
            for (const auto& [gid, bits] : acl.groups)
                if (member(who, gid) && holds(bits & mask, step.bits)) return true;
            return false;
        case Class::other:
            return holds(acl.other, step.bits);
    }
    return false;
}

std::optional<Outsider> keptOutOnlyBy(const std::vector<Step>& path, const Step* keeper, const User& user) {
    auto another = [&](gid_t gid) { return gid != 0 && !(user.privateGroup && gid == *user.privateGroup); };
    // Only the ids the steps name tell accounts apart; any other uid stands for all the rest.
    std::set<uid_t> uids;
    std::set<gid_t> pathGroups, keeperGroups;
    auto names = [&](const Step& step, std::set<gid_t>& groups) {
        uids.insert(step.owner);
        for (const auto& [uid, bits] : step.acl.users) uids.insert(uid);
        if (another(step.group)) groups.insert(step.group);
        for (const auto& [gid, bits] : step.acl.groups)
            if (another(gid)) groups.insert(gid);
    };
    for (const auto& step : path) names(step, pathGroups);
    if (keeper) names(*keeper, keeperGroups);
    uids.erase(0);
    uids.erase(user.uid);
    const bool judgePath = pathGroups.size() <= kMostGroups;
    const std::vector<gid_t> tried = judgePath ? std::vector<gid_t>(pathGroups.begin(), pathGroups.end())
                                               : std::vector<gid_t>{};
    // A group only the keeper names matters only there: one whose entry grants nothing
    // is the one to add, and more of them change nothing.
    std::vector<gid_t> keeperOnly;
    for (const gid_t gid : keeperGroups)
        if (!pathGroups.count(gid)) keeperOnly.push_back(gid);

    std::vector<std::optional<uid_t>> accounts{std::nullopt};
    accounts.insert(accounts.end(), uids.begin(), uids.end());
    std::vector<uint32_t> combinations(size_t{1} << tried.size());
    for (uint32_t i = 0; i < combinations.size(); ++i) combinations[i] = i;
    std::stable_sort(combinations.begin(), combinations.end(),
                     [](uint32_t a, uint32_t b) { return __builtin_popcount(a) < __builtin_popcount(b); });
    for (const auto& uid : accounts) {
        for (const uint32_t combination : combinations) {
            Outsider who{uid, {}};
            for (size_t i = 0; i < tried.size(); ++i)
                if (combination & (uint32_t{1} << i)) who.groups.push_back(tried[i]);
            if (judgePath && !std::all_of(path.begin(), path.end(), [&](const Step& s) { return passes(s, who); }))
                continue;
            if (!keeper || !passes(*keeper, who)) return who;
            for (const gid_t gid : keeperOnly) {
                Outsider joined = who;
                joined.groups.push_back(gid);
                if (!passes(*keeper, joined)) return joined;
            }
        }
    }
    return std::nullopt;
}

Reason whyKeptOut(const Step& step, const Outsider& who) {
    const platform::AccessAcl& acl = step.acl;
    switch (classOf(step, acl, who)) {
        case Class::owner:
            return {"the user " + quoted(userName(step.owner)), modeText(acl)};
        case Class::namedUser:
            for (const auto& [uid, bits] : acl.users)
                if (uid == *who.uid)
                    return {"the user " + quoted(userName(uid)), entryText("user:" + userName(uid) + ":", bits, step)};
            break;
        case Class::groups: {
            // Named by the first of its groups the item names; without an ACL the mode says it.
            const bool owning = member(who, step.group);
            gid_t gid = step.group;
            int bits = acl.owningGroup;
            if (!owning)
                for (const auto& [named, namedBits] : acl.groups)
                    if (member(who, named)) {
                        gid = named;
                        bits = namedBits;
                        break;
                    }
            const std::string whom = "members of the group " + quoted(groupWord(gid));
            if (!acl.mask) return {whom, modeText(acl)};
            return {whom, entryText(owning ? "group::" : "group:" + groupWord(gid) + ":", bits, step)};
        }
        case Class::other:
            break;
    }
    return {"other users of this computer", modeText(acl)};
}

}  // namespace keldwick::OthersAccess
