/*
 * Exercises the file-level helpers with real files under a fresh temporary folder for each fixture
 * test. It covers cutting names to whole characters and building or recognising hidden temporary
 * names, then byte-ordered listing and depth-first collection. It also covers folder-chain
 * creation, reading link targets, and exclusive renames and swaps under the rename support that
 * platform::ScopedRenameSupport selects. The last test clears and restores lock flags. Tests that
 * need root, or an immutable attribute the file system can set, skip their remaining checks when
 * the environment can't provide it.
 */
#include "foundation/FileOps.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include "foundation/FileStat.h"
#include "platform/InodeFlags.h"
#include "platform/POSIXFailure.h"
#include "platform/Rename.h"
#include "platform/Statx.h"
#include "support/AsUser.h"
#include "support/TempDir.h"

using namespace keldwick;
using keldwick::test::TempDir;

namespace {
// Takes value() without checking, so it is only called on paths the test has just created; inodes
// tell which item a name points at after a swap.
uint64_t inodeOf(const std::string& path) { return FileStat::read(path).value().inode; }
}  // namespace

// Cuts go back to a whole character and, as the combining-accent case shows, to a whole cluster
// rather than a single code point.
TEST(TemporaryNameTest, CutsNamesToWholeCharactersWithin180Bytes) {
    EXPECT_EQ(truncatedToUTF8Bytes(std::string(200, 'a'), 180), std::string(180, 'a'));
    std::string twoByte;
    for (int i = 0; i < 100; ++i) twoByte += "\xC3\xA9";  // é
    // 100 two-byte characters make 200 bytes; 180 is even, so exactly 90 characters fit and
    // nothing is split.
    EXPECT_EQ(truncatedToUTF8Bytes(twoByte, 180).size(), 180u);
    // 179 letters, then "e" + combining acute (3 bytes): the cluster would cross 180.
    std::string straddling = std::string(179, 'a') + "e\xCC\x81" + "z";
    // The plain "e" alone would end at byte 180 and fit, but it belongs to a cluster that runs to
    // byte 182, so the cut falls before it, leaving the 179 letters.
    EXPECT_EQ(truncatedToUTF8Bytes(straddling, 180), std::string(179, 'a'));
    EXPECT_EQ(truncatedToUTF8Bytes("short", 180), "short");
}

// A temporary name is the item's name with a leading dot, followed by a fixed suffix that carries
// the kind and the number, placed in the item's own folder.
TEST(TemporaryNameTest, BuildsAndRecognisesTemporaryNames) {
    EXPECT_EQ(temporaryPath("/x/name", TemporaryKind::trash, 7), "/x/.name.keldwick-trash-7");
    EXPECT_EQ(temporaryPath("/home/a/Videos/Trip.mov", TemporaryKind::link, 42),
              "/home/a/Videos/.Trip.mov.keldwick-link-42");
    // The trailing slash is dropped before the name is taken, and the number keeps its sign, so -3
    // follows the kind's dash and reads as "--3".
    EXPECT_EQ(temporaryPath("/x/f/", TemporaryKind::partial, -3), "/x/.f.keldwick-partial--3");
    // Only the item's own name is cut, from 250 to 180 bytes, and the suffix is added after the
    // cut in full.
    EXPECT_EQ(temporaryPath("/x/" + std::string(250, 'n'), TemporaryKind::restore, 1),
              "/x/." + std::string(180, 'n') + ".keldwick-restore-1");

    // Recognition needs the leading dot, a known kind in lower case, and a number after it; each
    // false case below breaks exactly one of these.
    EXPECT_TRUE(isTemporaryName(".report.pdf.keldwick-partial-3"));
    EXPECT_TRUE(isTemporaryName(".a.keldwick-restore-9"));
    EXPECT_FALSE(isTemporaryName("report.pdf.keldwick-partial-3"));
    EXPECT_FALSE(isTemporaryName(".report.keldwick-backup-3"));
    EXPECT_FALSE(isTemporaryName(".report.KELDWICK-partial-3"));
    EXPECT_FALSE(isTemporaryName(".report.keldwick-partial"));
    EXPECT_EQ(std::string(toString(TemporaryKind::restore)), "restore");
}

