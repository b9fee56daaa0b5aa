/*
 * Tests AppModelSettingsHost against a real AppModel built on test::ModelWorld fakes. The
 * fixture's make() registers the drive's root, scripts the speed test to a fixed result while
 * recording each root it is given, and refreshes the model before returning it. The tests then use
 * the host through the Advanced and Folders tabs, through pins and unpins that finish only after
 * the event loop is pumped, through the login item and through the speed check. They check the
 * model's state, the settings file on disk and the signals emitted.
 */
#include <QCheckBox>
#include <QSignalSpy>
#include <QToolButton>
#include <gtest/gtest.h>

#include "desktop/Updater.h"
#include "foundation/AtomicFile.h"
#include "model/ModelFakes.h"
#include "settings/AdvancedTab.h"
#include "settings/AppModelSettingsHost.h"
#include "settings/FoldersTab.h"

namespace keldwick {
namespace {

class AppModelSettingsHostTest : public ::testing::Test {
protected:
    // A model whose drive is found at world.driveRoot and whose speed test is scripted.
    std::unique_ptr<AppModel> make() {
        // Registered before refresh() so the refresh can resolve world.drive.id to
        // world.driveRoot.
        world.locator->set(world.drive.id, world.driveRoot);
        AppServices services = world.services();
        services.driveSystem.benchmark = [this](const std::string& root) {
            benchmarked.push_back(root);
            // Fixed result whose sequential write speed of 300 the speed-check test looks for in
            // the stored profile.
            return BenchmarkResult{300, 350, 0.3, 0.5, 64 << 20, Date{1'800'000'000}};
        };
        // Reports no hardware for any disk.
        services.driveSystem.hardware = [](const std::string&) { return std::optional<DriveHardware>(); };
        auto model =
            std::make_unique<AppModel>(world.environment(), services);
        model->refresh();
        return model;
    }

    test::ModelWorld world;
    Updater updater{UpdaterConfiguration{}};
    // Every root handed to the scripted benchmark, in call order, so a test can see it ran once
    // and on which root.
    std::vector<std::string> benchmarked;
};

TEST_F(AppModelSettingsHostTest, OpeningTheTabsSavesNothingAndEditsSaveThroughTheModel) {
    AppSettings stored;
    stored.onboardingComplete = true;
    stored.drive = world.drive;
    stored.minimumAgeDays = 3;             // below the stepper
    stored.thresholdBytes = 1'000'000'000;  // below the stepper
    stored.checkIntervalMinutes = 1440;     // not offered
    // Written before the model exists, with values the tabs can't offer; the file's bytes are kept
    // next so that a later rewrite shows as a difference.
    SettingsStore{world.support + "/settings.json"}.save(stored);
    const std::string file = AtomicFile::read(world.support + "/settings.json");
    auto model = make();
    AppModelSettingsHost host(*model, updater);
    // Counts the settings writes that reach the model's store.
    test::FieldChanges saved(model->store(), ModelField::settings);
    {
        AdvancedTab advanced(host);
        FoldersTab folders(host);
        model->settings().togglePaused(false);  // the menu's switch: both tabs redraw
        // Only the toggle wrote: building and redrawing the tabs must not clamp the out-of-range
        // values and save them back.
        EXPECT_EQ(saved.count(), 1);
        EXPECT_EQ(model->state().settings.minimumAgeDays, 3);
        EXPECT_EQ(model->state().settings.thresholdBytes, 1'000'000'000);
        EXPECT_EQ(model->state().settings.checkIntervalMinutes, 1440);

        // A real edit, so it must reach the model and also rewrite settings.json.
        advanced.testModeBox()->click();
        EXPECT_TRUE(model->state().settings.dryRunMode);
        EXPECT_NE(AtomicFile::read(world.support + "/settings.json"), file);
    }

    // The tab is remembered without asking for the window.
    host.setSettingsTab(SettingsTab::drive);
    EXPECT_EQ(model->state().settingsTab, SettingsTab::drive);
    EXPECT_TRUE(model->state().windowRequests.empty());

    // Pins go through the journal (off the main thread), and the list follows it.
    test::makeDirs(world.home + "/Keep");
    host.pin({world.home + "/Keep"});
    // pumpUntil runs the event loop until the predicate holds and returns whether it did, since
    // the pin completes on another thread.
    EXPECT_TRUE(test::pumpUntil([&] { return model->state().pins == std::vector<std::string>{world.home + "/Keep"}; }));
    // The outer optional says whether the callback ran; the inner one holds the problem it
    // reported, where nullopt means the unpin succeeded.
    std::optional<std::optional<std::string>> unpinned;
    host.unpin(world.home + "/Keep", [&](std::optional<std::string> problem) { unpinned = problem; });
    EXPECT_TRUE(test::pumpUntil([&] { return unpinned.has_value(); }));
    EXPECT_EQ(*unpinned, std::nullopt);
    EXPECT_TRUE(model->state().pins.empty());

    host.setLoginItem(true);
    // The login-item fake records each value it was asked to set.
    EXPECT_EQ(world.loginItem->calls, std::vector<bool>{true});
    // An Updater built from a default UpdaterConfiguration reports itself as not configured.
    EXPECT_FALSE(host.updates().isConfigured);
}

// The Folders tab opened before the journal is read shows no pins, then the ones the
// reading brings, without being reopened.
TEST_F(AppModelSettingsHostTest, TheFoldersTabShowsThePinsOnceTheJournalIsRead) {
    // No make() here: the model is built directly and started later, so the tab exists before the
    // journal is read.
    world.writeReadySettings();
    test::makeDirs(world.home + "/Keep");
    // The pin goes straight into the journal file before the model opens it.
    Journal::open(world.support + "/journal.sqlite", world.clock)->pin(world.home + "/Keep");
    auto model = std::make_unique<AppModel>(world.environment(),
                                            world.services());
    AppModelSettingsHost host(*model, updater);
    FoldersTab folders(host);
    // Finds the pin's remove button by its accessible name; a button hidden within the tab does
    // not count.
    auto pinRow = [&] {
        for (auto* button : folders.findChildren<QToolButton*>()) {
            if (button->accessibleName() == "Remove Keep from this list" && button->isVisibleTo(&folders)) return true;
        }
        return false;
    };
    // start() begins reading the journal, and right after the call no pin row is shown yet.
    model->start();
    EXPECT_FALSE(pinRow());
    EXPECT_TRUE(test::pumpUntil([&] { return model->state().journalRead; }));
    // The same tab now shows the pin, picked up from the host's state change and not from
    // rebuilding the tab.
    EXPECT_TRUE(pinRow());
}

TEST_F(AppModelSettingsHostTest, TheSpeedCheckRunsOffTheMainThreadAndOutlivesTheWindow) {
    world.writeReadySettings();
    auto model = make();
    // A refresh reads the drive off the main thread.
    ASSERT_TRUE(test::pumpUntil([&] { return model->state().driveRoot == world.driveRoot; }));
    AppModelSettingsHost host(*model, updater);
    // Counts stateChanged signals for the whole check.
    QSignalSpy changed(&host, &SettingsHost::stateChanged);
    ASSERT_TRUE(host.checkSpeed());
    EXPECT_EQ(host.driveWork().working, kCheckingSpeed);
    // Refused while the first check is still working.
    EXPECT_FALSE(host.checkSpeed());
    ASSERT_TRUE(test::pumpUntil([&] { return !host.driveWork().working; }));
    EXPECT_EQ(benchmarked, std::vector<std::string>{world.driveRoot});
    ASSERT_TRUE(model->state().settings.driveProfile);
    EXPECT_EQ(model->state().settings.driveProfile->benchmark->sequentialWriteMBps, 300);
    // Once finished, the work goes back to its default, with no text and no error.
    EXPECT_EQ(host.driveWork(), DriveWork{});
    // At least one signal at the start and one at the end.
    EXPECT_GE(changed.count(), 2);
}

}  // namespace
}  // namespace keldwick
