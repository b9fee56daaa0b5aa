/*
 * Tests WholeFolderInspector::inspect, which walks a folder and returns either a movable result
 * with a summary (sizes, file count, last-used date and its source), a blocked result with a
 * reason naming the offending entry relative to the folder, or usedRecently. Each test builds a
 * tree under a TempDir, sets the inspector's public fields (stopIfUsedAfter, alsoUsed,
 * lastUsedDates, device, keepsSymlinks), and compares whole results. Mutating these fields between
 * calls on one inspector shows that each inspect call reads the current settings. The LinkTargets
 * test also calls the static linkReason directly.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/Clock.h"
#include "foundation/FileStat.h"
#include "scanning/WholeFolderInspector.h"
#include "support/TempDir.h"

using namespace keldwick;

namespace {

using Result = WholeFolderInspector::Result;

void symlinkAt(const std::string& target, const std::string& path) { ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0); }
void fifoAt(const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }

// Reference size for one file: the private size reported by ExtraStat when it has one, otherwise
// the allocated size from FileStat, so the expected summary size follows whichever the platform
// provides.
int64_t ownSize(const std::string& path) {
    auto stat = FileStat::read(path);
    return ExtraStat::read(path).privateSize.value_or(stat->allocatedSize);
}

// Far enough ahead that nothing made by the test counts as too recent.
Date later() { return Clock::system()->now().adding(3600); }

}  // namespace

TEST(WholeFolderInspectorTest, EmptyFolderTakesItsOwnDates) {
    test::TempDir dir;
    test::makeDirs(dir / "empty");
    WholeFolderInspector inspector;
    auto result = inspector.inspect(dir / "empty");
    ASSERT_EQ(result.kind, Result::Kind::movable);
    EXPECT_EQ(result.summary.size, 0);
    EXPECT_EQ(result.summary.driveSize, 0);
    EXPECT_EQ(result.summary.fileCount, 0);
    EXPECT_EQ(result.summary.lastUsed, *ExtraStat::read(dir / "empty").added);
    EXPECT_EQ(result.summary.source, LastUsedSource::addedDate);

    // A later alsoUsed date wins over the folder's added date and is reported as a modification
    // date.
    inspector.alsoUsed = later();
    result = inspector.inspect(dir / "empty");
    EXPECT_EQ(result.summary.lastUsed, *inspector.alsoUsed);
    EXPECT_EQ(result.summary.source, LastUsedSource::modificationDate);

    // Already past the stop date at the root: no walk at all.
    test::makeDirs(dir / "root-recent");
    fifoAt(dir / "root-recent/pipe");
    // The folder was just created, so a stop date a minute ago already counts it as recently used;
    // the pipe inside, which would otherwise block, is never reached.
    inspector.stopIfUsedAfter = Clock::system()->now().adding(-60);
    EXPECT_EQ(inspector.inspect(dir / "root-recent"), Result::usedRecently());
}

TEST(WholeFolderInspectorTest, CountsSizesDatesAndHardLinksOnce) {
    test::TempDir dir;
    std::string root = dir / "project";
    test::writeFile(root + "/a.bin", std::string(10'000, 'a'));
    test::writeFile(root + "/sub/b.bin", std::string(5'000, 'b'));
    // A second hard link to a.bin inside the same folder, plus a relative shortcut back to it,
    // which stays inside the folder.
    ASSERT_EQ(::link((root + "/a.bin").c_str(), (root + "/sub/a-link.bin").c_str()), 0);
    symlinkAt("../a.bin", root + "/sub/to-a");

    WholeFolderInspector inspector;
    inspector.stopIfUsedAfter = later();
    auto recentlyUsed = later().adding(-10);
    // The recorded date is newer than any file date, so it becomes lastUsed with source
    // recentlyUsed.
    inspector.lastUsedDates[root + "/sub/b.bin"] = recentlyUsed;
    auto result = inspector.inspect(root);
    ASSERT_EQ(result.kind, Result::Kind::movable) << result.reason;
    // a.bin is counted once despite its two links, so the size is the own size of a.bin plus that
    // of b.bin.
    EXPECT_EQ(result.summary.size, ownSize(root + "/a.bin") + ownSize(root + "/sub/b.bin"));
    // 10'000 bytes of a.bin plus 5'000 of b.bin; the second link adds nothing.
    EXPECT_EQ(result.summary.driveSize, 15'000);  // the drive keeps the link too
    EXPECT_EQ(result.summary.fileCount, 4);  // two links of a.bin, b.bin and the shortcut
    EXPECT_EQ(result.summary.lastUsed, recentlyUsed);
    EXPECT_EQ(result.summary.source, LastUsedSource::recentlyUsed);

    // One link outside the folder: the folder can't take all of the file with it.
    ASSERT_EQ(::link((root + "/a.bin").c_str(), (dir / "outside.bin").c_str()), 0);
    EXPECT_EQ(inspector.inspect(root), Result::blocked("Shares files with another folder (hard links)"));
}

TEST(WholeFolderInspectorTest, LinkTargets) {
    struct Case {
        std::string target, relative;
        std::optional<std::string> reason;
    } cases[] = {
        {"../shared/lib", "lib", "A shortcut to something outside it"},
        {"../shared/lib", "sub/lib", std::nullopt},
        {"../../x", "sub/lib", "A shortcut to something outside it"},
        {"./a/./../b", "lib", std::nullopt},
        {"a//..//..", "sub/lib", std::nullopt},
        {"a/../..", "lib", "A shortcut to something outside it"},
        {"/Volumes/Other/x", "lib", "A shortcut to another drive"},
        {"/media/ann/Drive/x", "lib", "A shortcut to another drive"},
        {"/mnt/backup", "lib", "A shortcut to another drive"},
        {"/run/media/ann/D/x", "lib", "A shortcut to another drive"},
        {"/mediaplayer/x", "lib", std::nullopt},
        {"/usr/lib", "lib", std::nullopt},
    };
    // Relative targets resolve from the link's folder: "../shared/lib" at "lib" climbs above the
    // root, but at "sub/lib" it lands on shared/lib inside. "a//..//.." at "sub/lib" goes sub/a,
    // sub, root and stays inside; "a/../.." at "lib" goes a, root, then above it. "/mediaplayer"
    // is not treated like "/media", so drive prefixes match whole path components.
    for (const auto& c : cases) {
        EXPECT_EQ(WholeFolderInspector::linkReason(c.target, c.relative), c.reason) << c.target << " at " << c.relative;
    }

    test::TempDir dir;
    std::string root = dir / "f";
    test::makeDirs(root + "/sub");
    symlinkAt("../shared/lib", root + "/sub/lib");
    WholeFolderInspector inspector;
    EXPECT_EQ(inspector.inspect(root).kind, Result::Kind::movable);
    symlinkAt("../shared/lib", root + "/lib");
    EXPECT_EQ(inspector.inspect(root), Result::blocked("A shortcut to something outside it (“lib”)"));
    inspector.keepsSymlinks = false;
    // With keepsSymlinks false, a shortcut blocks regardless of where it points.
    EXPECT_EQ(inspector.inspect(root), Result::blocked("A shortcut, which this drive's format can't hold (“lib”)"));
}

// Every subfolder holds a pipe, which blocks, so each reported pipe shows which folder the walk
// reached first.
TEST(WholeFolderInspectorTest, WalksRebuildableFoldersLast) {
    test::TempDir dir;
    std::string root = dir / "app";
    for (const char* sub : {"node_modules", ".git", "src", "docs"}) {
        test::makeDirs(root + "/" + sub);
        fifoAt(root + "/" + sub + "/pipe");
    }
    WholeFolderInspector inspector;
    // Removing each reported pipe in turn exposes the walk order: docs, src, then .git, then
    // node_modules.
    for (const char* expected : {"docs", "src", ".git", "node_modules"}) {
        EXPECT_EQ(inspector.inspect(root), Result::blocked(std::string("A special file (“") + expected + "/pipe”)"));
        ASSERT_EQ(::unlink((root + "/" + expected + "/pipe").c_str()), 0);
    }
    EXPECT_EQ(inspector.inspect(root).kind, Result::Kind::movable);
}

TEST(WholeFolderInspectorTest, StopsAtTheFirstRecentUse) {
    test::TempDir dir;
    std::string root = dir / "f";
    test::writeFile(root + "/a.txt", "new");
    fifoAt(root + "/z-pipe");
    WholeFolderInspector inspector;
    // a.txt was just written, so a stop date an hour ago yields usedRecently before the z-pipe can
    // block; moving the stop date ahead lets the pipe be found.
    inspector.stopIfUsedAfter = Clock::system()->now().adding(-3600);
    EXPECT_EQ(inspector.inspect(root), Result::usedRecently());
    inspector.stopIfUsedAfter = later();
    EXPECT_EQ(inspector.inspect(root), Result::blocked("A special file (“z-pipe”)"));
}

TEST(WholeFolderInspectorTest, RefusesOtherDevicesAndUnrecordableNames) {
    test::TempDir dir;
    std::string root = dir / "f";
    test::writeFile(root + "/a", "x");
    WholeFolderInspector inspector;
    // Expecting a device that differs from the folder's own makes its first entry count as on
    // another disk; reset() turns the check off.
    inspector.device = FileStat::read(root)->device + 1;
    EXPECT_EQ(inspector.inspect(root), Result::blocked("On another disk (“a”)"));

    inspector.device.reset();
    // The name holds a byte that isn't valid text; the reason is expected to show it with that
    // byte replaced.
    test::writeFile(root + "/sub/bad\xFFname", "x");
    EXPECT_EQ(inspector.inspect(root), Result::blocked("Name has characters that can't be recorded (“sub/bad\xEF\xBF\xBDname”)"));
}

TEST(WholeFolderInspectorTest, RefusesAnotherOwnersFolderEvenWhenEmpty) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
    test::TempDir dir;
    std::string root = dir / "f";
    test::makeDirs(root + "/theirs");
    // Hands the subfolder to a different uid so that it is the only entry not owned by the
    // inspecting user.
    ASSERT_EQ(::chown((root + "/theirs").c_str(), 65534, 65534), 0);
    // The inspection runs as an ordinary user that owns the rest of the folder.
    ASSERT_EQ(::chown(root.c_str(), 1234, 1234), 0);
    // Lets the unprivileged child traverse the temporary directory to reach root.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    // The inspection runs in a forked child so that only the child drops to the ordinary uid; the
    // exit code carries the outcome: 0 for the expected block, 1 for any other result, 2 if setuid
    // failed.
    pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(1234) != 0) _exit(2);
        auto result = WholeFolderInspector{}.inspect(root);
        // _exit skips exit handlers and static destructors shared with the parent test process.
        _exit(result == Result::blocked("Owned by another user (“theirs”)") ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(WholeFolderInspectorTest, DeepTreesAndFoldersTheCallerListedGiveTheSameAnswer) {
    // Deeper than the walk holds folders open, the lower levels are reached by path; a
    // folder handed over open and listed is not read again. Either way the same answer.
    test::TempDir dir;
    std::string deep;
    // 100 nested "d" folders, each adding "/d" to the relative path.
    for (int level = 0; level < 100; ++level) deep += "/d";
    test::writeFile(dir / "deep/top.txt", "top");
    test::writeFile(dir / "deep" + deep + "/bottom.txt", "bottom");
    test::writeFile(dir / "blocked/top.txt", "top");
    test::makeDirs(dir / "blocked" + deep);
    fifoAt(dir / "blocked" + deep + "/pipe");
    // substr(1) drops the leading slash, since reasons give paths relative to the inspected
    // folder.
    const std::string blockedReason = "A special file (“" + deep.substr(1) + "/pipe”)";

    WholeFolderInspector inspector;
    for (const char* name : {"deep", "blocked"}) {
        SCOPED_TRACE(name);
        const std::string folder = dir / name;
        const Result byPath = inspector.inspect(folder);
        if (std::string(name) == "deep") {
            ASSERT_EQ(byPath.kind, Result::Kind::movable);
            EXPECT_EQ(byPath.summary.fileCount, 2);
        } else {
            EXPECT_EQ(byPath, Result::blocked(blockedReason));
        }
        // Listed passes an already open descriptor and its entry names, which inspect uses instead
        // of reading the folder again; the names match what the folder actually contains.
        WholeFolderInspector::Listed listed;
        listed.fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(listed.fd, 0);
        const std::vector<std::string> names = {"top.txt", "d"};  // in any order
        listed.names = &names;
        // Giving the same result as the walk by path shows the listed names stand in for reading
        // the folder without changing the answer.
        EXPECT_EQ(inspector.inspect(folder, &listed), byPath);
        ::close(listed.fd);
    }
}