// Each test gets its own TempDir, and `tmp / "x"` yields the path string beneath it.
class FileOpsTest : public ::testing::Test {
protected:
    TempDir tmp;
};

TEST_F(FileOpsTest, ListsByBytesAndCollectsDepthFirstWithoutFollowingLinks) {
    for (const char* name : {"b", "a", "B", ".hidden"}) test::writeFile(tmp / ("list/" + std::string(name)), "");
    // Byte order puts '.' (0x2E) before 'B' (0x42) before 'a', and hidden entries are listed like
    // any other.
    EXPECT_EQ(listDirectory(tmp / "list"), (std::vector<std::string>{".hidden", "B", "a", "b"}));
    // Names are bytes: one that isn't UTF-8 comes back unchanged, so it still names the file,
    // and byte order puts the non-ASCII bytes last.
    std::string raw = "caf\xE9";
    test::writeFile(tmp / ("list/" + raw), "");
    // The non-UTF-8 byte is above every ASCII byte, so this name sorts after "b".
    EXPECT_EQ(listDirectory(tmp / "list").back(), raw);
    // The listed name is passed straight back to stat, showing the bytes returned still reach the
    // same file.
    EXPECT_TRUE(FileStat::read(tmp / ("list/" + listDirectory(tmp / "list").back())));

    test::writeFile(tmp / "root/f/x", "");
    test::writeFile(tmp / "root/g", "");
    test::writeFile(tmp / "elsewhere/inside", "");
    ASSERT_EQ(symlink((tmp / "elsewhere").c_str(), (tmp / "root/link").c_str()), 0);
    std::vector<std::string> found;
    // With an empty prefix, paths come out relative to the root, each folder before its contents;
    // "link" is reported but not entered, so "link/inside" never appears.
    collectRelativePaths("", tmp / "root", found);
    EXPECT_EQ(found, (std::vector<std::string>{"f", "f/x", "g", "link"}));

    std::vector<std::string> sub;
    // A prefix starts the walk at that subfolder and returns only its contents, still relative to
    // the root, and never the prefix itself.
    collectRelativePaths("f", tmp / "root", sub);
    EXPECT_EQ(sub, (std::vector<std::string>{"f/x"}));
}

