// Nothing at home is linked, renamed or removed before the copy it gives way to was made
// durable and that flush was waited for, read from the call table's own record of the
// calls a move makes. A tree on a volume whose fsync can be trusted waits once (one
// syncfs), not once per file; where fsync can't be trusted each folder is flushed, and
// one file, before the volume is synced.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "OffloadFixture.h"
#include "platform/FileIO.h"

namespace keldwick {
namespace {

// One call as the table saw it: its name and the path it acted on, resolved through any
// descriptor it was given. Flushes are noted once they returned, changes before they run.
struct Call {
    std::string name;
    std::string path;
};

std::string linkTarget(const std::string& link) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : link;
}

// A path that names its folder through /proc/self/fd, as the engine's held folders do,
// with that folder's real path in its place.
std::string unmasked(const std::string& path) {
    const std::string prefix = "/proc/self/fd/";
    if (path.rfind(prefix, 0) != 0) return path;
    const auto slash = path.find('/', prefix.size());
    const std::string link = path.substr(0, slash);
    return linkTarget(link) + (slash == std::string::npos ? "" : path.substr(slash));
}

std::string pathAt(int dirFd, const char* path) {
    std::string full = path;
    if (full.empty() || full[0] != '/')
        full = (dirFd == AT_FDCWD ? linkTarget("/proc/self/cwd") : linkTarget("/proc/self/fd/" + std::to_string(dirFd))) +
               "/" + full;
    return unmasked(full);
}

std::string pathOf(int fd) { return linkTarget("/proc/self/fd/" + std::to_string(fd)); }

class RecordingCalls final : public platform::FileSystemCalls {
public:
    // Volumes under `playedRoot` are played as the file system of magic number `magic`.
    explicit RecordingCalls(std::string playedRoot = {}, uint32_t magic = 0)
        : playedRoot_(std::move(playedRoot)), magic_(magic) {}

    int fsync(int fd) override { return flushed("fsync", fd, FileSystemCalls::fsync(fd)); }
    int syncfs(int fd) override { return flushed("syncfs", fd, FileSystemCalls::syncfs(fd)); }
    int renameAt(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) override {
        note("rename", pathAt(fromDirFd, from));
        note("rename", pathAt(toDirFd, to));
        return FileSystemCalls::renameAt(fromDirFd, from, toDirFd, to, flags);
    }
    int unlinkAt(int dirFd, const char* path, int flags) override {
        note("unlink", pathAt(dirFd, path));
        return FileSystemCalls::unlinkAt(dirFd, path, flags);
    }
    int symlinkAt(const char* target, int dirFd, const char* path) override {
        note("symlink", pathAt(dirFd, path));
        return FileSystemCalls::symlinkAt(target, dirFd, path);
    }
    int fstatfs(int fd, struct statfs* into) override {
        const int result = FileSystemCalls::fstatfs(fd, into);
        if (result == 0 && !playedRoot_.empty() && pathOf(fd).rfind(playedRoot_, 0) == 0) into->f_type = magic_;
        return result;
    }

    std::vector<Call> calls() {
        std::lock_guard guard(lock_);
        return calls_;
    }

private:
    int flushed(const char* name, int fd, int result) {
        if (result == 0) note(name, pathOf(fd));
        return result;
    }
    void note(const char* name, std::string path) {
        std::lock_guard guard(lock_);
        calls_.push_back({name, std::move(path)});
    }

