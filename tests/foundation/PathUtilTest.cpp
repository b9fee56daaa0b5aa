/*
 * Pins PathUtil's string helpers and its file system operations. join, name, parent, isInside and
 * the drive-path checks are tested as byte operations on path text; canonical and removeTree run
 * against a TempDir. removeTree's tests build awkward trees: unreadable folders, immutable and
 * append-only files, links and a mount point. They check that it clears what the owner may clear,
 * and otherwise stops with a POSIXFailure naming the operation, path and errno. Tests needing root
 * or file system support skip themselves.
 */
#include "foundation/PathUtil.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/InodeFlags.h"
#include "platform/POSIXFailure.h"
#include "platform/Statx.h"
#include "support/AsUser.h"
#include "support/TempDir.h"

using namespace keldwick;
using keldwick::test::TempDir;

TEST(PathUtilTest, PureFunctionsFollowThePathRules) {
    EXPECT_EQ(PathUtil::join("/a/", "b"), "/a/b");
    EXPECT_EQ(PathUtil::join("/a", "b"), "/a/b");
    EXPECT_EQ(PathUtil::join("/a", ""), "/a");
    // An empty base still yields an absolute path; a child that starts with a slash is appended as
    // is, leaving a double slash.
    EXPECT_EQ(PathUtil::join("", "b"), "/b");
    EXPECT_EQ(PathUtil::join("/a", "/b"), "/a//b");

    EXPECT_EQ(PathUtil::name("/a/b/"), "b");
    EXPECT_EQ(PathUtil::name("/a/b"), "b");
    // The root names itself, and "//" reads as the root too.
    EXPECT_EQ(PathUtil::name("/"), "/");
    EXPECT_EQ(PathUtil::name("//"), "/");
    EXPECT_EQ(PathUtil::name("b"), "b");
    EXPECT_EQ(PathUtil::name(""), "");

    EXPECT_EQ(PathUtil::parent("/a/b"), "/a");
    EXPECT_EQ(PathUtil::parent("/a/b/"), "/a");
    EXPECT_EQ(PathUtil::parent("/a//b"), "/a");
    EXPECT_EQ(PathUtil::parent("/a"), "/");
    EXPECT_EQ(PathUtil::parent("/"), "/");
    // A single relative component has an empty parent, not ".".
    EXPECT_EQ(PathUtil::parent("b"), "");
    EXPECT_EQ(PathUtil::parent("a/b"), "a");
}

TEST(PathUtilTest, InsideIsAByteTestOnWholeComponents) {
    EXPECT_TRUE(PathUtil::isInside("/a/b", "/a/b"));
    EXPECT_TRUE(PathUtil::isInside("/a/b/c", "/a/b/"));
    EXPECT_TRUE(PathUtil::isInside("/a/b/c", "/a/b"));
    EXPECT_FALSE(PathUtil::isInside("/a/bc", "/a/b"));
    // The folder's trailing slash is not trimmed, so the equal case holds only when both are
    // spelled alike.
    EXPECT_FALSE(PathUtil::isInside("/a/b", "/a/b/"));  // pure string test, pinned
    EXPECT_TRUE(PathUtil::isInside("/anything", "/"));
    // Two spellings of one name are two files on Linux: NFC "é" is not NFD "é".
    EXPECT_FALSE(PathUtil::isInside("/caf\xC3\xA9/x", "/cafe\xCC\x81"));
    // Case counts: /home/X is not inside /home/x.
    EXPECT_FALSE(PathUtil::isInside("/home/X/Docs", "/home/x"));
}

TEST(PathUtilTest, CanonicalResolvesLinksAndFailsOnMissing) {
    TempDir tmp;
    test::makeDirs(tmp / "real/sub");
    ASSERT_EQ(symlink((tmp / "real").c_str(), (tmp / "link").c_str()), 0);
    auto root = PathUtil::canonical(tmp.path());
    ASSERT_TRUE(root);
    // tmp is canonicalised first because the temp folder itself may lie under a link; link/sub/..
    // resolves through the link to real, not back to tmp.
    EXPECT_EQ(PathUtil::canonical(tmp / "link/sub/.."), *root + "/real");
    EXPECT_FALSE(PathUtil::canonical(tmp / "missing"));
}

