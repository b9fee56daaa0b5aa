/*
 * Checks that file operations make each change through the replaceable platform::FileSystemCalls
 * layer that platform::ScopedFileSystemCalls installs, and that failing any one of those calls
 * makes the operation throw POSIXFailure without harming what was already there. RecordingCalls
 * passes each call on to the base layer, notes its kind, and fails a single chosen kind with EIO.
 * Each Operation pairs the state it needs with the run, the call kinds that run must make, and
 * what must still hold after one of them fails. The main test runs each operation once while
 * recording, then once more for each listed kind, in a fresh folder, with that kind failing. The
 * remaining tests cover how write-back errors are sorted, best-effort folder flushes, nested
 * scopes, mount status from statx, opening beneath a root, and reading directory listings.
 */
#include "platform/FileIO.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>

#include "drives/DriveLayout.h"
#include "engine/FileCopier.h"
#include "foundation/AtomicFile.h"
#include "foundation/DriveManifest.h"
#include "foundation/FileOps.h"
#include "foundation/FileStat.h"
#include "foundation/PathUtil.h"
#include "foundation/InstanceLock.h"
#include "foundation/PrivateFolder.h"
#include "platform/Metadata.h"
#include "platform/OpenBeneath.h"
#include "platform/POSIXFailure.h"
#include "platform/Statx.h"
#include "support/AsUser.h"
#include "support/TempDir.h"

using namespace keldwick;

namespace {

// Passes every call to the system, noting its kind, and fails the one kind asked for.
class RecordingCalls : public platform::FileSystemCalls {
public:
    // Every kind passed to refuses is a non-empty literal, so the default argument fails no call.
    explicit RecordingCalls(std::string failing = "") : failing_(std::move(failing)) {}

    // Holds every kind in call order, failed calls and repeats included; the lock test counts
    // repeats.
    std::vector<std::string> seen;

    // Only opens that carry O_CREAT count as "create"; other opens are neither noted nor refused,
    // because the && skips refuses.
    int openAt(int dirFd, const char* path, int flags, mode_t mode) override {
        if ((flags & O_CREAT) && refuses("create")) return -1;
        return FileSystemCalls::openAt(dirFd, path, flags, mode);
    }
    // write and pwrite share the kind "write", so failing "write" fails either one.
    ssize_t write(int fd, const void* data, std::size_t size) override {
        if (refuses("write")) return -1;
        return FileSystemCalls::write(fd, data, size);
    }
    ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
        if (refuses("write")) return -1;
        return FileSystemCalls::pwrite(fd, data, size, offset);
    }
    int fsync(int fd) override {
        if (refuses("fsync")) return -1;
        return FileSystemCalls::fsync(fd);
    }
    int syncfs(int fd) override {
        if (refuses("syncfs")) return -1;
        return FileSystemCalls::syncfs(fd);
    }
    // sync_file_range is noted as "write-back"; WriteBackReportsOnlyFailedWrites checks how its
    // errors are sorted.
    int syncFileRange(int fd, off_t offset, off_t count, unsigned flags) override {
        if (refuses("write-back")) return -1;
        return FileSystemCalls::syncFileRange(fd, offset, count, flags);
    }
    // Flags are passed through, so plain, exclusive and swapping renames all count as "rename".
    int renameAt(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) override {
        if (refuses("rename")) return -1;
        return FileSystemCalls::renameAt(fromDirFd, from, toDirFd, to, flags);
    }
    // The kind follows AT_REMOVEDIR: removing a folder is "rmdir" and removing anything else is
    // "unlink", so each can fail on its own.
    int unlinkAt(int dirFd, const char* path, int flags) override {
        if (refuses(flags & AT_REMOVEDIR ? "rmdir" : "unlink")) return -1;
        return FileSystemCalls::unlinkAt(dirFd, path, flags);
    }
    int mkdirAt(int dirFd, const char* path, mode_t mode) override {
        if (refuses("mkdir")) return -1;
        return FileSystemCalls::mkdirAt(dirFd, path, mode);
    }

    int symlinkAt(const char* target, int dirFd, const char* path) override {
        if (refuses("symlink")) return -1;
        return FileSystemCalls::symlinkAt(target, dirFd, path);
    }

