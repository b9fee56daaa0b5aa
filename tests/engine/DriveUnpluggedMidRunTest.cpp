// The drive stops answering in the middle of a run: from a chosen step on, every call the
// engine makes on the drive fails as on a pulled stick (EIO). The run ends with the one
// sentence for an unplugged drive; nothing is named item by item, no message shows a
// working name or a descriptor's path, an item already home is reported home, and once
// the drive answers again recovery settles every record.

#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "foundation/EngineError.h"
#include "support/EngineWorld.h"
#include "drives/DriveTrust.h"
#include "engine/ItemMetadata.h"
#include "platform/POSIXFailure.h"
#include "support/FaultActions.h"
#include "support/RealMounts.h"

namespace keldwick {
namespace {

using test::candidateFor;
using test::contentOf;
using test::EngineWorld;
using test::FaultActions;

std::string linkTarget(const std::string& link) {
    char buffer[4096];
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : link;
}

// Every changing call whose file or folder lies under `root` fails with EIO once `pulled`.
class PulledDrive final : public platform::FileSystemCalls {
public:
    explicit PulledDrive(std::string root) : root_(std::filesystem::canonical(root)) {}
    std::atomic<bool> pulled = false;
    // Pulled as soon as a call reaches a name on the drive that holds this (empty: only
    // when told), so that the pull lands in the middle of a recovery pass.
    std::string pullAtName;

    int openAt(int dirFd, const char* path, int flags, mode_t mode) override {
        return refused(dirFd, path) ? -1 : FileSystemCalls::openAt(dirFd, path, flags, mode);
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        return refused(fd) ? -1 : FileSystemCalls::write(fd, data, size);
    }
    ssize_t pwrite(int fd, const void* data, std::size_t size, off_t offset) override {
        return refused(fd) ? -1 : FileSystemCalls::pwrite(fd, data, size, offset);
    }
    int ftruncate(int fd, off_t size) override { return refused(fd) ? -1 : FileSystemCalls::ftruncate(fd, size); }
    int fsync(int fd) override { return refused(fd) ? -1 : FileSystemCalls::fsync(fd); }
    int syncfs(int fd) override { return refused(fd) ? -1 : FileSystemCalls::syncfs(fd); }
    int renameAt(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) override {
        return refused(fromDirFd, from) || refused(toDirFd, to) ? -1
                                                                 : FileSystemCalls::renameAt(fromDirFd, from, toDirFd, to, flags);
    }
    int unlinkAt(int dirFd, const char* path, int flags) override {
        return refused(dirFd, path) ? -1 : FileSystemCalls::unlinkAt(dirFd, path, flags);
    }
    int mkdirAt(int dirFd, const char* path, mode_t mode) override {
        return refused(dirFd, path) ? -1 : FileSystemCalls::mkdirAt(dirFd, path, mode);
    }
    int symlinkAt(const char* target, int dirFd, const char* path) override {
        return refused(dirFd, path) ? -1 : FileSystemCalls::symlinkAt(target, dirFd, path);
    }
    int fchmod(int fd, mode_t mode) override { return refused(fd) ? -1 : FileSystemCalls::fchmod(fd, mode); }
    int futimens(int fd, const struct timespec times[2]) override {
        return refused(fd) ? -1 : FileSystemCalls::futimens(fd, times);
    }
    int fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) override {
        return refused(fd) ? -1 : FileSystemCalls::fsetxattr(fd, name, value, size, flags);
    }
    int utimensAt(int dirFd, const char* path, const struct timespec times[2], int flags) override {
        return refused(dirFd, path) ? -1 : FileSystemCalls::utimensAt(dirFd, path, times, flags);
    }
    int fchmodAt(int dirFd, const char* path, mode_t mode, int flags) override {
        return refused(dirFd, path) ? -1 : FileSystemCalls::fchmodAt(dirFd, path, mode, flags);
    }

private:
    bool onDrive(const std::string& path) const { return path == root_ || path.rfind(root_ + "/", 0) == 0; }
    // A path as the kernel would resolve its folder part: through a descriptor's link in
    // /proc, or the folder `dirFd` names.
    std::string resolved(int dirFd, const std::string& path) const {
        std::string full = path;
        if (full.empty() || full[0] != '/')
            full = linkTarget(dirFd == AT_FDCWD ? "/proc/self/cwd" : "/proc/self/fd/" + std::to_string(dirFd)) + "/" + full;
        const std::string prefix = "/proc/self/fd/";
        if (full.rfind(prefix, 0) == 0) {
            const auto slash = full.find('/', prefix.size());
            full = linkTarget(full.substr(0, slash)) + (slash == std::string::npos ? "" : full.substr(slash));
        }
        return full;
    }
    bool refused(int fd) { return refused(fd, ""); }
    bool refused(int dirFd, const char* path) {
        if (!pulled && pullAtName.empty()) return false;
        const std::string name = path;
        const std::string full =
            name.empty() ? linkTarget("/proc/self/fd/" + std::to_string(dirFd)) : resolved(dirFd, name);
        if (!onDrive(full)) return false;
        if (!pullAtName.empty() && full.find(pullAtName) != std::string::npos) pulled = true;
        if (!pulled) return false;
        errno = EIO;
        return true;
    }
    std::string root_;
};

struct Step {
    FaultPoint point;
    bool folder;
};

std::string stepName(const ::testing::TestParamInfo<Step>& info) {
    return toString(info.param.point) + (info.param.folder ? "Folder" : "File");
}

class DriveUnpluggedMidRunTest : public ::testing::TestWithParam<Step> {
protected:
    EngineWorld world;
    PulledDrive drive{world.root};

