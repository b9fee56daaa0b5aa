// The first-run guide's model: its steps, folders, drive options and measuring, the
// estimate, and the one settings change of its finish.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include <QSignalSpy>
#include <filesystem>
#include <sys/stat.h>

#include "drives/DriveBenchmark.h"
#include "drives/DriveMarker.h"
#include "foundation/Clock.h"
#include "model/ModelFakes.h"
#include "platform/POSIXFailure.h"
#include "scanning/SettingsStore.h"
#include "support/RealMounts.h"

namespace keldwick::test {
namespace {

// Every test volume is local, with 1 TB in total and 500 GB free; only the name, path, file system
// and kernel name vary between tests.
VolumeInfo volumeNamed(const std::string& name, const std::string& mountPath, const std::string& fileSystem = "ext4",
                       std::optional<std::string> kernelName = std::nullopt) {
    VolumeInfo v;
    v.mountPath = mountPath;
    v.name = name;
    v.fileSystem = fileSystem;
    v.kernelName = std::move(kernelName);
    v.isLocal = true;
    v.totalBytes = 1'000'000'000'000;
    v.availableBytes = 500'000'000'000;
    return v;
}

// A fixed result, so a saved profile can later be compared with it exactly; 64 << 20 is 67,108,864
// bytes.
BenchmarkResult measured() {
    BenchmarkResult r;
    r.sequentialWriteMBps = 300;
    r.sequentialReadMBps = 400;
    r.randomReadMedianMs = 0.2;
    r.randomReadP90Ms = 0.4;
    r.bytesTested = 64 << 20;
    return r;
}

class OnboardingModelTest : public ::testing::Test {
protected:
    // The volumes stub captures this and reads the fixture's volumes member each time it is
    // called, so a test may change the list after SetUp and even after make(). The adopt and
    // benchmark stubs count their calls in atomics, which the tests read while the model's work is
    // still running.
    void SetUp() override {
        system.volumes = [this] { return volumes; };
        system.hardware = [](const std::string&) { return std::optional<DriveHardware>(DriveHardware(DriveHardware::Medium::solidState)); };
        system.marker = [](const std::string&) -> std::optional<Drive> { return std::nullopt; };
        system.adopt = [this](const std::string& root, const std::string& name) {
            ++adopts;
            // Folder names steer the stubs: a root containing "broken" makes adopt throw, which
            // the failure tests rely on.
            if (root.find("broken") != std::string::npos) throw std::runtime_error("The folder can't be written.");
            return Drive{"ID-" + name, name};
        };
        system.benchmark = [this](const std::string&) {
            ++benchmarks;
            return measured();
        };
    }

    // Each call copies the fixture's current system into the services, so stubs replaced after
    // make() don't reach that model; replace them before calling it.
    std::unique_ptr<AppModel> make() {
        auto services = world.services();
        services.driveSystem = system;
        return std::make_unique<AppModel>(
            world.environment(), std::move(services));
    }