    // Both the descriptor form and the path form of chmod count as "chmod".
    int fchmod(int fd, mode_t mode) override {
        if (refuses("chmod")) return -1;
        return FileSystemCalls::fchmod(fd, mode);
    }
    int fchmodAt(int dirFd, const char* path, mode_t mode, int flags) override {
        if (refuses("chmod")) return -1;
        return FileSystemCalls::fchmodAt(dirFd, path, mode, flags);
    }
    int fchownAt(int dirFd, const char* path, uid_t owner, gid_t group, int flags) override {
        if (refuses("chown")) return -1;
        return FileSystemCalls::fchownAt(dirFd, path, owner, group, flags);
    }
    int utimensAt(int dirFd, const char* path, const struct timespec times[2], int flags) override {
        if (refuses("utimens")) return -1;
        return FileSystemCalls::utimensAt(dirFd, path, times, flags);
    }
    int lsetxattr(const char* path, const char* name, const void* value, std::size_t size, int flags) override {
        if (refuses("setxattr")) return -1;
        return FileSystemCalls::lsetxattr(path, name, value, size, flags);
    }
    int lremovexattr(const char* path, const char* name) override {
        if (refuses("removexattr")) return -1;
        return FileSystemCalls::lremovexattr(path, name);
    }
    // Both taking and releasing a lock go through here, which is why the lock test expects "lock"
    // twice.
    int flock(int fd, int operation) override {
        if (refuses("lock")) return -1;
        return FileSystemCalls::flock(fd, operation);
    }

    bool saw(const std::string& kind) const { return std::find(seen.begin(), seen.end(), kind) != seen.end(); }

private:
    // The kind is noted before deciding, so a refused call shows in seen as well. errno is set to
    // EIO so the code under test reports a real error code; the syncfs check in the
    // unreadable-folder test expects exactly EIO.
    bool refuses(const char* kind) {
        seen.emplace_back(kind);
        if (failing_ != kind) return false;
        errno = EIO;
        return true;
    }
    std::string failing_;
};

// One row of the table that the main test walks through.
struct Operation {
    const char* label;
    // Runs before any layer is installed, so setting up is neither recorded nor refused.
    std::function<void(const test::TempDir&)> prepare;
    std::function<void(const test::TempDir&)> run;
    // Each call the operation must make through the layer; failing any one fails it.
    std::vector<std::string> calls;
    // What must still hold after a failed call.
    std::function<void(const test::TempDir&)> afterFailure;
};

// A fixed, filled-in entry; its values matter only as something valid to append.
DriveManifest::Entry manifestEntry() {
    DriveManifest::Entry entry;
    entry.machine = "MAC-A";
    entry.event = DriveManifest::Entry::Event::offloaded;
    entry.originalPath = "/home/ann/a.txt";
    entry.relativePath = "Keldwick/Laptop (12345678)/home/ann/a.txt";
    entry.size = 10;
    entry.date = Date{1740821400};
    return entry;
}