// listDirectory reports the failing call and its errno; collectRelativePaths instead swallows the
// same failure and yields nothing.
TEST_F(FileOpsTest, ListingFailuresThrowButCollectingTreatsThemAsEmpty) {
    try {
        listDirectory(tmp / "missing");
        FAIL();
    } catch (const POSIXFailure& failure) {
        EXPECT_EQ(failure.operation(), "opendir");
        EXPECT_EQ(failure.code(), ENOENT);
    }
    std::vector<std::string> found;
    collectRelativePaths("", tmp / "missing", found);
    EXPECT_TRUE(found.empty());

    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to act as another user";
    // The temporary folder must be traversable by the unprivileged user for the walk to reach "t"
    // at all.
    ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
    test::writeFile(tmp / "t/closed/secret", "");
    test::writeFile(tmp / "t/open", "");
    ASSERT_EQ(chmod((tmp / "t/closed").c_str(), 0700), 0);  // root's, unreadable to nobody
    std::string root = tmp / "t";
    // runAsNobody runs the lambda as another user and returns its result as the status; "closed"
    // is still listed as an entry of "t", while its unreadable contents are left out without
    // failing the walk.
    int status = test::runAsNobody([&] {
        std::vector<std::string> seen;
        collectRelativePaths("", root, seen);
        return seen == std::vector<std::string>{"closed", "open"} ? 0 : 1;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(FileOpsTest, AReadErrorIsNeverTakenForTheEndOfTheFolder) {
    test::writeFile(tmp / "dir/a", "");
    int fd = open((tmp / "dir").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    // Listing the same descriptor twice gives the same names, so each call reads from the start
    // rather than from wherever the last read stopped.
    EXPECT_EQ(listDirectoryAt(fd, tmp / "dir"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(listDirectoryAt(fd, tmp / "dir"), (std::vector<std::string>{"a"}));  // read again from the start
    close(fd);

    // A descriptor that can be opened as a folder stream but not read: every read fails
    // (EBADF), which must surface instead of passing for an empty folder.
    int pathOnly = open((tmp / "dir").c_str(), O_PATH | O_DIRECTORY);
    ASSERT_GE(pathOnly, 0);
    try {
        listDirectoryAt(pathOnly, tmp / "dir");
        ADD_FAILURE() << "a failed read passed for an empty folder";
    } catch (const POSIXFailure& failure) {
        // The operation name separates this from an opendir failure: the stream opened and only
        // the reads failed.
        EXPECT_EQ(failure.operation(), "readdir");
        EXPECT_EQ(failure.code(), EBADF);
    }
    close(pathOnly);
}

// createDirectory makes every missing parent, accepts a folder that already exists, follows links
// along the way, and throws when a file stands at the target or in the chain.
TEST_F(FileOpsTest, CreatesFolderChainsAndRefusesFiles) {
    createDirectory(tmp / "a/b/c");
    EXPECT_TRUE(FileStat::read(tmp / "a/b/c")->isDirectory());
    EXPECT_NO_THROW(createDirectory(tmp / "a/b/c"));
    ASSERT_EQ(symlink((tmp / "a").c_str(), (tmp / "link").c_str()), 0);
    EXPECT_NO_THROW(createDirectory(tmp / "link/b/d"));  // links in the way are followed
    EXPECT_TRUE(FileStat::read(tmp / "a/b/d")->isDirectory());
    test::writeFile(tmp / "file", "");
    // A file already at the target is an error, not taken as a finished folder.
    EXPECT_THROW(createDirectory(tmp / "file"), POSIXFailure);
    try {
        createDirectory(tmp / "file/sub");
        FAIL();
    } catch (const POSIXFailure& failure) {
        EXPECT_EQ(failure.operation(), "mkdir");
        EXPECT_EQ(failure.code(), ENOTDIR);
    }
}

// Targets of exactly 1024 bytes and of 3503 bytes (1 + 250 + 1 + 250 + 1 + 3000) must both come
// back whole, not cut to some buffer.
TEST_F(FileOpsTest, ReadsWholeLinkTargetsOfAnyLength) {
    std::string exact(1024, 't');
    std::string longer = "/" + std::string(250, 'a') + "/" + std::string(250, 'b') + "/" + std::string(3000, 'c');
    ASSERT_EQ(symlink(exact.c_str(), (tmp / "exact").c_str()), 0);
    ASSERT_EQ(symlink(longer.c_str(), (tmp / "long").c_str()), 0);
    EXPECT_EQ(readLink(tmp / "exact"), exact);
    EXPECT_EQ(readLink(tmp / "long"), longer);
    std::string odd = "caf\xE9 \xFF";  // not UTF-8: kept byte for byte
    ASSERT_EQ(symlink(odd.c_str(), (tmp / "odd").c_str()), 0);
    EXPECT_EQ(readLink(tmp / "odd"), odd);
    test::writeFile(tmp / "plain", "");
    // A plain file and a missing path both give an empty result rather than a throw.
    EXPECT_FALSE(readLink(tmp / "plain"));
    EXPECT_FALSE(readLink(tmp / "missing"));
}

TEST_F(FileOpsTest, ExclusiveRenameNeverReplaces) {
    // Runs the same checks under both rename paths; each pass removes what it made so the next
    // starts from the same two files.
    for (bool supported : {true, false}) {
        SCOPED_TRACE(supported ? "renameat2" : "fallback");
        // The first flag, per the trace label, picks renameat2 or the fallback; the swap test's
        // {true, false} shows that the second flag governs exchange support.
        platform::ScopedRenameSupport support({supported, true});
        test::writeFile(tmp / "from", "new");
        test::writeFile(tmp / "to", "old");
        try {
            renameExclusive(tmp / "from", tmp / "to");
            FAIL();
        } catch (const POSIXFailure& failure) {
            EXPECT_EQ(failure.operation(), "rename");
            EXPECT_EQ(failure.code(), EEXIST);
            // The failure names both paths joined by an arrow.
            EXPECT_EQ(failure.path(), tmp / "from" + " → " + tmp / "to");
        }
        // Neither file may change when the rename is refused, so the fallback can't first replace
        // and then report.
        EXPECT_EQ(test::readFile(tmp / "to"), "old");
        EXPECT_EQ(test::readFile(tmp / "from"), "new");
        renameExclusive(tmp / "from", tmp / "fresh");
        EXPECT_EQ(test::readFile(tmp / "fresh"), "new");
        unlink((tmp / "fresh").c_str());
        unlink((tmp / "to").c_str());
    }
    // renameItem reports a missing source as a POSIXFailure.
    EXPECT_THROW(renameItem(tmp / "missing", tmp / "x"), POSIXFailure);
}

TEST_F(FileOpsTest, SwapExchangesItemsOrReportsUnsupported) {
    test::writeFile(tmp / "folder/inside", "f");
    ASSERT_EQ(symlink("/elsewhere", (tmp / "link").c_str()), 0);
    // FileStat::read must not follow the link here, since its target "/elsewhere" doesn't exist.
    uint64_t folder = inodeOf(tmp / "folder"), link = inodeOf(tmp / "link");

    {
        platform::ScopedRenameSupport support({true, false});
        // Without exchange support, swapItems returns false and leaves both names on their own
        // items.
        EXPECT_FALSE(swapItems(tmp / "folder", tmp / "link"));
        EXPECT_EQ(inodeOf(tmp / "folder"), folder);
        EXPECT_EQ(inodeOf(tmp / "link"), link);
    }
    // Swapping a folder with a link shows that items of different kinds are exchanged whole, which
    // the inodes confirm.
    EXPECT_TRUE(swapItems(tmp / "folder", tmp / "link"));
    EXPECT_EQ(inodeOf(tmp / "folder"), link);
    EXPECT_EQ(inodeOf(tmp / "link"), folder);
    EXPECT_EQ(readLink(tmp / "folder"), "/elsewhere");
    EXPECT_EQ(test::readFile(tmp / "link/inside"), "f");

    try {
        swapItems(tmp / "folder", tmp / "missing");
        FAIL();
    } catch (const POSIXFailure& failure) {
        EXPECT_EQ(failure.operation(), "swap");
        EXPECT_EQ(failure.code(), ENOENT);
        // A failed swap names both paths joined by the two-way arrow.
        EXPECT_EQ(failure.path(), tmp / "folder" + " ⇄ " + tmp / "missing");
    }
}

TEST_F(FileOpsTest, ClearsAndRestoresOnlyTheLockBits) {
    std::string file = test::writeFile(tmp / "f", "x");
    // clearLockFlags returns the bits it removed: 0 for an unlocked file and also for a missing
    // path, without throwing.
    EXPECT_EQ(clearLockFlags(file), 0u);
    EXPECT_EQ(clearLockFlags(tmp / "missing"), 0u);
    if (platform::changeLockBits(AT_FDCWD, file.c_str(), platform::kSystemImmutable, 0) != 0) {
        GTEST_SKIP() << "this file system or process can't set the immutable attribute";
    }
    // FileStat reports the system immutable bit as locked.
    EXPECT_TRUE(FileStat::read(file)->isLocked());
    EXPECT_EQ(clearLockFlags(file), platform::kSystemImmutable);
    EXPECT_FALSE(FileStat::read(file)->isLocked());
    EXPECT_EQ(unlink(file.c_str()), 0) << "still immutable";
    // The file was unlinked above, so it is written again before its flags are restored.
    test::writeFile(file, "x");
    // Both bits are set back together, as a caller would do with the value an earlier clear
    // returned.
    restoreLockFlags(file, platform::kSystemImmutable | platform::kSystemAppend);
    EXPECT_EQ(FileStat::read(file)->flags, platform::kSystemImmutable | platform::kSystemAppend);
    EXPECT_NE(unlink(file.c_str()), 0);
    // Both bits come back from the clear, and afterwards no flag is left.
    EXPECT_EQ(clearLockFlags(file), platform::kSystemImmutable | platform::kSystemAppend);
    EXPECT_EQ(FileStat::read(file)->flags, 0u);
}
