// Who besides the user gets past a folder, judged on real folders with real ACLs: first
// against the kernel itself (a child dropped to uid 65534 tries each), then the search
// for an account a drive's way lets in and a home folder keeps out.

#include "engine/OthersAccess.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>

#include "support/AsUser.h"
#include "support/RealMounts.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

using OthersAccess::Outsider;
using OthersAccess::Step;

constexpr uid_t kUser = 1000;  // the user Keldwick runs for; 1000 is its private group
constexpr uid_t kNobody = test::kNobody;

struct Folder {
    const char* name;
    mode_t mode;
    gid_t group;
    const char* acl;  // for setfacl -m, or ""
    bool nobodyPasses;
};

// Each as `ls -l` would show it after setfacl; owner root.
const Folder kFolders[] = {
    {"open", 0755, 0, "", true},
    {"media", 0700, 0, "u:1000:r-x", false},  // where udisks2 mounts a stick: drwxr-x---+
    {"rootGroup", 0750, 0, "", false},
    {"staff", 0750, 50, "", false},
    {"nobodyDenied", 0755, 0, "u:65534:---", false},    // a named user kept out where other may search
    {"groupDenied", 0705, kNobody, "", false},          // the group class keeps its members out
    {"groupLetIn", 0750, kNobody, "", true},
    {"maskedUser", 0705, 0, "u:65534:r-x,m::r--", false},  // the mask limits the named user...
    {"maskedOther", 0705, 0, "u:7:r-x,m::r--", true},      // ...never other
    {"emptyMask", 0705, 0, "u:65534:---,m::---", true},    // no group bits: the kernel goes by the mode
    {"namedGroupLetIn", 0700, 0, "g:65534:r-x", true},
    {"namedGroupDenied", 0755, 0, "g:65534:---", false},
    {"owningGroupMasked", 0705, kNobody, "g::r-x,u:7:rwx,m::r--", false},
};

class OthersAccessTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    std::map<std::string, Step> steps;

    void SetUp() override {
        if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to own folders as others and drop to another user";
        if (!test::run("command -v setfacl")) GTEST_SKIP() << "setfacl is not installed";
        ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
        for (const auto& folder : kFolders) {
            const std::string path = tmp / folder.name;
            test::makeDirs(path);
            ASSERT_EQ(::chown(path.c_str(), 0, folder.group), 0);
            ASSERT_EQ(::chmod(path.c_str(), folder.mode), 0);
            if (*folder.acl) {
                ASSERT_TRUE(test::run("setfacl -m '" + std::string(folder.acl) + "' '" + path + "'"));
            }
            struct stat status {};
            ASSERT_EQ(::stat(path.c_str(), &status), 0);
            auto step = OthersAccess::stepOf(path, status, OthersAccess::kSearch);
            ASSERT_TRUE(step) << path;
            steps.emplace(folder.name, *step);
        }
    }
};

TEST_F(OthersAccessTest, PassesAsTheKernelLetsAnotherUserIn) {
    const Outsider nobody{kNobody, {kNobody}};
    for (const auto& folder : kFolders) {
        SCOPED_TRACE(folder.name);
        const std::string path = tmp / folder.name;
        const int kernel = test::runAsNobody([&] { return ::access(path.c_str(), X_OK) == 0 ? 1 : 0; });
        ASSERT_NE(kernel, -1);
        EXPECT_EQ(kernel == 1, folder.nobodyPasses);
        EXPECT_EQ(OthersAccess::passes(steps.at(folder.name), nobody), folder.nobodyPasses);
    }
}

TEST_F(OthersAccessTest, FindsWhomTheDrivesWayLetsInAndAHomeFolderKeepsOut) {
    struct Case {
        const char* drive;
        const char* home;  // nullptr: anybody the drive's way lets in
        std::optional<Outsider> found;
        std::string what;  // what keeps them out at home, when the case checks it
    };
    const Outsider nobody{kNobody, {}}, nogroup{std::nullopt, {kNobody}};
    const Case cases[] = {
        {"media", nullptr, std::nullopt, ""},
        {"rootGroup", nullptr, std::nullopt, ""},
        {"staff", nullptr, Outsider{std::nullopt, {50}}, ""},
        {"open", "maskedUser", nobody, "the ACL entries \u201cuser:nobody:r-x\u201d and \u201cmask::r--\u201d"},
        {"open", "emptyMask", std::nullopt, ""},
        {"open", "namedGroupDenied", nogroup, "the ACL entry \u201cgroup:nogroup:---\u201d"},
        {"open", "owningGroupMasked", nogroup, "the ACL entries \u201cgroup::r-x\u201d and \u201cmask::r--\u201d"},
        // Kept out on the drive's way as at home: nobody new reads it there.
        {"groupDenied", "groupDenied", std::nullopt, ""},
        {"nobodyDenied", "media", Outsider{}, "its mode 0750"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.drive) + " / " + (c.home ? c.home : "-"));
        const Step* home = c.home ? &steps.at(c.home) : nullptr;
        const auto found = OthersAccess::keptOutOnlyBy({steps.at(c.drive)}, home, {kUser, gid_t{kUser}});
        EXPECT_EQ(found, c.found);
        if (found && !c.what.empty()) {
            EXPECT_EQ(OthersAccess::whyKeptOut(*home, *found).what, c.what);
        }
    }
}

}  // namespace
}  // namespace keldwick