// Built once on first use and shared by every pass of the main test.
const std::vector<Operation>& operations() {
    static const std::vector<Operation> table{
        {"atomic write",
         [](const test::TempDir& dir) { test::writeFile(dir / "settings.json", "old"); },
         [](const test::TempDir& dir) { AtomicFile::write(dir / "settings.json", "new"); },
         {"create", "chmod", "write", "fsync", "rename"},
         [](const test::TempDir& dir) {
             // The old contents stand and no temporary is left behind.
             EXPECT_EQ(test::readFile(dir / "settings.json"), "old");
             // Comparing the whole listing catches a temporary sibling left behind by the failed
             // write.
             EXPECT_EQ(listDirectory(dir.path()), std::vector<std::string>{"settings.json"});
         }},
        {"private folder",
         [](const test::TempDir& dir) {
             // The modes are loosened afterwards so securing the folder has something to tighten,
             // and the file inside must survive whichever call fails.
             test::writeFile(dir / "support/settings.json", "kept");
             ::chmod((dir / "support").c_str(), 0755);
             ::chmod((dir / "support/settings.json").c_str(), 0644);
         },
         [](const test::TempDir& dir) { PrivateFolder::secure(dir / "support"); },
         {"mkdir", "chmod"},
         [](const test::TempDir& dir) { EXPECT_EQ(test::readFile(dir / "support/settings.json"), "kept"); }},
        {"tree removal",
         [](const test::TempDir& dir) { test::writeFile(dir / "tree/inner/file", "x"); },
         [](const test::TempDir& dir) { PathUtil::removeTree(dir / "tree"); },
         {"unlink", "rmdir"},
         [](const test::TempDir& dir) { EXPECT_TRUE(FileStat::peek(dir / "tree")); }},
        {"file removal",
         [](const test::TempDir& dir) { test::writeFile(dir / "file", "x"); },
         [](const test::TempDir& dir) {
             // With "unlink" failing, the first removal throws, so the file is still there for
             // afterFailure.
             removeFile(dir / "file");
             removeFile(dir / "file");  // gone already: nothing to do
         },
         {"unlink"},
         [](const test::TempDir& dir) { EXPECT_TRUE(FileStat::peek(dir / "file")); }},
        {"folder creation",
         [](const test::TempDir&) {},
         [](const test::TempDir& dir) { createDirectory(dir / "a/b/c"); },
         {"mkdir"},
         [](const test::TempDir& dir) { EXPECT_FALSE(FileStat::peek(dir / "a/b/c")); }},
        {"rename",
         [](const test::TempDir& dir) { test::writeFile(dir / "from", "x"); },
         [](const test::TempDir& dir) { renameItem(dir / "from", dir / "to"); },
         {"rename"},
         [](const test::TempDir& dir) { EXPECT_TRUE(FileStat::peek(dir / "from")); }},
        {"exclusive rename",
         [](const test::TempDir& dir) { test::writeFile(dir / "from", "x"); },
         [](const test::TempDir& dir) { renameExclusive(dir / "from", dir / "to"); },
         {"rename"},
         [](const test::TempDir& dir) { EXPECT_FALSE(FileStat::peek(dir / "to")); }},
        {"swap",
         [](const test::TempDir& dir) {
             // Swapping needs two existing items; after a failed rename, "one" must still hold its
             // own contents.
             test::writeFile(dir / "one", "1");
             test::writeFile(dir / "two", "2");
         },
         [](const test::TempDir& dir) { ASSERT_TRUE(swapItems(dir / "one", dir / "two")); },
         {"rename"},
         [](const test::TempDir& dir) { EXPECT_EQ(test::readFile(dir / "one"), "1"); }},
        {"manifest append",
         [](const test::TempDir&) {},
         [](const test::TempDir& dir) { DriveManifest(DriveLayout::appFolder(dir.path())).append(manifestEntry()); },
         {"mkdir", "create", "write", "fsync"},
         [](const test::TempDir&) {}},
        {"file copy",
         [](const test::TempDir& dir) { test::writeFile(dir / "source", "bytes"); },
         [](const test::TempDir& dir) { FileCopier(4096).copyFile(dir / "source", dir / "copy", true, nullptr); },
         // syncfs only where fsync can't be trusted, which a test folder's file system can.
         {"create", "write", "fsync"},
         [](const test::TempDir& dir) { EXPECT_EQ(test::readFile(dir / "source"), "bytes"); }},
        {"tree copy",
         [](const test::TempDir& dir) {
             // The symlink forces the tree copy to make a "symlink" call, which the table then
             // requires.
             test::writeFile(dir / "source/inner/file", "bytes");
             ASSERT_EQ(::symlink("inner/file", (dir / "source/link").c_str()), 0);
         },
         [](const test::TempDir& dir) { FileCopier(4096).copyTree(dir / "source", dir / "copy", {}); },
         // One volume flush for the whole tree, where fsync can be trusted.
         {"mkdir", "create", "write", "symlink", "syncfs"},
         [](const test::TempDir& dir) { EXPECT_EQ(test::readFile(dir / "source/inner/file"), "bytes"); }},
        {"folder flush",
         [](const test::TempDir&) {},
         [](const test::TempDir& dir) { platform::flushFolder(dir.path()); },
         {"fsync"},
         [](const test::TempDir&) {}},
    };
    return table;
}

}  // namespace