    ModelWorld world;
    DriveOption::System system;
    std::vector<VolumeInfo> volumes;
    std::atomic<int> adopts{0};
    std::atomic<int> benchmarks{0};
};

TEST(OnboardingStepTest, RawValuesOutsideTheStepsGiveNone) {
    // The range -1..5 reaches one value past each end of the five steps 0..4, so both out-of-range
    // edges are checked to give none.
    for (int raw = -1; raw <= 5; ++raw) {
        const auto step = OnboardingModel::stepFromRaw(raw);
        EXPECT_EQ(step.has_value(), raw >= 0 && raw <= 4) << raw;
        if (step) {
            EXPECT_EQ(static_cast<int>(*step), raw);
        }
    }
}

TEST_F(OnboardingModelTest, DriveOptionsListUsableFirstThenByPlainName) {
    // Backup, a vfat volume, ends last with problems. The two volumes both named archive are told
    // apart by mount path, archive before archive1.
    volumes = {volumeNamed("Backup", "/media/u/Backup", "vfat"), volumeNamed("archive", "/media/u/archive"),
               volumeNamed("Zeta", "/media/u/Zeta", "ext4", "sdc1"), volumeNamed("archive", "/media/u/archive1")};
    const auto options = DriveOption::all(system);
    std::vector<std::string> order;
    for (const auto& option : options) order.push_back(option.id());
    EXPECT_EQ(order, (std::vector<std::string>{"/media/u/Zeta", "/media/u/archive", "/media/u/archive1",
                                               "/media/u/Backup"}));
    EXPECT_FALSE(options[3].problems.empty());
    // Only Zeta is given a kernel name.
    EXPECT_TRUE(options[0].hardware);  // only a volume with a kernel name has hardware
    EXPECT_FALSE(options[1].hardware);
    // With no volumes listed there are no options. The other six stubs are left empty
    // std::function objects, which would throw if called, so an empty listing asks nothing more.
    EXPECT_TRUE(DriveOption::all(DriveOption::System{[] { return std::vector<VolumeInfo>{}; }, {}, {}, {}, {}, {}, {}}).empty());
}

// A volume the locator would refuse is listed with why, never as choosable; a network
// volume is listed with its problem and nothing on it is asked (no marker, no trust).
TEST_F(OnboardingModelTest, RefusedAndNetworkVolumesAreListedWithWhyTheyCantServe) {
    VolumeInfo share = volumeNamed("share", "/mnt/share", "nfs4");
    share.isLocal = false;
    volumes = {volumeNamed("Open", "/media/u/Open", "exfat"), volumeNamed("Fine", "/media/u/Fine"), share};
    std::vector<std::string> asked;
    // The stub logs each volume it is asked about and refuses only Open. The expected problem
    // shows how a modes-from-mount refusal is turned into the untrusted sentence with its umask
    // advice.
    system.trust = [&asked](const VolumeInfo& volume) -> std::optional<DriveRefusal> {
        asked.push_back(volume.mountPath);
        if (volume.name != "Open") return std::nullopt;
        return DriveRefusal{volume.mountPath, DriveRefusal::Kind::modesFromMount, "Keldwick folder"};
    };
    system.marker = [&asked](const std::string& root) -> std::optional<Drive> {
        asked.push_back(root);
        return std::nullopt;
    };
    const auto options = DriveOption::all(system);
    ASSERT_EQ(options.size(), 3u);
    // Fine comes first because it has no problems; Open and the network share follow.
    EXPECT_EQ(options[0].id(), "/media/u/Fine");
    EXPECT_TRUE(options[0].problems.empty());
    EXPECT_EQ(options[1].id(), "/media/u/Open");
    EXPECT_EQ(options[1].problems,
              (std::vector<DriveProblem>{DriveProblem::untrusted(
                  "Every user of this computer can change it: mount it with \u201cumask=022\u201d, or format it as ext4.")}));
    EXPECT_EQ(options[2].id(), "/mnt/share");
    EXPECT_EQ(options[2].problems, (std::vector<DriveProblem>{DriveProblem::networkVolume()}));
    // The share's path is never logged, so neither trust nor marker was asked about a network
    // volume.
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/mnt/share"), 0);
}

TEST_F(OnboardingModelTest, ContinuingNeedsAFolderOnTheSpaceStepAndAMeasuredDriveOnTheDriveStep) {
    makeDirs(world.home + "/Downloads");
    makeDirs(world.home + "/Documents");
    auto model = make();
    auto& onboarding = model->onboarding();
    // The welcome, home access and done steps never hold the user back.
    for (auto step : {OnboardingModel::Step::welcome, OnboardingModel::Step::homeAccess, OnboardingModel::Step::done}) {
        onboarding.setStep(step);
        EXPECT_TRUE(onboarding.canContinue());
    }
    onboarding.setStep(OnboardingModel::Step::drive);
    EXPECT_FALSE(onboarding.canContinue());
    // Choosing starts a measurement, and canContinue stays false until it ends, even though the
    // pick is made.
    onboarding.choose(DriveOption{volumeNamed("Fast", world.driveRoot), {}, {}, {}});
    EXPECT_FALSE(onboarding.canContinue());  // measuring
    ASSERT_TRUE(pumpUntil([&] { return !onboarding.isMeasuring(); }));
    EXPECT_TRUE(onboarding.canContinue());

    onboarding.setStep(OnboardingModel::Step::space);
    onboarding.loadFolders();
    EXPECT_TRUE(onboarding.canContinue());
    // With every loaded folder switched off there is nothing to manage, so the space step blocks.
    for (const auto& folder : onboarding.folders()) onboarding.setFolderOn(folder.path, false);
    EXPECT_FALSE(onboarding.canContinue());
}

TEST_F(OnboardingModelTest, DefaultFoldersLoadOnceAndAddedFoldersByTheirRealPath) {
    makeDirs(world.home + "/Downloads");
    makeDirs(world.home + "/Documents");  // no Desktop
    // Docs is a symlink to Documents; added later, it resolves to the Documents path already
    // listed, so it adds nothing.
    std::filesystem::create_directory_symlink(world.home + "/Documents", world.home + "/Docs");
    auto model = make();
    auto& onboarding = model->onboarding();
    onboarding.loadFolders();
    // Three defaults are listed in the order Downloads, Desktop, Documents, even though Desktop is
    // missing.
    ASSERT_EQ(onboarding.folders().size(), 3u);
    EXPECT_EQ(onboarding.folders()[0].path, world.home + "/Downloads");
    EXPECT_EQ(onboarding.folders()[1].path, world.home + "/Desktop");
    EXPECT_EQ(onboarding.folders()[2].path, world.home + "/Documents");
    EXPECT_TRUE(onboarding.folders()[0].isOn);
    EXPECT_FALSE(onboarding.folders()[1].isOn);  // the scanner would skip it: it isn't there
    EXPECT_TRUE(onboarding.folders()[1].problem);

    onboarding.setFolderOn(world.home + "/Downloads", false);
    onboarding.loadFolders();
    EXPECT_FALSE(onboarding.folders()[0].isOn);  // the user's switch is kept

    // The spy starts after the defaults have loaded, so it counts only the two addFolder calls:
    // the cancelled one emits nothing.
    QSignalSpy appended(&onboarding, &OnboardingModel::foldersChanged);
    world.picker->answer = std::nullopt;  // cancelled
    onboarding.addFolder();
    makeDirs(world.home + "/Work");
    // Of the three answers, Docs resolves to Documents, which is already listed, and Work is given
    // twice, so only one folder is appended and one signal is expected.
    world.picker->answer = std::vector<std::string>{world.home + "/Docs", world.home + "/Work", world.home + "/Work"};
    onboarding.addFolder();
    ASSERT_EQ(onboarding.folders().size(), 4u);
    EXPECT_EQ(onboarding.folders()[3].path, world.home + "/Work");
    EXPECT_EQ(appended.count(), 1);
    ASSERT_EQ(world.picker->requests.size(), 2u);
    // Index 0 is the cancelled request; it still shows the button, the message and home as the
    // start folder.
    EXPECT_EQ(world.picker->requests[0].button, "Add");
    EXPECT_EQ(world.picker->requests[0].message, "Choose folders where Keldwick should look for old files.");
    EXPECT_EQ(world.picker->requests[0].startIn, world.home);
}

// A desktop in another language names its folders in user-dirs.dirs: the guide offers
// those, switched on, and the chooser of files to move starts on that desktop.
TEST_F(OnboardingModelTest, DefaultFoldersFollowTheUsersFolderNames) {
    const std::string config = world.dir / "config";
    // The old value is copied into a string before setenv changes the variable; at the end it is
    // restored, or the variable is unset if there was none.
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    // The expected paths show $HOME in this file read as the model's home folder.
    writeFile(config + "/user-dirs.dirs",
              "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
              "XDG_DOWNLOAD_DIR=\"$HOME/Herunterladen\"\n"
              "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    for (const char* name : {"Schreibtisch", "Herunterladen", "Dokumente"}) makeDirs(world.home + "/" + name);
    auto model = make();
    auto& onboarding = model->onboarding();
    onboarding.loadFolders();
    std::vector<std::string> paths;
    for (const auto& folder : onboarding.folders()) {
        paths.push_back(folder.path);
        EXPECT_TRUE(folder.isOn) << folder.path;
    }
    // The order is download, desktop, documents, as with the English defaults, not the order of
    // the lines in the file.
    EXPECT_EQ(paths, (std::vector<std::string>{world.home + "/Herunterladen", world.home + "/Schreibtisch",
                                               world.home + "/Dokumente"}));
    // The files picker starts in the desktop folder named in user-dirs.dirs, not in a fixed
    // Desktop.
    model->chooseFilesToMove();
    ASSERT_EQ(world.picker->requests.size(), 1u);
    EXPECT_EQ(world.picker->requests[0].startIn, world.home + "/Schreibtisch");
    if (saved) {
        ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
}

// A pick is only tried: its speed test leaves nothing, and the drive is marked once the
// user continues with it, once however often they come back.
TEST_F(OnboardingModelTest, APickIsTestedFirstAndMarkedOnlyWhenConfirmed) {
    auto model = make();
    auto& onboarding = model->onboarding();
    onboarding.setStep(OnboardingModel::Step::drive);
    onboarding.confirmDrive();  // nothing picked: nothing happens
    EXPECT_EQ(onboarding.step(), OnboardingModel::Step::drive);
    onboarding.choose(DriveOption{volumeNamed("Fast", world.dir / "fast"), {}, {}, {}});
    EXPECT_FALSE(onboarding.canContinue());
    ASSERT_TRUE(pumpUntil([&] { return !onboarding.isMeasuring(); }));
    // One benchmark ran and adopt never did: a tried pick writes no marker, so drive() stays empty
    // while measuredName and profile come from the test.
    EXPECT_EQ(benchmarks, 1);
    EXPECT_EQ(adopts, 0);
    EXPECT_FALSE(onboarding.drive());
    EXPECT_EQ(onboarding.measuredName(), "Fast");
    EXPECT_TRUE(onboarding.profile());
    EXPECT_TRUE(onboarding.canContinue());

    // Confirming starts marking, which blocks Continue; once adopt returns, the drive is set and
    // the guide moves on to the space step.
    onboarding.confirmDrive();
    EXPECT_TRUE(onboarding.isMarking());
    EXPECT_FALSE(onboarding.canContinue());
    ASSERT_TRUE(pumpUntil([&] { return onboarding.drive().has_value(); }));
    EXPECT_EQ(onboarding.drive(), (Drive{"ID-Fast", "Fast"}));
    EXPECT_EQ(onboarding.step(), OnboardingModel::Step::space);
    EXPECT_EQ(adopts, 1);

    // Going back and confirming again moves straight to space with no second adopt, because the
    // drive is already marked.
    onboarding.setStep(OnboardingModel::Step::drive);
    onboarding.confirmDrive();
    EXPECT_EQ(onboarding.step(), OnboardingModel::Step::space);
    EXPECT_EQ(adopts, 1);
}

// A speed test or a mark that fails undoes the pick and says why in a sentence.
TEST_F(OnboardingModelTest, ATestOrAMarkThatFailsUndoesThePick) {
    // The benchmark stub throws the no-room error for roots containing "full"; adopt throws NoRoom
    // over an ENOSPC write for "tight" and a plain runtime_error for "broken".
    system.benchmark = [this](const std::string& root) {
        ++benchmarks;
        if (root.find("full") != std::string::npos)
            throw DriveBenchmarkNoRoom("There isn't enough room on the drive for its speed test, which needs 67.1 MB free.");
        return measured();
    };
    system.adopt = [this](const std::string& root, const std::string& name) -> Drive {
        ++adopts;
        if (root.find("tight") != std::string::npos)
            throw DriveMarker::NoRoom(POSIXFailure("write", root + "/Keldwick/x", ENOSPC));
        if (root.find("broken") != std::string::npos) throw std::runtime_error("The folder can't be written.");
        return Drive{"ID-" + name, name};
    };
    struct Row {
        const char* folder;
        bool tested;  // the speed test passed, so Continue was pressed
        const char* error;
    };
    // Each error is "Keldwick couldn't use Stick: " followed by the failure's own sentence. NoRoom
    // is the exception: it gets a sentence about room for Keldwick's folder instead of the wrapped
    // write failure's text.
    const Row rows[] = {
        {"full", false,
         "Keldwick couldn't use Stick: There isn't enough room on the drive for its speed test, which needs 67.1 MB "
         "free."},
        {"broken", true, "Keldwick couldn't use Stick: The folder can't be written."},
        {"tight", true,
         "Keldwick couldn't use Stick: There isn't enough room on the drive for Keldwick's folder. Free some space on "
         "it and try again."},
    };
    auto model = make();
    auto& onboarding = model->onboarding();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        // One model serves every row, so the counter is reset and the guide is put back on the
        // drive step before each pick.
        adopts = 0;
        onboarding.setStep(OnboardingModel::Step::drive);
        onboarding.choose(DriveOption{volumeNamed("Stick", world.dir / row.folder), {}, {}, {}});
        ASSERT_TRUE(pumpUntil([&] { return !onboarding.isMeasuring(); }));
        // Only rows whose speed test passed go on to confirm; the "full" row fails while measuring
        // and never reaches adopt.
        if (row.tested) {
            ASSERT_TRUE(onboarding.profile());
            onboarding.confirmDrive();
            ASSERT_TRUE(pumpUntil([&] { return !onboarding.isMarking(); }));
        }
        EXPECT_EQ(onboarding.driveError(), row.error);
        EXPECT_EQ(adopts, row.tested ? 1 : 0);
        // After either kind of failure, the chosen id, drive, profile and root are all cleared.
        EXPECT_FALSE(onboarding.chosenDriveID());
        EXPECT_FALSE(onboarding.drive());
        EXPECT_FALSE(onboarding.profile());
        EXPECT_FALSE(onboarding.driveRoot());
        EXPECT_FALSE(onboarding.canContinue());
        EXPECT_EQ(onboarding.step(), OnboardingModel::Step::drive);
    }
}

// "Used before" is a drive holding this computer's records, not any drive with a marker.
TEST_F(OnboardingModelTest, ADriveIsUsedBeforeOnlyWithRecordsOfThisComputer) {
    volumes = {volumeNamed("Kept", "/media/u/Kept"), volumeNamed("Tried", "/media/u/Tried"),
               volumeNamed("New", "/media/u/New")};
    // Every root except New has a marker, so Kept and Tried both look marked; only records can
    // tell them apart.
    system.marker = [](const std::string& root) -> std::optional<Drive> {
        if (root == "/media/u/New") return std::nullopt;
        return Drive{"ID" + root, "Old"};
    };
    std::vector<std::string> asked;
    // Only Kept holds this computer's records; asked logs every root whose records were read.
    system.records = [&asked](const std::string& root) {
        asked.push_back(root);
        return root == "/media/u/Kept";
    };
    std::map<std::string, bool> usedBefore;
    for (const auto& option : DriveOption::all(system)) {
        usedBefore[option.volume.name] = option.usedBefore;
    }
    // A map compares names without regard to the order of the listing.
    EXPECT_EQ(usedBefore, (std::map<std::string, bool>{{"Kept", true}, {"New", false}, {"Tried", false}}));
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/media/u/New"), 0) << "no marker: nothing more is read";
}

TEST_F(OnboardingModelTest, OnlyTheLatestPickIsApplied) {
    // The first pick's speed test ends after the second pick's.
    std::atomic<bool> releaseFirst{false};
    // The slow root spins until it is released, so its benchmark ends after Fast's even though
    // Slow was picked first.
    system.benchmark = [&](const std::string& root) {
        if (root.find("slow") != std::string::npos)
            while (!releaseFirst) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return measured();
    };
    std::atomic<int> finished{0};
    // The wrapper keeps the earlier stub by value in inner and counts each benchmark that ends, so
    // the test can wait until the dropped one has finished too.
    system.benchmark = [&, inner = system.benchmark](const std::string& root) {
        auto result = inner(root);
        ++finished;
        return result;
    };
    auto model = make();
    auto& onboarding = model->onboarding();
    onboarding.choose(DriveOption{volumeNamed("Slow", world.dir / "slow"), {}, {}, {}});
    onboarding.choose(DriveOption{volumeNamed("Fast", world.dir / "fast"), {}, {}, {}});
    // The first profile to arrive is Fast's, because Slow is still held.
    ASSERT_TRUE(pumpUntil([&] { return onboarding.profile().has_value(); }));
    EXPECT_EQ(onboarding.measuredName(), "Fast");
    EXPECT_FALSE(onboarding.isMeasuring());
    // After release, Slow's result comes in late; the extra event rounds give any delivery of it a
    // chance to land before the checks show it changed nothing.
    releaseFirst = true;
    ASSERT_TRUE(pumpUntil([&] { return finished == 2; }));
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(onboarding.measuredName(), "Fast");
    // Root and chosen id are both the fast folder's path, which is the option's id since the id is
    // the mount path.
    EXPECT_EQ(onboarding.driveRoot(), world.dir / "fast");
    EXPECT_EQ(onboarding.chosenDriveID(), world.dir / "fast");
}

TEST_F(OnboardingModelTest, OnlyTheLatestDriveListingIsShown) {
    // Background work is queued rather than run, so the test decides which listing ends first.
    auto held = std::make_shared<HeldExecutor>();
    auto services = world.services();
    services.driveSystem = system;
    services.background = held;
    auto model = std::make_unique<AppModel>(world.environment(),
                                            std::move(services));
    auto& onboarding = model->onboarding();
    // before counts the work already queued when the model was built, so before and before + 1
    // index the two refreshes.
    const size_t before = held->held();
    onboarding.refreshDrives();
    onboarding.refreshDrives();
    ASSERT_EQ(held->held(), before + 2);
    // The newer listing ends first and is shown; the older one, ending later with other
    // volumes, is dropped.
    volumes = {volumeNamed("New", "/media/u/New")};
    // The second refresh runs first and lists the single volume present at that moment, because
    // the stub reads the fixture's vector when it runs, not when it is queued.
    held->runHeld(before + 1);
    ASSERT_TRUE(pumpUntil([&] { return onboarding.drives().size() == 1; }));
    volumes = {volumeNamed("Old", "/media/u/Old"), volumeNamed("Older", "/media/u/Older")};
    // The older refresh now lists two volumes, but it ends after a newer listing was shown, so it
    // is dropped.
    held->runHeld(before);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    ASSERT_EQ(onboarding.drives().size(), 1u);
    EXPECT_EQ(onboarding.drives()[0].id(), "/media/u/New");
}

TEST_F(OnboardingModelTest, FinishWritesEveryChoiceInOneChangeAndStartsChecking) {
    struct Case {
        int64_t keep;
        int64_t target;
    };
    // In each case the target is at least 5 GB above the level kept free: 20 to 30, 10 to 15, 8 to
    // 13 GB.
    for (const auto& c : std::vector<Case>{{20'000'000'000, 30'000'000'000}, {10'000'000'000, 15'000'000'000},
                                           {8'000'000'000, 13'000'000'000}}) {
        // Each case starts with no settings file and no login calls, and builds a fresh model.
        world.loginItem->calls.clear();
        std::filesystem::remove_all(world.support);
        makeDirs(world.home + "/Downloads");
        auto model = make();
        auto& onboarding = model->onboarding();
        onboarding.finish();  // nothing measured: nothing written
        EXPECT_FALSE(std::filesystem::exists(world.support + "/settings.json"));

        onboarding.choose(DriveOption{volumeNamed("Fast", world.driveRoot), {}, {}, {}});
        ASSERT_TRUE(pumpUntil([&] { return !onboarding.isMeasuring(); }));
        onboarding.finish();  // tested, not confirmed: nothing written
        EXPECT_FALSE(std::filesystem::exists(world.support + "/settings.json"));
        onboarding.confirmDrive();
        ASSERT_TRUE(pumpUntil([&] { return onboarding.drive().has_value(); }));
        onboarding.loadFolders();
        onboarding.setKeepFreeBytes(c.keep);
        onboarding.setOpenAtLogin(false);
        // Counting starts here, so the test checks that finish writes every choice as one settings
        // change, not one change per choice.
        FieldChanges settingsChanges(model->store(), ModelField::settings);
        // The newest engine's recovery count is read before finish, so the wait below can see it
        // rise.
        const int recoveries = world.engines->last()->recoverCalls;
        onboarding.finish();
        EXPECT_EQ(settingsChanges.count(), 1);
        const AppSettings saved = SettingsStore{world.support + "/settings.json"}.load();
        EXPECT_TRUE(saved.onboardingComplete);
        EXPECT_EQ(saved.drive, (Drive{"ID-Fast", "Fast"}));
        EXPECT_EQ(saved.thresholdBytes, c.keep);
        EXPECT_EQ(saved.targetBytes, c.target);
        // Only Downloads exists, so the missing defaults are switched off and not saved.
        EXPECT_EQ(saved.managedFolders, std::vector<std::string>{world.home + "/Downloads"});
        ASSERT_TRUE(saved.driveProfile);
        EXPECT_EQ(saved.driveProfile->benchmark, measured());
        // The login item receives the guide's choice once.
        EXPECT_EQ(world.loginItem->calls, std::vector<bool>{false});
        // The checking starts with recovery.
        ASSERT_TRUE(pumpUntil([&] {
            int total = 0;
            for (auto& engine : world.engines->built) total += engine->recoverCalls;
            return total > recoveries;
        }));
        // Waiting for idle lets the recovery end before the next case removes the support folder.
        ASSERT_TRUE(pumpUntil([&] { return model->state().activity == Activity::idle; }));
    }
}

// In a Flatpak or Snap the finish leaves the login item alone (the sandbox decides what
// starts at login) and still starts the checking.
TEST_F(OnboardingModelTest, FinishInASandboxSetsNoLoginItemAndStillStartsChecking) {
    using Kind = HomeAccess::Sandbox::Kind;
    struct Case {
        Kind kind;
        std::vector<bool> loginCalls;
    };
    for (const Case& c : std::vector<Case>{{Kind::none, {true}}, {Kind::flatpak, {}}, {Kind::snap, {}}}) {
        world.loginItem->calls.clear();
        std::filesystem::remove_all(world.support);
        makeDirs(world.home + "/Downloads");
        auto services = world.services();
        services.driveSystem = system;
        // Only the Flatpak and Snap cases carry an app id; outside a sandbox it is empty.
        services.facts.sandbox = HomeAccess::Sandbox{c.kind, c.kind == Kind::none ? "" : "org.example.Keldwick"};
        auto model = std::make_unique<AppModel>(world.environment(),
                                                std::move(services));
        auto& onboarding = model->onboarding();
        onboarding.choose(DriveOption{volumeNamed("Fast", world.driveRoot), {}, {}, {}});
        ASSERT_TRUE(pumpUntil([&] { return !onboarding.isMeasuring(); }));
        onboarding.confirmDrive();
        ASSERT_TRUE(pumpUntil([&] { return onboarding.drive().has_value(); }));
        onboarding.loadFolders();
        onboarding.setOpenAtLogin(true);
        // Recoveries are summed over every engine built so far, since the model may have built
        // more than one.
        int recoveries = 0;
        for (auto& engine : world.engines->built) recoveries += engine->recoverCalls;
        // finish returns no value in all three kinds.
        EXPECT_EQ(onboarding.finish(), std::nullopt);
        // Outside a sandbox the login item gets a single true; in Flatpak and Snap it gets no
        // call.
        EXPECT_EQ(world.loginItem->calls, c.loginCalls) << static_cast<int>(c.kind);
        EXPECT_TRUE(SettingsStore{world.support + "/settings.json"}.load().onboardingComplete);
        ASSERT_TRUE(pumpUntil([&] {
            int total = 0;
            for (auto& engine : world.engines->built) total += engine->recoverCalls;
            return total > recoveries;
        })) << static_cast<int>(c.kind);
        ASSERT_TRUE(pumpUntil([&] { return model->state().activity == Activity::idle; }));
    }
}

// Below the level it keeps, the guide promises to show what can move right after setup:
// the first check does, or a notice says why there is nothing to show.
TEST_F(OnboardingModelTest, TheFirstCheckAfterSetupKeepsTheGuidesPromise) {
    constexpr int64_t GB = 1'000'000'000;
    struct Case {
        const char* name;
        int64_t freeAtFinish, freeAtCheck;
        std::vector<std::string> titles;  // the notices posted, in order
    };
    // With 10 GB kept free, 50 GB at finish promises nothing, so no notice. 5 GB is below that
    // level, so the first check owes an answer: the stall's notice if space stays low, or "Nothing
    // to move right now" if it is back by the check.
    const std::vector<Case> cases = {
        {"nothing promised", 50 * GB, 50 * GB, {}},
        {"nothing in the folders: the stall's notice tells it", 5 * GB, 5 * GB,
         {"Your computer is still low on space"}},
        {"room again by the check", 5 * GB, 50 * GB, {"Nothing to move right now"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(world.support);
        makeDirs(world.home + "/Downloads");
        world.notices->posted.clear();
        // Free space as the model sees it at finish; it changes before the check runs.
        world.freeBytes = c.freeAtFinish;
        auto model = make();
        bool refreshed = false;
        // The refresh is waited for, so the model holds freeAtFinish before the guide finishes.
        model->refresh([&] { refreshed = true; });
        ASSERT_TRUE(pumpUntil([&] { return refreshed; }));
        auto& onboarding = model->onboarding();
        onboarding.choose(DriveOption{volumeNamed("Fast", world.driveRoot), {}, {}, {}});
        ASSERT_TRUE(pumpUntil([&] { return !onboarding.isMeasuring(); }));
        onboarding.confirmDrive();
        ASSERT_TRUE(pumpUntil([&] { return onboarding.drive().has_value(); }));
        onboarding.loadFolders();
        onboarding.setKeepFreeBytes(10 * GB);
        // The locator maps the marked drive's id to its root, so the first check can find the
        // drive.
        world.locator->set("ID-Fast", world.driveRoot);
        onboarding.finish();
        // Changing free space after finish lets the check see a value other than the one at
        // finish.
        world.freeBytes = c.freeAtCheck;
        // The next check is set once the first one ended.
        ASSERT_TRUE(pumpUntil([&] { return model->state().nextCheck.has_value(); }));
        std::vector<std::string> titles;
        for (const auto& notice : world.notices->posted) titles.push_back(notice.title);
        EXPECT_EQ(titles, c.titles);
    }
}

TEST_F(OnboardingModelTest, AnEstimateNeedsPermissionAJournalAndIsDroppedWhenOvertaken) {
    makeDirs(world.home + "/Downloads");
    writeFile(world.home + "/Downloads/old.bin", std::string(4096, 'x'));
    auto model = make();
    auto& onboarding = model->onboarding();
    onboarding.estimateMovable();  // no drive measured yet
    EXPECT_FALSE(onboarding.movableBytes());
    onboarding.choose(DriveOption{volumeNamed("Fast", world.driveRoot), {}, {}, {}});
    ASSERT_TRUE(pumpUntil([&] { return !onboarding.isMeasuring(); }));
    onboarding.loadFolders();

    // Without home access the estimate gives no value, even after events have been processed.
    world.homeAccess = false;
    model->drives().refreshHomeAccess();
    onboarding.estimateMovable();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(onboarding.movableBytes());

    world.homeAccess = true;
    model->drives().refreshHomeAccess();
    onboarding.estimateMovable();
    onboarding.cancelEstimate();  // the page went away before the value came
    const int before = world.executor->userRuns;
    ASSERT_TRUE(pumpUntil([&] { return world.executor->userRuns == before; }));
    // A hundred rounds give a cancelled estimate time to deliver, so the check shows it never set
    // movableBytes.
    for (int i = 0; i < 100; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_FALSE(onboarding.movableBytes());

    // A new estimate that is not cancelled delivers a value, which is never negative.
    onboarding.estimateMovable();
    ASSERT_TRUE(pumpUntil([&] { return onboarding.movableBytes().has_value(); }));
    EXPECT_GE(*onboarding.movableBytes(), 0);
}

// The estimate's plan ages items by the model's clock: a file last used 40 days before
// the model's now counts, whatever the real date is.
TEST_F(OnboardingModelTest, TheEstimateAgesItemsByTheModelsClock) {
    makeDirs(world.home + "/Downloads");
    const std::string file = world.home + "/Downloads/old.bin";
    // 12 << 20 is 12,582,912 bytes, so the file alone reaches the size checked below.
    writeFile(file, std::string(12 << 20, 'x'));
    // The age is taken from the model's clock, 40 days before its now, and set as both the access
    // and the modification time.
    const double used = world.clock->now().adding(-40 * 86'400.0).secondsSince1970;
    const struct timespec times[2] = {{static_cast<time_t>(used), 0}, {static_cast<time_t>(used), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto model = make();
    model->drives().refreshHomeAccess();
    auto& onboarding = model->onboarding();
    onboarding.choose(DriveOption{volumeNamed("Fast", world.driveRoot), {}, {}, {}});
    ASSERT_TRUE(pumpUntil([&] { return !onboarding.isMeasuring(); }));
    onboarding.loadFolders();

    // The clock moves by the offset cumulatively: at 0 the file is 40 days old and counts; moving
    // back 20 days makes it 20 days old and it no longer counts.
    for (const auto& [offset, movable] : {std::pair{0.0, true}, std::pair{-20 * 86'400.0, false}}) {
        SCOPED_TRACE(offset);
        world.clock->advance(offset);
        onboarding.estimateMovable();
        ASSERT_TRUE(pumpUntil([&] { return onboarding.movableBytes().has_value(); }));
        // Movable means at least the file's size was counted.
        EXPECT_EQ(*onboarding.movableBytes() >= (12 << 20), movable) << *onboarding.movableBytes();
    }
}

TEST_F(OnboardingModelTest, ALoopMountedDriveIsChosenAndMeasured) {
    if (auto reason = mountSkipReason("mkfs.ext4")) GTEST_SKIP() << *reason;
    const std::string mountPoint = world.dir / "mnt";
    makeDirs(mountPoint);
    // Large enough to hold something beside the space always kept free (a sparse image).
    LoopVolume volume(world.dir / "drive.img", 2200, "mkfs.ext4 -q -F -L Loopy", "mount", mountPoint);
    if (!volume.mounted()) GTEST_SKIP() << "couldn't mount a loop volume: " << volume.error();

    // The live system with the real clock is kept, and only its benchmark and volume listing are
    // replaced.
    system = DriveOption::System::live(Clock::system());
    // A short speed test: the small volume could not hold the full one.
    system.benchmark = [](const std::string& root) {
        DriveBenchmark benchmark;
        benchmark.clock = Clock::system();
        // Equal minimum and maximum fix the test size at 8 << 20 bytes, written in 1 << 20 byte
        // chunks.
        benchmark.minBytes = benchmark.maxBytes = 8 << 20;
        benchmark.chunkSize = 1 << 20;
        benchmark.randomSamples = 8;
        return benchmark.run(root, nullptr);
    };
    // Only the loop mount point is read, so the listing holds at most that one volume.
    system.volumes = [&] {
        auto info = VolumeInfo::read(mountPoint);
        return info ? std::vector<VolumeInfo>{*info} : std::vector<VolumeInfo>{};
    };
    auto model = make();
    auto& onboarding = model->onboarding();
    onboarding.refreshDrives();
    ASSERT_TRUE(pumpUntil([&] { return !onboarding.drives().empty(); }));
    const DriveOption option = onboarding.drives()[0];
    EXPECT_EQ(option.id(), mountPoint);
    EXPECT_FALSE(option.existing);
    EXPECT_EQ(std::count(option.problems.begin(), option.problems.end(), DriveProblem::tooSmall()), 0);
    onboarding.choose(option);
    ASSERT_TRUE(pumpUntil([&] { return !onboarding.isMeasuring(); }));
    ASSERT_FALSE(onboarding.driveError()) << *onboarding.driveError();
    EXPECT_FALSE(std::filesystem::exists(mountPoint + "/Keldwick")) << "a drive tried keeps nothing";
    onboarding.confirmDrive();
    ASSERT_TRUE(pumpUntil([&] { return onboarding.drive().has_value(); }));
    // The marker read back from the disk equals the drive the guide holds.
    EXPECT_EQ(DriveMarker::read(mountPoint), onboarding.drive());
    // Marked, but nothing moved to it yet: not "used before" when listed again.
    onboarding.refreshDrives();
    ASSERT_TRUE(pumpUntil([&] { return !onboarding.drives().empty() && onboarding.drives()[0].existing; }));
    EXPECT_FALSE(onboarding.drives()[0].usedBefore);
    ASSERT_TRUE(onboarding.profile() && onboarding.profile()->benchmark);
    EXPECT_GT(onboarding.profile()->benchmark->sequentialWriteMBps, 0);
    // The root stays the mount point after marking and relisting.
    EXPECT_EQ(onboarding.driveRoot(), mountPoint);
}

}  // namespace
}  // namespace keldwick::test
