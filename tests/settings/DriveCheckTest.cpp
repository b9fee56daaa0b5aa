/*
 * Tests DriveCheck on its own. CheckWorld gives it three ports and a scripted drive system: one
 * port reads the state, one applies each settings change and counts the writes, and one queues
 * each work/then pair in `pending` without running it. The drive system records the roots it
 * benchmarks, the disks it inspects and the drives it adopts. Each test starts a check, changes
 * the world, then finishes the queued work by hand, so it decides what the check finds when its
 * result lands.
 */
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cerrno>

#include "platform/POSIXFailure.h"
#include "settings/DriveCheck.h"

namespace keldwick {
namespace {

// Decimal gigabyte, used for volume sizes.
constexpr int64_t GB = 1'000'000'000;

// Work offloaded by the check, run when the test says so.
struct Pending {
    std::function<void()> work;
    std::function<void()> then;
    // Runs the work and then its follow-up on the calling thread, as a worker finishing and
    // delivering its result would.
    void finish() const {
        work();
        then();
    }
};

struct CheckWorld {
    ModelState state;
    std::vector<Pending> pending;
    int writes = 0;
    std::vector<std::string> benchmarked;
    std::vector<std::string> inspected;
    std::vector<std::string> adopted;
    // The default measurement. system.benchmark calls through this member, so a test can replace
    // it after construction to make the speed test throw or return an empty result.
    std::function<BenchmarkResult(const std::string&)> benchmark = [](const std::string&) {
        return BenchmarkResult{300, 350, 0.3, 0.5, 64 << 20, Date{1'800'000'000}};
    };
    // Marking as a test sets it; else it succeeds and is noted in `adopted`.
    std::function<Drive(const std::string&, const std::string&)> adopt;
    std::unique_ptr<DriveCheck> check;

    CheckWorld() {
        state.settings.onboardingComplete = true;
        state.settings.drive = Drive{"D1", "Archive"};
        // A mounted root, plus a volume whose kernel name is the disk that checkSpeed inspects
        // ("sdb1").
        state.driveRoot = "/media/u/Archive";
        VolumeInfo volume;
        volume.name = "Archive";
        volume.kernelName = "sdb1";
        state.driveVolume = volume;
        DriveOption::System system;
        system.benchmark = [this](const std::string& root) {
            benchmarked.push_back(root);
            return benchmark(root);
        };
        system.hardware = [this](const std::string& bsd) -> std::optional<DriveHardware> {
            inspected.push_back(bsd);
            return DriveHardware(DriveHardware::Medium::solidState, "USB");
        };
        // No root carries a marker, so every chosen option has to be adopted.
        system.marker = [](const std::string&) -> std::optional<Drive> { return std::nullopt; };
        system.adopt = [this](const std::string& root, const std::string& name) {
            // A test-set adopt takes over entirely, and `adopted` then records nothing.
            if (adopt) return adopt(root, name);
            adopted.push_back(root);
            return Drive{"D2", name};
        };
        // Ports in order: state reader, settings writer, offloader, drive system.
        check = std::make_unique<DriveCheck>(DriveCheck::Ports{
            [this]() -> const ModelState& { return state; },
            [this](const SettingsChange& change) {
                ++writes;
                state.settings = applySettingsChange(state.settings, change);
            },
            [this](std::function<void()> work, std::function<void()> then) {
                // Queued, not run; a test runs it later through pending[i].finish().
                pending.push_back({std::move(work), std::move(then)});
            },
            system});
    }

    // A 1000 GB option mounted at /media/u/<name>, with no problems listed.
    DriveOption option(const std::string& name) const {
        DriveOption o;
        o.volume.name = name;
        o.volume.mountPath = "/media/u/" + name;
        o.volume.totalBytes = 1000 * GB;
        return o;
    }
};

TEST(DriveCheckTest, OneCheckAtATimeAndNoneWhileFilesMove) {
    CheckWorld world;
    QSignalSpy changed(world.check.get(), &DriveCheck::changed);
    // While this check works, neither a second check nor a drive switch may start, and only one
    // job gets queued.
    ASSERT_TRUE(world.check->checkSpeed());
    EXPECT_EQ(world.check->work().working, kCheckingSpeed);
    EXPECT_FALSE(world.check->checkSpeed());
    EXPECT_FALSE(world.check->useDrive(world.option("Other")));
    EXPECT_EQ(world.pending.size(), 1u);
    world.pending[0].finish();
    EXPECT_FALSE(world.check->work().working);
    // One signal when the check starts and one when it finishes.
    EXPECT_EQ(changed.count(), 2);
    // The profile, benchmark and hardware together, arrives in a single write.
    EXPECT_EQ(world.writes, 1);
    // The hardware came from the mounted volume's disk: the stored profile had none.
    EXPECT_EQ(world.inspected, std::vector<std::string>{"sdb1"});
    ASSERT_TRUE(world.state.settings.driveProfile);
    EXPECT_EQ(world.state.settings.driveProfile->hardware->interconnect, "USB");
    EXPECT_EQ(world.state.settings.driveProfile->benchmark->sequentialReadMBps, 350);

    // Known hardware is kept, not read again.
    ASSERT_TRUE(world.check->checkSpeed());
    world.pending[1].finish();
    EXPECT_EQ(world.inspected.size(), 1u);

    // Each busy activity refuses both the speed check and a switch of drive.
    for (Activity busy : {Activity::moving, Activity::restoring, Activity::recovering, Activity::scanning,
                          Activity::clearing}) {
        world.state.activity = busy;
        EXPECT_FALSE(world.check->checkSpeed());
        EXPECT_FALSE(world.check->useDrive(world.option("Other")));
    }
    world.state.activity = Activity::idle;
    // With no mounted root the speed check is refused, but useDrive still starts, since it works
    // from the option's own mount path.
    world.state.driveRoot.reset();
    EXPECT_FALSE(world.check->checkSpeed());
    EXPECT_TRUE(world.check->useDrive(world.option("Other")));
    // Three jobs queued: the two speed checks and this switch.
    EXPECT_EQ(world.pending.size(), 3u);
}

TEST(DriveCheckTest, ASpeedResultForADriveNoLongerChosenIsDropped) {
    CheckWorld world;
    ASSERT_TRUE(world.check->checkSpeed());
    // Meanwhile the first-run guide (or a settings file) chose another drive.
    world.state.settings.drive = Drive{"D9", "Travel"};
    // The result lands after the chosen drive changed, so nothing is written.
    world.pending[0].finish();
    EXPECT_EQ(world.writes, 0);
    EXPECT_FALSE(world.state.settings.driveProfile);
    // No error is left behind for the dropped result.
    EXPECT_EQ(world.check->work(), DriveWork{});
}

TEST(DriveCheckTest, FailuresKeepTheSettingsAndSayWhy) {
    CheckWorld world;
    DriveProfile old;
    old.hardware = DriveHardware(DriveHardware::Medium::rotational);
    world.state.settings.driveProfile = old;
    // The thrown message becomes the check's error word for word.
    world.benchmark = [](const std::string&) -> BenchmarkResult { throw std::runtime_error("No space left"); };
    ASSERT_TRUE(world.check->checkSpeed());
    world.pending[0].finish();
    EXPECT_EQ(world.writes, 0);
    // The earlier profile, hardware and all, is left as it was.
    EXPECT_EQ(world.state.settings.driveProfile, old);
    EXPECT_EQ(world.check->work().error, "No space left");

    // Choosing a drive that fails keeps the old drive; the error names the volume.
    ASSERT_TRUE(world.check->useDrive(world.option("Stick")));
    // The working text names the volume being tried.
    EXPECT_EQ(world.check->work().working, "Checking Stick (about 10 seconds)\u2026");
    EXPECT_FALSE(world.check->work().error);  // cleared as the check starts
    world.pending[1].finish();
    EXPECT_EQ(world.state.settings.drive, (Drive{"D1", "Archive"}));
    EXPECT_EQ(world.check->work().error, "Keldwick couldn't use Stick: No space left");
    EXPECT_FALSE(world.check->work().working);
    EXPECT_EQ(world.adopted, std::vector<std::string>{"/media/u/Stick"}) << "marked before its speed was tested";

    // A drive that can't be marked costs no speed test.
    world.adopt = [](const std::string&, const std::string&) -> Drive {
        // A read-only failure (EROFS) while marking becomes the plain "can only be read" message.
        throw POSIXFailure("openat", "/media/u/Camera/Keldwick", EROFS);
    };
    // The number of benchmarks run so far, to show the Camera drive adds none.
    const size_t tested = world.benchmarked.size();
    ASSERT_TRUE(world.check->useDrive(world.option("Camera")));
    world.pending[2].finish();
    EXPECT_EQ(world.benchmarked.size(), tested);
    EXPECT_EQ(world.check->work().error, "Keldwick couldn't use Camera: it can only be read, not written to.");
    EXPECT_EQ(world.state.settings.drive, (Drive{"D1", "Archive"}));

    // A drive that measures becomes the chosen one, with its profile, in one write.
    world.adopt = nullptr;
    world.adopted.clear();
    // An empty result still counts as a successful measurement.
    world.benchmark = [](const std::string&) { return BenchmarkResult{}; };
    ASSERT_TRUE(world.check->useDrive(world.option("Stick")));
    world.pending[3].finish();
    EXPECT_EQ(world.adopted, std::vector<std::string>{"/media/u/Stick"});
    // The earlier failures wrote nothing, so this single write set both the drive and its profile.
    EXPECT_EQ(world.writes, 1);
    EXPECT_EQ(world.state.settings.drive, (Drive{"D2", "Stick"}));
    EXPECT_TRUE(world.state.settings.driveProfile->benchmark);
    EXPECT_EQ(world.check->work(), DriveWork{});
}

TEST(DriveCheckTest, AResultAfterTheCheckIsGoneIsDropped) {
    CheckWorld world;
    ASSERT_TRUE(world.check->checkSpeed());
    // A copy of the queued job, taken so it can still run after the check is destroyed.
    Pending left = world.pending[0];
    world.check.reset();
    // The follow-up runs after the check is gone and must not write.
    left.finish();
    EXPECT_EQ(world.writes, 0);
}

}  // namespace
}  // namespace keldwick