// The first pass proves each listed kind is really made; the second proves that failing each one
// surfaces as POSIXFailure.
TEST(FileIOTest, ChangesGoThroughTheLayerAndItsFailuresAreReported) {
    for (const Operation& operation : operations()) {
        // Tags any failure with the operation's label so table rows can be told apart.
        SCOPED_TRACE(operation.label);
        {
            test::TempDir dir;
            operation.prepare(dir);
            // Extra, unlisted calls are allowed; only the listed kinds must appear at least once.
            RecordingCalls recording;
            platform::ScopedFileSystemCalls scope(recording);
            operation.run(dir);
            for (const std::string& call : operation.calls) EXPECT_TRUE(recording.saw(call)) << call;
        }
        // Each kind gets a fresh folder and fresh preparation, so earlier failures leave nothing
        // behind.
        for (const std::string& call : operation.calls) {
            SCOPED_TRACE("failing " + call);
            test::TempDir dir;
            operation.prepare(dir);
            {
                // The scope ends before afterFailure, so any checks it makes go back to the
                // previous layer rather than the failing one.
                RecordingCalls failing(call);
                platform::ScopedFileSystemCalls scope(failing);
                EXPECT_THROW(operation.run(dir), POSIXFailure);
            }
            operation.afterFailure(dir);
        }
    }
}

// Changes whose failure the caller may pass over still go through the layer, so a test
// sees them: the modes and ACLs a tree removal clears, a link's own metadata, the lock.
TEST(FileIOTest, ChangesByPathAndLocksGoThroughTheLayer) {
    // A tree with a nested file and a link to a file give the removal and metadata calls real
    // targets.
    test::TempDir dir;
    test::writeFile(dir / "tree/inner/file", "x");
    ASSERT_EQ(::symlink("inner/file", (dir / "link").c_str()), 0);
    RecordingCalls recording;
    {
        platform::ScopedFileSystemCalls scope(recording);
        // Removing a tree is expected to clear modes ("chmod") and extended attributes
        // ("removexattr") along the way; both are checked below.
        PathUtil::removeTree(dir / "tree");
        struct statx source;
        ASSERT_EQ(platform::statxNoFollow(AT_FDCWD, (dir / "link").c_str(), source), 0);
        // -1 stands in for a descriptor, so the owner and times are copied by path onto the link
        // itself.
        const platform::MetadataTarget link{-1, dir / "link"};
        platform::copyOwner(source, link);
        platform::copyTimes(source, link);
        {
            auto lock = InstanceLock::acquire(dir / "keldwick.lock");
            EXPECT_TRUE(lock);
        }
    }
    for (const char* call : {"chmod", "removexattr", "chown", "utimens", "lock"})
        EXPECT_TRUE(recording.saw(call)) << call;
    // Exactly two: one to take the lock and one to give it back.
    EXPECT_EQ(std::count(recording.seen.begin(), recording.seen.end(), "lock"), 2);  // taken and given back

    // A refused lock makes acquire return an empty result rather than throw.
    RecordingCalls refusing("lock");
    platform::ScopedFileSystemCalls scope(refusing);
    EXPECT_FALSE(InstanceLock::acquire(dir / "keldwick.lock"));
}

// Write-back a file system can't start is no failure; one it starts and fails is.
TEST(FileIOTest, WriteBackReportsOnlyFailedWrites) {
    // Overrides only write-back; every other call goes to the system. Each call sets errno to the
    // case under test and returns -1.
    struct RefusedWriteBack final : platform::FileSystemCalls {
        int error = 0;
        int syncFileRange(int, off_t, off_t, unsigned) override {
            errno = error;
            return -1;
        }
    };
    // EINVAL, ESPIPE and ENOSYS mean write-back was never started and are passed over. EIO, ENOSPC
    // and EBADF are started writes that failed, and must throw.
    const std::vector<std::pair<int, bool>> table{
        {EINVAL, false}, {ESPIPE, false}, {ENOSYS, false}, {EIO, true}, {ENOSPC, true}, {EBADF, true}};
    test::TempDir dir;
    test::writeFile(dir / "file", "bytes");
    // Opened outside any scope and reused for every row; only syncFileRange is faked.
    platform::Fd file = platform::openRead(dir / "file");
    ASSERT_TRUE(file);
    for (const auto& [error, reported] : table) {
        SCOPED_TRACE(error);
        // A fresh fake and scope for each row, so the previous layer is back between rows.
        RefusedWriteBack refusing;
        refusing.error = error;
        platform::ScopedFileSystemCalls scope(refusing);
        if (reported) EXPECT_THROW(platform::startWriteBack(file.get(), dir / "file"), POSIXFailure);
        else EXPECT_NO_THROW(platform::startWriteBack(file.get(), dir / "file"));
    }
}