    std::string playedRoot_;
    uint32_t magic_ = 0;
    std::mutex lock_;
    std::vector<Call> calls_;
};

bool under(const std::string& path, const std::string& folder) {
    return path == folder || path.rfind(folder + "/", 0) == 0;
}

// Drives whose fsync can't be trusted, by their file systems' magic numbers.
constexpr uint32_t kExFAT = 0x2011BAB0, kVFAT = 0x4d44, kFUSE = 0x65735546, kNTFS3 = 0x7366746e;

struct Case {
    const char* name;
    bool folder;
    uint32_t untrustedDrive;  // 0: a drive whose fsync can be trusted
};

class FlushOrderTest : public test::OffloadFixture, public ::testing::WithParamInterface<Case> {};

TEST_P(FlushOrderTest, NothingAtHomeChangesBeforeItsCopyIsDurable) {
    const Case c = GetParam();
    const std::string item = home + "/Project";
    if (c.folder) {
        test::makeDirs(item + "/src/deep");
        for (int i = 0; i < 12; ++i) test::writeFile(item + "/src/file" + std::to_string(i), std::string(3000 + i, 'x'));
        test::writeFile(item + "/src/deep/leaf", "leaf");
    } else {
        test::writeFile(item, std::string(4096, 'p'));
    }
    // The recorded paths are the real ones.
    const std::string realHome = std::filesystem::canonical(home);
    const std::string drive = std::filesystem::canonical(root);
    RecordingCalls recording(c.untrustedDrive ? root : std::string(), c.untrustedDrive);
    std::vector<Call> calls;
    {
        platform::ScopedFileSystemCalls scoped(recording);
        ASSERT_EQ(move(item).kind, OffloadExecutor::Outcome::Kind::moved);
        calls = recording.calls();
    }

    std::string seen;
    for (const auto& call : calls) seen += call.name + " " + call.path + "\n";
    SCOPED_TRACE(seen);

    // The first change at home: the original stepping aside or the link taking its place.
    size_t firstAtHome = calls.size();
    for (size_t i = 0; i < calls.size() && firstAtHome == calls.size(); ++i)
        if (calls[i].name != "fsync" && calls[i].name != "syncfs" && under(calls[i].path, realHome)) firstAtHome = i;
    ASSERT_LT(firstAtHome, calls.size()) << "the move changed nothing at home";

    // The copy got its final name on the drive, and that name's folder was flushed, before.
    size_t named = calls.size();
    for (size_t i = 0; i < firstAtHome; ++i)
        if (calls[i].name == "rename" && calls[i].path.find("/Project") != std::string::npos &&
            under(calls[i].path, drive) && calls[i].path.find(".keldwick") == std::string::npos)
            named = i;
    ASSERT_LT(named, firstAtHome) << "the copy was not named before the swap";
    bool nameFlushed = false;
    for (size_t i = named; i < firstAtHome; ++i)
        nameFlushed = nameFlushed || (calls[i].name == "fsync" && under(calls[i].path, drive));
    EXPECT_TRUE(nameFlushed) << "the copy's name was not durable before the swap";
    // Where the drive's fsync can't be trusted, only a sync of the whole drive makes the
    // rename durable, and it comes before the original is touched.
    bool driveSyncedAfterName = false;
    for (size_t i = named; i < firstAtHome; ++i)
        driveSyncedAfterName = driveSyncedAfterName || (calls[i].name == "syncfs" && under(calls[i].path, drive));
    EXPECT_EQ(driveSyncedAfterName, c.untrustedDrive != 0) << "the drive synced between the copy's name and the swap";

    // The copy's content was durable before it was named.
    size_t syncs = 0, contentFlushes = 0, fileFlushes = 0;
    size_t lastContentFlush = 0, lastSync = 0;
    for (size_t i = 0; i < named; ++i) {
        if (calls[i].name == "syncfs" && under(calls[i].path, drive)) {
            ++syncs;
            lastSync = i;
        }
        if (calls[i].name != "fsync" || calls[i].path.find(".keldwick-partial") == std::string::npos) continue;
        ++contentFlushes;
        lastContentFlush = i;
        if (calls[i].path.find("/file") != std::string::npos || calls[i].path.ends_with("/leaf")) ++fileFlushes;
    }
    if (c.folder && !c.untrustedDrive) {
        // One wait for the whole tree, not one per file or folder.
        EXPECT_EQ(syncs, 1u);
        EXPECT_EQ(contentFlushes, 0u);
    } else if (c.folder) {
        // One flush per folder and one file's for the whole tree, then the drive synced.
        EXPECT_GE(syncs, 1u);
        EXPECT_EQ(fileFlushes, 1u);
        EXPECT_EQ(contentFlushes - fileFlushes, 3u);
        EXPECT_GT(lastSync, lastContentFlush) << "the drive was not synced after the tree's flushes";
    } else {
        EXPECT_EQ(contentFlushes, 1u);  // the file, once
        EXPECT_EQ(syncs, c.untrustedDrive ? 1u : 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Moves, FlushOrderTest,
                         ::testing::Values(Case{"TreeOnTrustedVolume", true, 0}, Case{"TreeOnExFAT", true, kExFAT},
                                           Case{"FileOnTrustedVolume", false, 0}, Case{"FileOnExFAT", false, kExFAT},
                                           Case{"FileOnVFAT", false, kVFAT}, Case{"TreeOnVFAT", true, kVFAT},
                                           Case{"FileOnFUSE", false, kFUSE}, Case{"TreeOnFUSE", true, kFUSE},
                                           Case{"FileOnNTFS", false, kNTFS3}, Case{"TreeOnNTFS", true, kNTFS3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace keldwick

namespace keldwick {
namespace {

// What a single file's move waits for, once the drive's folders exist: its copy, the
// copy's name, the link's place at home and the drive manifest's line, whatever the
// file's size (a large file's write-back is started and awaited as it goes, never
// flushed). The journal's commits come on top.
class SingleFileFlushTest : public test::OffloadFixture {
protected:
    std::vector<std::string> flushesOfMoving(const std::string& name, size_t size) {
        const std::string item = home + "/" + name;
        test::writeFile(item, std::string(size, 'f'));
        RecordingCalls recording;
        {
            platform::ScopedFileSystemCalls scoped(recording);
            EXPECT_EQ(move(item).kind, OffloadExecutor::Outcome::Kind::moved);
        }
        const std::string drive = std::filesystem::canonical(root);
        const std::string realHome = std::filesystem::canonical(home);
        std::vector<std::string> flushes;
        for (const auto& call : recording.calls()) {
            if (call.name != "fsync" && call.name != "syncfs") continue;
            std::string what = call.path.find(".keldwick-partial") != std::string::npos ? "copy"
                               : call.path.find("manifest") != std::string::npos      ? "manifest"
                               : under(call.path, realHome)                            ? "home folder"
                               : under(call.path, drive)                               ? "drive folder"
                                                                                       : call.path;
            flushes.push_back(call.name + " " + what);
        }
        return flushes;
    }
};

TEST_F(SingleFileFlushTest, SmallAndLargeFilesWaitForTheSameFlushes) {
    flushesOfMoving("first.txt", 10);  // makes the drive's folders
    const std::vector<std::string> expected{"fsync copy", "fsync drive folder", "fsync home folder", "fsync manifest"};
    EXPECT_EQ(flushesOfMoving("small.txt", 4096), expected);
    EXPECT_EQ(flushesOfMoving("large.bin", 6 << 20), expected);
}

}  // namespace
}  // namespace keldwick
