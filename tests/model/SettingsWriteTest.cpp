/*
 * Checks the settings write path. SettingsChanges builds each change as a callable on AppSettings,
 * applySettingsChange returns a changed copy of the old settings, and settingsFollowUps compares
 * old with new, plus a started flag, to say what must follow. The tables start every case from one
 * completed setup, so each expectation reflects that change alone. Further tests pin the edits
 * applySettingsChange makes beyond the change itself, the rules of single change builders, and how
 * setGigabytes turns a double into bytes at the limits of int64.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/SettingsWrite.h"

using namespace keldwick;

namespace {

// Baseline for every case: setup done, a drive with its volume UUID and two managed folders, so
// clearing or replacing any of them is a real change.
AppSettings completeSettings() {
    AppSettings s;
    s.onboardingComplete = true;
    s.drive = Drive{"ID-1", "Archive"};
    s.driveVolumeUUID = "ABCD-1234";
    s.managedFolders = {"/home/u/Downloads", "/home/u/Desktop"};
    return s;
}

}  // namespace

// Each row applies its change through applySettingsChange; the third field is the started flag.
// The last two rows show that an unstarted app and an unfinished setup both turn the reschedule
// into R::none while keeping the other flags.
TEST(SettingsWriteTest, FollowUpsOfEachChange) {
    using R = CheckReschedule;
    struct Case {
        const char* name;
        SettingsChange change;
        bool started;
        SettingsFollowUps expected;
        // Adjusts the old settings before the change, for rows that need a state the baseline
        // lacks, such as a prior ask-first choice, a pause or an unfinished setup; by default it
        // does nothing.
        std::function<void(AppSettings&)> before = [](AppSettings&) {};
    };
    // togglePaused(false) leaves isPaused true and togglePaused(true) leaves it false, so the
    // resume row pauses the old settings first. Removing a path that is not listed leaves the
    // settings equal, so nothing follows.
    const std::vector<Case> cases = {
        {"approve", SettingsChanges::approveAutomaticRuns(), true, {false, false, R::none}},
        {"approval ticked", SettingsChanges::toggleAutomaticRunsApproved(false), true, {false, false, R::none, false, true}},
        {"ask first, chosen again", SettingsChanges::toggleAutomaticRunsApproved(true), true, {false, false, R::none},
         [](AppSettings& s) { s.askFirstChoice = true; }},
        {"pause", SettingsChanges::togglePaused(false), true, {false, true, R::soon}},
        {"resume", SettingsChanges::togglePaused(true), true, {false, true, R::soon},
         [](AppSettings& s) { s.isPaused = true; }},
        {"keep-free level", SettingsChanges::setThresholdBytes(50'000'000'000), true, {false, true, R::soon}},
        {"target", SettingsChanges::setGigabytes(45.7, &AppSettings::targetBytes), true, {false, true, R::soon}},
        {"add a folder", SettingsChanges::appendManagedFolders({"/home/u/Music"}), true, {false, true, R::soon}},
        {"remove a folder not listed", SettingsChanges::removeManagedFolder("/home/u/Music"), true,
         {false, false, R::none}},
        {"volume uuid", SettingsChanges::setDriveVolumeUUID("EF01-2345"), true, {false, false, R::none}},
        {"another drive", [](AppSettings& s) { s.drive = Drive{"ID-2", "Backup"}; }, true, {true, true, R::soon, true}},
        {"drive renamed", [](AppSettings& s) { s.drive->name = "Old Archive"; }, true, {true, true, R::soon, true}},
        {"interval only", [](AppSettings& s) { s.checkIntervalMinutes = 30; }, true,
         {false, false, R::regularInterval}},
        {"notifications only", [](AppSettings& s) { s.notificationsEnabled = false; }, true,
         {false, false, R::none}},
        {"not started yet", SettingsChanges::togglePaused(false), false, {false, true, R::none}},
        {"during setup, another drive", [](AppSettings& s) { s.drive = Drive{"ID-2", "Backup"}; }, true,
         {true, true, R::none, true}, [](AppSettings& s) { s.onboardingComplete = false; }},
    };
    for (const auto& c : cases) {
        AppSettings old = completeSettings();
        c.before(old);
        AppSettings now = applySettingsChange(old, c.change);
        EXPECT_EQ(settingsFollowUps(old, now, c.started), c.expected) << c.name;
    }
}

// A change of any one setting alone starts what its kind calls for.
TEST(SettingsWriteTest, FollowUpsOfEachSettingAlone) {
    using R = CheckReschedule;
    struct Case {
        const char* name;
        SettingsChange change;
        SettingsFollowUps expected;
    };
    // The follow-ups most rows expect, the same as the pause, keep-free and folder rows of the
    // table above.
    const SettingsFollowUps decide{false, true, R::soon, false};
    // Rows with {} expect no follow-up at all. Only the drive row sets the first and fourth flags,
    // only the interval row asks for R::regularInterval, and turning onboardingComplete off gives
    // R::none.
    const std::vector<Case> cases = {
        {"onboardingComplete", [](AppSettings& s) { s.onboardingComplete = false; }, {false, true, R::none, false}},
        {"drive", [](AppSettings& s) { s.drive.reset(); }, {true, true, R::soon, true}},
        {"driveVolumeUUID", [](AppSettings& s) { s.driveVolumeUUID.reset(); }, {}},
        {"driveProfile", [](AppSettings& s) { s.driveProfile = DriveProfile{}; }, decide},
        {"managedFolders", [](AppSettings& s) { s.managedFolders.pop_back(); }, decide},
        {"thresholdBytes", [](AppSettings& s) { s.thresholdBytes = 10'000'000'000; }, decide},
        {"targetBytes", [](AppSettings& s) { s.targetBytes = 90'000'000'000; }, decide},
        {"minimumAgeDays", [](AppSettings& s) { s.minimumAgeDays = 3; }, decide},
        {"minimumItemMegabytes", [](AppSettings& s) { s.minimumItemMegabytes = 3; }, decide},
        {"moveRecentLightFiles", [](AppSettings& s) { s.moveRecentLightFiles = false; }, decide},
        {"moveProjectsAndSimulators", [](AppSettings& s) { s.moveProjectsAndEmulators = false; }, decide},
        {"clearCachesWhenLow", [](AppSettings& s) { s.clearCachesWhenLow = false; }, decide},
        {"isPaused", [](AppSettings& s) { s.isPaused = true; }, decide},
        {"dryRunMode", [](AppSettings& s) { s.dryRunMode = true; }, decide},
        {"automaticRunsApproved", [](AppSettings& s) { s.automaticRunsApproved = true; }, {}},
        {"checkIntervalMinutes", [](AppSettings& s) { s.checkIntervalMinutes = 11; }, {false, false, R::regularInterval}},
        {"notificationsEnabled", [](AppSettings& s) { s.notificationsEnabled = false; }, {}},
    };
    // Ties the table to the serialized settings: a setting added to toJson without a row here
    // makes the two counts differ.
    EXPECT_EQ(cases.size(), AppSettings().toJson().size() + 3);  // every setting
    for (const auto& c : cases) {
        // The change is applied directly, not through applySettingsChange, so no derived edit such
        // as dropping the volume UUID reaches settingsFollowUps.
        const AppSettings old = completeSettings();
        AppSettings now = old;
        c.change(now);
        EXPECT_EQ(settingsFollowUps(old, now, true), c.expected) << c.name;
        // Equal settings give the empty follow-ups, so each expectation above comes from the one
        // change.
        EXPECT_EQ(settingsFollowUps(old, old, true), SettingsFollowUps{}) << c.name;
    }
}

// Replacing or removing the drive drops driveVolumeUUID, while renaming the same drive keeps it.
TEST(SettingsWriteTest, ApplyingChanges) {
    AppSettings old = completeSettings();
    EXPECT_EQ(applySettingsChange(old, [](AppSettings& s) { s.drive = Drive{"ID-2", "Backup"}; }).driveVolumeUUID,
              std::nullopt);
    EXPECT_EQ(applySettingsChange(old, [](AppSettings& s) { s.drive.reset(); }).driveVolumeUUID, std::nullopt);
    EXPECT_EQ(applySettingsChange(old, [](AppSettings& s) { s.drive->name = "Renamed"; }).driveVolumeUUID,
              "ABCD-1234");

    // Pinned by example: a threshold of 0 ends as 1 GB with a 5 GB target, and a 20 GB threshold
    // gets a 30 GB target.
    AppSettings lowest = applySettingsChange(old, SettingsChanges::setThresholdBytes(0));
    EXPECT_EQ(lowest.thresholdBytes, 1'000'000'000);
    EXPECT_EQ(lowest.targetBytes, 5'000'000'000);
    AppSettings twenty = applySettingsChange(old, SettingsChanges::setThresholdBytes(20'000'000'000));
    EXPECT_EQ(twenty.targetBytes, 30'000'000'000);

    // removeManagedFolder drops every copy of the path, both "/a" entries here;
    // appendManagedFolders skips paths already listed or repeated in the batch and keeps
    // first-seen order.
    AppSettings folders = old;
    folders.managedFolders = {"/a", "/b", "/a"};
    SettingsChanges::removeManagedFolder("/a")(folders);
    EXPECT_EQ(folders.managedFolders, (std::vector<std::string>{"/b"}));
    SettingsChanges::appendManagedFolders({"/c", "/b", "/c", "/d"})(folders);
    EXPECT_EQ(folders.managedFolders, (std::vector<std::string>{"/b", "/c", "/d"}));

    // The toggles run in sequence on one copy, so each starts from the last result; the ask-first
    // choice is set to the opposite of the new approval.
    AppSettings toggles = old;
    SettingsChanges::togglePaused(false)(toggles);
    EXPECT_TRUE(toggles.isPaused);
    SettingsChanges::togglePaused(true)(toggles);
    EXPECT_FALSE(toggles.isPaused);
    SettingsChanges::toggleAutomaticRunsApproved(false)(toggles);
    EXPECT_TRUE(toggles.automaticRunsApproved);
    EXPECT_EQ(toggles.askFirstChoice, false);
    SettingsChanges::toggleAutomaticRunsApproved(true)(toggles);
    EXPECT_FALSE(toggles.automaticRunsApproved);
    EXPECT_EQ(toggles.askFirstChoice, true);

    // Approving from the preview records no choice the user never made, and replaces one
    // they made (the preview's switch started from it and they unticked it).
    AppSettings unchosen = old;
    SettingsChanges::approveAutomaticRuns()(unchosen);
    EXPECT_TRUE(unchosen.automaticRunsApproved);
    EXPECT_EQ(unchosen.askFirstChoice, std::nullopt);
    // askFirstChoice is true from the last toggle, so approving replaces it with false.
    SettingsChanges::approveAutomaticRuns()(toggles);
    EXPECT_TRUE(toggles.automaticRunsApproved);
    EXPECT_EQ(toggles.askFirstChoice, false);

    // One change writes drive, profile, folders, threshold and target on default settings.
    AppSettings finished;
    SettingsChanges::completeOnboarding(Drive{"ID-9", "New"}, DriveProfile{}, {"/home/u/Desktop"}, 10'000'000'000,
                                        15'000'000'000)(finished);
    EXPECT_TRUE(finished.onboardingComplete);
    EXPECT_EQ(finished.drive, (Drive{"ID-9", "New"}));
    EXPECT_EQ(finished.driveProfile, DriveProfile{});
    EXPECT_EQ(finished.managedFolders, (std::vector<std::string>{"/home/u/Desktop"}));
    EXPECT_EQ(finished.thresholdBytes, 10'000'000'000);
    EXPECT_EQ(finished.targetBytes, 15'000'000'000);
}

// setGigabytes drops the fraction toward zero and multiplies by 10^9: 25.9 gives 25,000,000,000
// and -1.5 gives -1,000,000,000. 9,223,372,036.5 saturates to the maximum although 9,223,372,036
// whole gigabytes would fit, so the range check counts the fraction; infinities saturate and NaN
// leaves the field as it was.
TEST(SettingsWriteTest, GigabytesAtTheirEdges) {
    constexpr int64_t max = std::numeric_limits<int64_t>::max();
    constexpr int64_t min = std::numeric_limits<int64_t>::min();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<std::pair<double, int64_t>> cases = {
        {25.9, 25'000'000'000}, {-1.5, -1'000'000'000}, {0.4, 0},   {9'223'372'035.0, 9'223'372'035'000'000'000},
        {9'223'372'036.5, max}, {1e300, max},                {inf, max}, {-inf, min},
        {std::nan(""), 77},  // not a number: no change
    };
    for (const auto& [gigabytes, bytes] : cases) {
        AppSettings s;
        s.targetBytes = 77;
        // The member pointer picks the field written; the next check confirms thresholdBytes keeps
        // its default.
        SettingsChanges::setGigabytes(gigabytes, &AppSettings::targetBytes)(s);
        EXPECT_EQ(s.targetBytes, bytes) << gigabytes;
        EXPECT_EQ(s.thresholdBytes, AppSettings{}.thresholdBytes);
    }
}