TEST(FileIOTest, BestEffortFolderFlushReportsInsteadOfThrowing) {
    test::TempDir dir;
    // The best-effort form returns false where flushFolder would throw: for a missing folder and
    // for a refused fsync.
    EXPECT_TRUE(platform::flushFolderBestEffort(dir.path()));
    EXPECT_FALSE(platform::flushFolderBestEffort(dir / "missing"));
    RecordingCalls failing("fsync");
    platform::ScopedFileSystemCalls scope(failing);
    EXPECT_FALSE(platform::flushFolderBestEffort(dir.path()));
}

// A folder its owner may write and enter but not read can't be opened for an fsync: its
// file system is synced instead, and a flush that can't be made at all still fails.
TEST(FileIOTest, AFolderThatCantBeReadIsFlushedWithItsFileSystem) {
    // runAsNobody and ownership changes need root, so without it the test is skipped.
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to try as another user";
    test::TempDir dir;
    // The temp folder is made searchable so the other user can reach box.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string box = dir / "box";
    test::makeDirs(box + "/inner");
    test::chownTree(box);
    // 0300 gives the owner write and search but not read, so the folder can't be opened to be
    // fsynced.
    ASSERT_EQ(::chmod(box.c_str(), 0300), 0);
    ASSERT_EQ(::chmod((box + "/inner").c_str(), 0300), 0);
    // Each non-zero code names the check that failed: 1 threw, 2 wrong calls, 3 best effort
    // reported failure, 4 no throw, 5 wrong code, 6 best effort reported success.
    const int status = test::runAsNobody([&] {
        for (const std::string& folder : {box, box + "/inner"}) {
            RecordingCalls recording;
            platform::ScopedFileSystemCalls scope(recording);
            try {
                platform::flushFolder(folder);
            } catch (const POSIXFailure&) {
                return 1;
            }
            // Only syncfs may flush such a folder; any fsync means a way in the test expected to
            // be closed.
            if (!recording.saw("syncfs") || recording.saw("fsync")) return 2;
            if (!platform::flushFolderBestEffort(folder)) return 3;
        }
        // With syncfs failing as well, no way to flush is left, so flushFolder must throw the EIO
        // that refuses set.
        RecordingCalls failing("syncfs");
        platform::ScopedFileSystemCalls scope(failing);
        try {
            platform::flushFolder(box);
            return 4;
        } catch (const POSIXFailure& failure) {
            if (failure.code() != EIO) return 5;
        }
        return platform::flushFolderBestEffort(box) ? 6 : 0;
    });
    EXPECT_EQ(status, 0);
}

// Nested scopes form a stack: leaving the inner one puts the outer layer back in place.
TEST(FileIOTest, ScopedCallsRestoreThePreviousOnes) {
    RecordingCalls outer;
    platform::ScopedFileSystemCalls outerScope(outer);
    {
        RecordingCalls inner;
        platform::ScopedFileSystemCalls innerScope(inner);
        EXPECT_EQ(&platform::calls(), &inner);
    }
    EXPECT_EQ(&platform::calls(), &outer);
}

// statxWithMount returns an errno value instead of throwing; the third argument asks for a unique
// mount id, and only file asks for one.
TEST(FileIOTest, MountStatusNamesTheMountHoldingAnItem) {
    test::TempDir dir;
    test::writeFile(dir / "file", "x");
    ASSERT_EQ(::symlink("file", (dir / "link").c_str()), 0);

    platform::MountStatus folder, file, link, followed, root;
    ASSERT_EQ(platform::statxWithMount(dir.path().c_str(), AT_SYMLINK_NOFOLLOW, false, folder), 0);
    ASSERT_EQ(platform::statxWithMount((dir / "file").c_str(), AT_SYMLINK_NOFOLLOW, true, file), 0);
    ASSERT_EQ(platform::statxWithMount((dir / "link").c_str(), AT_SYMLINK_NOFOLLOW, false, link), 0);
    // Flags 0 follow the link, so followed describes the file it points to.
    ASSERT_EQ(platform::statxWithMount((dir / "link").c_str(), 0, false, followed), 0);
    ASSERT_EQ(platform::statxWithMount("/", 0, false, root), 0);

    ASSERT_TRUE(folder.mountID);
    // Without asking, the id is not claimed to be unique.
    EXPECT_FALSE(folder.mountIDIsUnique);  // not asked for
    EXPECT_EQ(link.mountID, folder.mountID);
    EXPECT_TRUE(S_ISLNK(link.record.stx_mode));
    EXPECT_TRUE(S_ISREG(followed.record.stx_mode));
    EXPECT_EQ(followed.record.stx_ino, file.record.stx_ino);
    // Ids are compared only when the file's id is of the same, non-unique kind as the folder's.
    if (!file.mountIDIsUnique) {
        EXPECT_EQ(file.mountID, folder.mountID);  // the same kind of id
    }
    // mountRoot is optional: checked only where it was reported, true for "/" and false for a
    // plain file.
    if (root.mountRoot) {
        EXPECT_TRUE(*root.mountRoot);
    }
    if (file.mountRoot) {
        EXPECT_FALSE(*file.mountRoot);
    }

    // A missing path gives ENOENT as the return value; the reused output is not checked.
    EXPECT_EQ(platform::statxWithMount((dir / "missing").c_str(), 0, false, link), ENOENT);
}