class RemoveTreeTest : public ::testing::Test {
protected:
    TempDir tmp;
};

TEST_F(RemoveTreeTest, RemovesNestedTreesAndAcceptsMissingPaths) {
    // A component that is not valid UTF-8 must be removable like any other.
    test::writeFile(tmp / "t/not-utf8-\xFF/x", "");
    // Missing paths, even below a missing parent, are not errors.
    EXPECT_NO_THROW(PathUtil::removeTree(tmp / "missing"));
    EXPECT_NO_THROW(PathUtil::removeTree(tmp / "missing/deeper"));
    test::writeFile(tmp / "t/a/b/c.txt", "x");
    test::writeFile(tmp / "t/.hidden", "y");
    ASSERT_EQ(mkfifo((tmp / "t/a/fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/nonexistent", (tmp / "t/a/dangling").c_str()), 0);
    // b is made 0500, so its owner can't unlink c.txt while that mode stands; removeTree must
    // still remove it.
    ASSERT_EQ(chmod((tmp / "t/a/b").c_str(), 0500), 0);
    // The trailing slash must not stop t itself from being removed.
    PathUtil::removeTree(tmp / "t/");
    EXPECT_NE(access((tmp / "t").c_str(), F_OK), 0);
}

TEST_F(RemoveTreeTest, RemovesALinkAndLeavesItsTargetAlone) {
    test::writeFile(tmp / "target/keep.txt", "keep");
    test::makeDirs(tmp / "tree");
    ASSERT_EQ(symlink((tmp / "target").c_str(), (tmp / "tree/link").c_str()), 0);
    ASSERT_EQ(symlink((tmp / "target").c_str(), (tmp / "toplink").c_str()), 0);

    PathUtil::removeTree(tmp / "toplink/");  // a trailing slash must not resolve the link
    PathUtil::removeTree(tmp / "tree");
    // Both links are gone while target/keep.txt survives, so links are removed and not followed,
    // at the top and inside the tree.
    EXPECT_NE(access((tmp / "toplink").c_str(), F_OK), 0);
    EXPECT_NE(access((tmp / "tree").c_str(), F_OK), 0);
    EXPECT_EQ(test::readFile(tmp / "target/keep.txt"), "keep");
}

TEST_F(RemoveTreeTest, RemovesLockedFiles) {
    test::writeFile(tmp / "t/locked", "x");
    test::writeFile(tmp / "t/sub/appendonly", "y");
    test::writeFile(tmp / "t/frozen/inside", "z");
    // The immutable and append-only bits block unlinking; the tree, including a file inside an
    // immutable folder, must still be gone afterwards.
    if (platform::changeLockBits(AT_FDCWD, (tmp / "t/locked").c_str(), platform::kSystemImmutable, 0) != 0 ||
        platform::changeLockBits(AT_FDCWD, (tmp / "t/sub/appendonly").c_str(), platform::kSystemAppend, 0) != 0 ||
        platform::changeLockBits(AT_FDCWD, (tmp / "t/frozen").c_str(), platform::kSystemImmutable, 0) != 0) {
        GTEST_SKIP() << "this file system or process can't set the immutable and append attributes";
    }
    PathUtil::removeTree(tmp / "t");
    EXPECT_NE(access((tmp / "t").c_str(), F_OK), 0);
}

TEST_F(RemoveTreeTest, MakesUnreadableFoldersOfTheOwnerRemovable) {
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    test::writeFile(tmp / "t/x/closed/inner/file", "x");
    test::writeFile(tmp / "t/x/readonly/file", "y");
    test::chownTree(tmp / "t");
    ASSERT_EQ(chmod((tmp / "t/x/closed/inner").c_str(), 0000), 0);
    ASSERT_EQ(chmod((tmp / "t/x/closed").c_str(), 0000), 0);
    ASSERT_EQ(chmod((tmp / "t/x/readonly").c_str(), 0500), 0);
    // x is closed last: once it is 0000, nothing beneath it could be reached to change.
    ASSERT_EQ(chmod((tmp / "t/x").c_str(), 0000), 0);
    std::string path = tmp / "t/x";
    // The lambda's 0 or 1 comes back as status; 0 means the path is gone.
    int status = test::runAsNobody([&] {
        PathUtil::removeTree(path);
        return access(path.c_str(), F_OK) != 0 ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(RemoveTreeTest, StopsWithOpendirWhenAFolderCannotBeOpened) {
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to act as another user";
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    test::writeFile(tmp / "t/foreign/file", "x");
    test::chownTree(tmp / "t");
    // foreign belongs to root, so the other user can neither read it nor change its mode, and
    // removeTree must fail there and leave the file inside.
    ASSERT_EQ(chown((tmp / "t/foreign").c_str(), 0, 0), 0);  // not ours: chmod can't help
    ASSERT_EQ(chmod((tmp / "t/foreign").c_str(), 0000), 0);
    std::string path = tmp / "t";
    std::string expected = tmp / "t/foreign";
    int status = test::runAsNobody([&] {
        try {
            PathUtil::removeTree(path);
        } catch (const POSIXFailure& failure) {
            // Only opendir failing with EACCES on foreign gives 0; any other failure gives 2, and
            // no failure at all gives 1.
            return failure.operation() == "opendir" && failure.path() == expected && failure.code() == EACCES ? 0 : 2;
        }
        return 1;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(test::readFile(tmp / "t/foreign/file"), "x");
}

// Removal must reach the mount point and fail rmdir there with EBUSY, leaving the file inside the
// mounted tmpfs untouched.
TEST_F(RemoveTreeTest, NeverDescendsIntoAnotherMount) {
    test::makeDirs(tmp / "t/mnt");
    test::writeFile(tmp / "t/before", "x");
    if (mount("keldwick-test", (tmp / "t/mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
        GTEST_SKIP() << "can't mount a tmpfs here";
    }
    test::writeFile(tmp / "t/mnt/other", "theirs");
    try {
        PathUtil::removeTree(tmp / "t");
        ADD_FAILURE() << "removed a mount point";
    } catch (const POSIXFailure& failure) {
        EXPECT_EQ(failure.operation(), "rmdir");
        EXPECT_EQ(failure.path(), tmp / "t/mnt");
        EXPECT_EQ(failure.code(), EBUSY);
    }
    EXPECT_EQ(test::readFile(tmp / "t/mnt/other"), "theirs");
    // Detaches the tmpfs so the TempDir can be removed afterwards.
    umount2((tmp / "t/mnt").c_str(), MNT_DETACH);
}

// What is read from a drive must be clean before any of it names a file: whole UTF-8
// components, none empty, "." or "..", no NUL.
TEST(PathUtilTest, DrivePathsAreCleanOnlyAsWholeComponentsOfValidText) {
    struct Case {
        std::string path;
        bool absolute;
        bool relative;
    };
    // Absolute and relative never both hold. "/" and "" are neither, and so is any path with a
    // trailing or doubled slash, a "." or ".." component, a NUL, or UTF-8 that is invalid or cut
    // short.
    const std::vector<Case> cases = {
        {"/home/a/b", true, false},    {"Keldwick/a b", false, true}, {"/caf\xc3\xa9", true, false},
        {"/", false, false},            {"", false, false},            {"/a//b", false, false},
        {"a/./b", false, false},        {"a/../b", false, false},      {"/a/", false, false},
        {"..", false, false},           {std::string("a\0b", 3), false, false},
        {"a/\xff" "b", false, false},   {"/\xc3", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PathUtil::isCleanAbsolute(c.path), c.absolute) << c.path;
        EXPECT_EQ(PathUtil::isCleanRelative(c.path), c.relative) << c.path;
    }
    EXPECT_EQ(PathUtil::withoutTrailingSlashes("/a/b//"), "/a/b");
    // All-slash input keeps one slash, the root, rather than becoming empty.
    EXPECT_EQ(PathUtil::withoutTrailingSlashes("///"), "/");
    EXPECT_EQ(PathUtil::withoutTrailingSlashes("a"), "a");
    EXPECT_EQ(PathUtil::withoutTrailingSlashes(""), "");
}