    std::unique_ptr<OffloadEngine> engine() { return test::engineOver(world); }

    std::vector<std::string> makeItems() {
        std::vector<std::string> paths;
        for (const char* name : {"First", "Second", "Third"})
            paths.push_back(GetParam().folder ? world.makeFolder(name, false) : world.makeFile(std::string(name) + ".bin", 9'000));
        return paths;
    }

    // The drive is pulled when the second item reaches the step.
    void pullAtTheSecondItem(const std::string& second) {
        auto actions = std::make_shared<FaultActions>();
        actions->at(GetParam().point, [this, second](const FaultContext& context) {
            if (context.originalPath == second) drive.pulled = true;
        });
        world.faults->inner = actions;
    }

    // What the run wrote to the log: nothing above "info", and nothing naming a working
    // file or a descriptor's path.
    void expectToldOnce(size_t eventsBefore) {
        const auto events = world.journal->events(10'000);
        for (size_t i = 0; i + eventsBefore < events.size(); ++i) {
            const JournalEvent& event = events[i];  // newest first
            EXPECT_EQ(event.level, EventLevel::info) << event.message;
            EXPECT_EQ(event.message.find("/proc/self/fd"), std::string::npos) << event.message;
            EXPECT_EQ(event.message.find(".keldwick-"), std::string::npos) << event.message;
        }
    }

    // The drive answers again: recovery settles every record, and nothing is lost.
    void plugBackInAndRecover() {
        drive.pulled = false;
        world.faults->inner = std::make_shared<NoFaults>();
        engine()->recover();
        for (const auto& record : world.journal->allRecords())
            EXPECT_FALSE(isInFlight(record.phase)) << record.originalPath << ": " << toString(record.phase);
        EXPECT_TRUE(world.workingNames().empty());
        EXPECT_TRUE(engine()->recover().empty()) << "settled for good";
    }
};

class MoveUnpluggedTest : public DriveUnpluggedMidRunTest {};

TEST_P(MoveUnpluggedTest, TheRunEndsWithOneSentence) {
    const auto paths = makeItems();
    const auto third = contentOf(paths[2]);
    pullAtTheSecondItem(paths[1]);
    OffloadPlan plan;
    for (const auto& path : paths) plan.items.push_back(candidateFor(path));
    const size_t eventsBefore = world.journal->events(10'000).size();
    RunSummary summary;
    {
        platform::ScopedFileSystemCalls scope(drive);
        summary = engine()->run(plan, false);
    }
    EXPECT_EQ(summary.stoppedBecause, EngineError::driveUnavailable().message());
    EXPECT_TRUE(summary.failures.empty());
    EXPECT_EQ(summary.completed.front(), paths[0]);
    EXPECT_EQ(contentOf(paths[2]), third) << "the rest untouched";
    EXPECT_TRUE(world.journal->activeRecords(paths[2]).empty()) << "and unnamed";
    expectToldOnce(eventsBefore);
    plugBackInAndRecover();
}

INSTANTIATE_TEST_SUITE_P(EachStep, MoveUnpluggedTest,
                         ::testing::Values(Step{FaultPoint::offloadRecorded, false}, Step{FaultPoint::offloadMidCopy, false},
                                           Step{FaultPoint::offloadMidCopy, true}, Step{FaultPoint::offloadCopied, true},
                                           Step{FaultPoint::offloadVerified, false}),
                         stepName);

class RestoreUnpluggedTest : public DriveUnpluggedMidRunTest {};

TEST_P(RestoreUnpluggedTest, AnItemHomeIsReportedHome) {
    const auto paths = makeItems();
    std::vector<std::optional<std::map<std::string, std::string>>> contents;
    std::vector<int64_t> ids;
    for (const auto& path : paths) {
        contents.push_back(contentOf(path));
        ids.push_back(world.offloadByHand(path).id);
    }
    pullAtTheSecondItem(paths[1]);
    const size_t eventsBefore = world.journal->events(10'000).size();
    RunSummary summary;
    {
        platform::ScopedFileSystemCalls scope(drive);
        summary = engine()->restoreAll();
    }
    EXPECT_EQ(summary.stoppedBecause, EngineError::driveUnavailable().message());
    EXPECT_TRUE(summary.failures.empty());
    EXPECT_EQ(world.phaseOf(ids[0]), Phase::restored);
    EXPECT_EQ(world.phaseOf(ids[2]), Phase::offloaded) << "the rest untouched";
    // Nothing of the second item is written to the drive after the pull, so it comes home
    // whole; its copy there goes once the drive is back.
    EXPECT_EQ(contentOf(paths[1]), contents[1]);
    EXPECT_EQ(summary.completed, (std::vector<std::string>{paths[0], paths[1]}));
    EXPECT_TRUE(world.logged("\u201c" + PathUtil::name(paths[1]) +
                             "\u201d is back on your computer; its copy on the drive will be removed when the drive "
                             "is back."));
    expectToldOnce(eventsBefore);
    plugBackInAndRecover();
    EXPECT_EQ(world.phaseOf(ids[1]), Phase::restored);
    EXPECT_FALSE(FileStat::peek(world.drivePathFor(paths[1])));
}

INSTANTIATE_TEST_SUITE_P(EachStep, RestoreUnpluggedTest,
                         ::testing::Values(Step{FaultPoint::restoreRecorded, false}, Step{FaultPoint::restoreMidCopy, true},
                                           Step{FaultPoint::restoreVerified, false}, Step{FaultPoint::restoreSwapped, true},
                                           Step{FaultPoint::restoreSwapped, false}),
                         stepName);

// The drive goes away in the middle of a recovery pass, when the pass first reaches the
// second of three items cut short: the pass ends its work on the drive with the one
// sentence, the third item's record is left as it was and unnamed, and the next recovery
// with the drive back settles all three.
class RecoveryUnpluggedTest : public DriveUnpluggedMidRunTest {};

TEST_P(RecoveryUnpluggedTest, ThePassIsToldOnceAndTheRestWait) {
    const auto paths = makeItems();
    std::vector<std::optional<std::map<std::string, std::string>>> contents;
    for (const auto& path : paths) contents.push_back(contentOf(path));
    const auto& restorePoints = FaultPoints::restorePoints();
    const bool restoring =
        std::find(restorePoints.begin(), restorePoints.end(), GetParam().point) != restorePoints.end();
    std::vector<int64_t> ids;
    if (restoring)
        for (const auto& path : paths) ids.push_back(world.offloadByHand(path).id);
    world.faults->inner = std::make_shared<CrashAt>(GetParam().point);
    for (size_t i = 0; i < paths.size(); ++i) {
        if (restoring) {
            EXPECT_THROW(engine()->restore(ids[i]), SimulatedCrash);
        } else {
            EXPECT_THROW(engine()->offload(candidateFor(paths[i]), false), SimulatedCrash);
            ids.push_back(world.journal->activeRecords(paths[i]).front().id);
        }
    }
    world.faults->inner = std::make_shared<NoFaults>();
    const auto thirdAtHome = contentOf(paths[2]);

    drive.pullAtName = "Second";
    const size_t eventsBefore = world.journal->events(10'000).size();
    {
        platform::ScopedFileSystemCalls scope(drive);
        engine()->recover();
    }
    ASSERT_TRUE(drive.pulled) << "the pass never reached the second item on the drive";
    const auto events = world.journal->events(10'000);
    std::vector<std::string> told;
    for (size_t i = 0; i + eventsBefore < events.size(); ++i) {
        const JournalEvent& event = events[i];
        if (event.level != EventLevel::info) told.push_back(event.message);
        for (const char* unnamed : {"Second", "Third", "/proc/self/fd", ".keldwick-"})
            EXPECT_EQ(event.message.find(unnamed), std::string::npos) << event.message;
        EXPECT_NE(event.recordID, ids[1]) << event.message;
        EXPECT_NE(event.recordID, ids[2]) << event.message;
    }
    EXPECT_EQ(told, std::vector<std::string>{EngineError::driveUnavailable().message()});
    // The rest wait: repairs that reached them before the drive left go no further.
    EXPECT_TRUE(isInFlight(world.phaseOf(ids[2]))) << toString(world.phaseOf(ids[2]));
    EXPECT_EQ(contentOf(paths[2]), thirdAtHome);

    drive.pullAtName.clear();
    plugBackInAndRecover();
    for (size_t i = 0; i < paths.size(); ++i) {
        // Home again, or on the drive behind its link: every item whole.
        const Phase phase = world.phaseOf(ids[i]);
        const std::string at = phase == Phase::offloaded ? world.drivePathFor(paths[i]) : paths[i];
        EXPECT_EQ(contentOf(at), contents[i]) << paths[i] << " " << toString(phase);
    }
}

INSTANTIATE_TEST_SUITE_P(EachStep, RecoveryUnpluggedTest,
                         ::testing::Values(Step{FaultPoint::offloadMidCopy, true},
                                           Step{FaultPoint::offloadCopied, false},
                                           Step{FaultPoint::offloadVerified, false},
                                           Step{FaultPoint::offloadVerified, true},
                                           Step{FaultPoint::restoreSwapped, false},
                                           Step{FaultPoint::restoreSwapped, true}),
                         stepName);

// The real thing: an exFAT stick served by a FUSE daemon that dies in the middle of a
// move. Every call then fails with "Transport endpoint is not connected": the run ends
// with the one sentence, and nothing calls the drive another account's.
TEST(FuseDaemonGoneTest, AMoveWhoseDaemonDiesIsToldOnceAndNeverAsAnotherAccounts) {
    if (auto reason = test::mountSkipReason("mount.exfat-fuse")) GTEST_SKIP() << *reason;
    if (auto reason = test::mountSkipReason("mkfs.exfat")) GTEST_SKIP() << *reason;
    EngineWorld world;
    const std::string point = world.tmp / "stick";
    const std::string pidFile = world.tmp / "daemon.pid";
    // In the foreground (-d), started here, so that this test ends the daemon by its id.
    test::LoopVolume volume(world.tmp / "stick.img", 16, "mkfs.exfat",
                            "sh -c 'mount.exfat-fuse -d -o umask=022 \"$0\" \"$1\" >/dev/null 2>&1 & echo $! >" +
                                pidFile + "'",
                            point);
    if (!volume.mounted()) GTEST_SKIP() << volume.error();
    pid_t daemon = 0;
    for (int i = 0; i < 100 && !test::run("mountpoint -q '" + point + "'"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream(pidFile) >> daemon;
    ASSERT_GT(daemon, 0);
    if (!test::run("mountpoint -q '" + point + "'")) {
        ::kill(daemon, SIGKILL);
        GTEST_SKIP() << "the FUSE daemon didn't mount the stick";
    }
    world.locator->set(world.drive.id, point);

    std::vector<std::string> paths;
    for (const char* name : {"one.bin", "two.bin", "three.bin"}) paths.push_back(world.makeFile(name, 200'000));
    const auto second = contentOf(paths[1]), third = contentOf(paths[2]);
    platform::Fd folder;
    auto actions = std::make_shared<FaultActions>();
    actions->at(FaultPoint::offloadMidCopy, [&](const FaultContext& context) {
        if (context.originalPath != paths[1] || folder) return;
        folder = platform::openDirectory(AT_FDCWD, point + "/Keldwick", O_NOFOLLOW);
        ::kill(daemon, SIGKILL);
        for (int i = 0; i < 100 && ::access((point + "/Keldwick").c_str(), F_OK) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    world.faults->inner = actions;
    OffloadPlan plan;
    for (const auto& path : paths) plan.items.push_back(candidateFor(path));
    const RunSummary summary = test::engineOver(world)->run(plan, false);

    ASSERT_TRUE(folder) << "the daemon was never stopped";
    EXPECT_EQ(summary.completed, std::vector<std::string>{paths[0]});
    EXPECT_EQ(summary.stoppedBecause, EngineError::driveUnavailable().message());
    EXPECT_TRUE(summary.failures.empty());
    EXPECT_EQ(contentOf(paths[1]), second);
    EXPECT_EQ(contentOf(paths[2]), third);
    size_t toldUnplugged = 0;
    for (const auto& event : world.journal->events(10'000)) {
        EXPECT_EQ(event.level, EventLevel::info) << event.message;
        EXPECT_EQ(event.message.find("another account"), std::string::npos) << event.message;
        EXPECT_EQ(event.message.find("missing"), std::string::npos) << event.message;
        toldUnplugged += event.message.find("isn't plugged in") != std::string::npos;
    }
    EXPECT_EQ(toldUnplugged, 1u) << "once, in the run's summary";
    // The judgement of the drive's folder says the drive is gone, never who owns it.
    const auto refusal = DriveTrust::judgeOpenFolder(point, folder.get(), DriveTrust::User::current());
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->kind, DriveRefusal::Kind::unreachable);
    // A copy whose details can't be read is unreadable, not changed; a missing one is missing.
    EXPECT_THROW(ItemMetadata::digest(point + "/Keldwick", ItemMetadata::ofFile()), POSIXFailure);
    EXPECT_NO_THROW(ItemMetadata::digest(world.tmp / "nothing-here", ItemMetadata::ofFile()));
}

}  // namespace
}  // namespace keldwick