TEST(FileIOTest, OpeningBeneathRefusesEveryWayOut) {
    test::TempDir dir;
    test::makeDirs(dir / "root/a/b");
    test::makeDirs(dir / "outside");
    test::writeFile(dir / "root/file", "x");
    ASSERT_EQ(::symlink("a", (dir / "root/link").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "root/away").c_str()), 0);
    // An O_PATH descriptor is enough to serve as the root that the relative paths are resolved
    // against.
    platform::Fd root(::open((dir / "root").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(root);

    platform::Fd probe;
    // ENOSYS means the kernel can't do a confined open, so the table can't be checked.
    if (platform::openFolderBeneath(root.get(), "a", probe) == ENOSYS) GTEST_SKIP() << "no openat2 here";

    const struct {
        const char* relative;
        int error;
    } cases[] = {
        {"a", 0},           {"a/b", 0},           {"link", ELOOP},       {"link/b", ELOOP}, {"away", ELOOP},
        {"../outside", EXDEV}, {"a/../../outside", EXDEV}, {"missing", ENOENT}, {"file", ENOTDIR},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.relative);
        platform::Fd opened;
        EXPECT_EQ(platform::openFolderBeneath(root.get(), row.relative, opened), row.error);
        // A descriptor is handed back only on success.
        EXPECT_EQ(opened.valid(), row.error == 0);
    }
}

// The one way in: close-on-exec always, the access time kept where this process may ask
// for that (and the open made without it where it may not), names sorted without "." and
// "..", and a folder that can't be opened reported as such, never listed as empty.
TEST(DescriptorTest, OpensListsAndRetriesWithoutKeepingTheAccessTime) {
    test::TempDir dir;
    ASSERT_EQ(::mkdir((dir / "c").c_str(), 0755), 0);
    // Written in the order b then a, so the sorted expectation is not just the order of creation.
    for (const char* name : {"b", "a"}) AtomicFile::write(dir / name, "x", 0644);
    ASSERT_EQ(::symlink("c", (dir / "link").c_str()), 0);

    // O_NOFOLLOW here applies to the folder's own path, which is a real folder.
    platform::Fd folder = platform::openDirectory(AT_FDCWD, dir.path(), O_NOFOLLOW);
    ASSERT_TRUE(folder);
    EXPECT_NE(::fcntl(folder.get(), F_GETFD) & FD_CLOEXEC, 0);
    const std::vector<std::string> expected{"a", "b", "c", "link"};
    // readNames takes the descriptor by value; the path is passed as well, going by the opendir
    // test below, for reporting failures.
    EXPECT_EQ(platform::readNames(platform::openDirectory(folder.get(), "."), dir.path()), expected);
    EXPECT_EQ(platform::readNames(platform::duplicate(folder.get()), dir.path()), expected);
    // Both duplicates come from the same descriptor and share one offset; a second identical
    // listing shows each read rewinds first.
    EXPECT_EQ(platform::readNames(platform::duplicate(folder.get()), dir.path()), expected)
        << "a duplicate shares the offset the first listing moved, and is read from the start";
    std::vector<std::string> names;
    std::vector<bool> maybeFolder;
    // Unlike readNames, this form gives names in inode order with a flag for each, and reports
    // failure as false.
    ASSERT_TRUE(platform::readNamesAndKinds(platform::openDirectory(folder.get(), ".").get(), names, maybeFolder));
    ASSERT_EQ(maybeFolder.size(), 4u);
    // By inode, each kind beside its name.
    ino_t previous = 0;
    for (size_t i = 0; i < names.size(); ++i) {
        // Only the real folder "c" is flagged; the link to it is not.
        EXPECT_EQ(maybeFolder[i], names[i] == "c") << names[i];
        struct stat status {};
        ASSERT_EQ(::lstat((dir / names[i]).c_str(), &status), 0);
        // previous starts at 0, so the first inode always passes; after that each must be larger
        // than the last.
        EXPECT_GT(status.st_ino, previous) << names[i];
        previous = status.st_ino;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, expected);

    // Without O_NOFOLLOW the link resolves to "c" and opens.
    EXPECT_FALSE(platform::openDirectory(folder.get(), "link", O_NOFOLLOW)) << "a link never stands in for a folder";
    EXPECT_TRUE(platform::openDirectory(folder.get(), "link"));
    try {
        // A missing folder must throw from "opendir" with ENOENT rather than return an empty list.
        platform::readNames(platform::openDirectory(AT_FDCWD, dir / "missing"), dir / "missing");
        FAIL() << "a folder that can't be opened must not list as empty";
    } catch (const POSIXFailure& failure) {
        EXPECT_EQ(failure.operation(), "opendir");
        EXPECT_EQ(failure.code(), ENOENT);
    }

    // This process owns the file, so O_NOATIME is accepted and kept on the descriptor.
    platform::Fd own = platform::openRead(dir / "a", O_NOATIME);
    ASSERT_TRUE(own);
    EXPECT_NE(::fcntl(own.get(), F_GETFL) & O_NOATIME, 0);
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to open another user's file";
    // Opening the temp folder to others lets nobody reach b.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // reachable by the other user
    // Another user's file: O_NOATIME is refused (EPERM) and the open is made without it.
    const int status = test::runAsNobody([&] {
        platform::Fd other = platform::openRead(dir / "b", O_NOATIME | O_NOFOLLOW);
        if (!other) return 1;
        return (::fcntl(other.get(), F_GETFL) & O_NOATIME) == 0 ? 0 : 2;
    });
    EXPECT_EQ(status, 0);
}

// A listing is read whole whichever way its end is known, however many reads it takes:
// on ext4 the end marked by the last position, elsewhere by an empty read.
TEST(DescriptorTest, ListingsAreReadWholeWhereverTheirEndIsMarked) {
    test::TempDir dir;
    // Which end marker this temp folder's file system uses; the loop below tests both that and
    // emptyRead.
    const platform::ListingEnd here = platform::listingEndOf(dir.path().c_str());
    // /proc and a path that can't be examined both fall back to waiting for an empty read.
    EXPECT_EQ(platform::listingEndOf("/proc"), platform::ListingEnd::emptyRead);
    EXPECT_EQ(platform::listingEndOf((dir / "missing").c_str()), platform::ListingEnd::emptyRead);
    // None, one, and more than many reads hold (each read takes 32 KiB of entries).
    for (const int count : {0, 1, 3000}) {
        const std::string folder = dir / std::to_string(count);
        ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
        std::vector<std::string> expected;
        for (int i = 0; i < count; ++i) {
            expected.push_back(std::string(40, 'n') + std::to_string(i));
            ASSERT_EQ(::mkdir((folder + "/" + expected.back()).c_str(), 0755), 0);
        }
        std::sort(expected.begin(), expected.end());
        // Where the temp folder isn't ext4, here may itself be emptyRead, and the same mode runs
        // twice.
        for (const platform::ListingEnd end : {platform::ListingEnd::emptyRead, here}) {
            SCOPED_TRACE(std::to_string(count) + (end == platform::ListingEnd::lastOffset ? " by offset" : ""));
            std::vector<std::string> names;
            std::vector<bool> maybeFolder;
            const platform::Fd fd = platform::openDirectory(AT_FDCWD, folder);
            ASSERT_TRUE(platform::readNamesAndKinds(fd.get(), names, maybeFolder, end));
            // Every created entry is a folder, so the number of flags set must equal count.
            EXPECT_EQ(std::count(maybeFolder.begin(), maybeFolder.end(), true), count);
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, expected);
        }
    }
}
