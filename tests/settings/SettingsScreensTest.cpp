/*
 * Checks the plain screen descriptions that the settings tabs draw from, with no widgets involved.
 * Each function takes the model state, plus positional UpdateFacts or the drive's pending work
 * where needed, and returns a struct of texts, flags and stepper ranges. Most tests start from
 * readyState and change one thing, so each expectation ties one field of the state to one part of
 * a screen. Table cases run under SCOPED_TRACE so a failure names its case. The last test pins the
 * rule that steppers widen their ranges to hold a stored value rather than clamp it.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>

#include "foundation/AndroidDevices.h"
#include "model/DriveOption.h"
#include "platform/POSIXFailure.h"
#include "settings/SettingsScreens.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

constexpr int64_t GB = 1'000'000'000;

// A finished setup with a chosen drive, whose name the keep-free footer uses; tests that need
// other texts reset the drive or change settings themselves.
ModelState readyState() {
    ModelState state;
    state.home = "/home/u";
    state.settings.onboardingComplete = true;
    state.settings.drive = Drive{"D1", "Archive"};
    return state;
}

TEST(GeneralScreenTest, SwitchesCaptionsAndUpdates) {
    ModelState state = readyState();
    state.settings.automaticRunsApproved = true;
    state.settings.isPaused = true;
    state.settings.notificationsEnabled = false;
    // readyState sets no threshold, so keepFreeBytes shows the default of 20 GB.
    GeneralScreen screen = generalScreen(state, {true, false, true, "1.4 (212)", true, true, ""});
    EXPECT_EQ(screen.keepFreeBytes, 20 * GB);
    EXPECT_EQ(screen.keepFreeFooter,
              "When your computer has less free space than this, Keldwick moves old files to Archive to make room.");
    EXPECT_FALSE(screen.askFirst);
    EXPECT_EQ(screen.askCaption,
              "Keldwick moves old files on its own when your computer gets low on space, and lets you know.");
    EXPECT_TRUE(screen.paused);
    EXPECT_FALSE(screen.notifications);
    // Configured but busy checking: the switch stays, the button waits.
    EXPECT_TRUE(screen.showsUpdateSwitches);
    EXPECT_TRUE(screen.checksAutomatically);
    EXPECT_FALSE(screen.updatesNotSetUp);
    EXPECT_FALSE(screen.checkForUpdatesEnabled);
    EXPECT_EQ(screen.versionText, "Keldwick 1.4 (212)");

    state.settings.automaticRunsApproved = false;
    // With no drive the footer falls back to a generic wording about "your drive", checked by
    // substring since the rest of the sentence is covered above.
    state.settings.drive.reset();
    // Facts that are false throughout mean updates aren't set up: the switches go and a
    // build-configuration message replaces them.
    screen = generalScreen(state, {false, true, false, "?", false, false, ""});
    EXPECT_TRUE(screen.askFirst);
    EXPECT_EQ(screen.askCaption, "Keldwick shows you the list of files and waits for your OK before moving anything.");
    EXPECT_NE(screen.keepFreeFooter.find("to your drive to make room."), std::string::npos);
    EXPECT_FALSE(screen.showsUpdateSwitches);
    EXPECT_EQ(screen.updatesNotSetUp, "Updates aren't set up in this build: add the feed URL and EdDSA public key "
                                      "to the build's settings (-DSUFeedURL and -DSUPublicEDKey).");
    EXPECT_FALSE(screen.checkForUpdatesEnabled);
}

TEST(GeneralScreenTest, InstallingUpdatesItselfOnlyWhereTheProgramCanReplaceItself) {
    const std::string why = "Keldwick can't replace itself here: /opt/k/lib/keldwick belongs to another user.";
    struct Case {
        const char* name;
        UpdateFacts facts;
        bool on, enabled;
        std::optional<std::string> note;
    };
    // Facts are positional: the fifth is the stored download choice, the sixth whether the program
    // can replace its own files, the seventh the reason when it can't. The switch is on only when
    // updates are set up, the stored choice is on and replacement is possible, and it is enabled
    // only when updates are set up and replacement is possible.
    const Case cases[] = {
        {"its own prefix, switched on", {true, true, true, "1.4", true, true, ""}, true, true, std::nullopt},
        {"its own prefix, switched off", {true, true, true, "1.4", false, true, ""}, false, true, std::nullopt},
        // A stored "on" from an earlier installation shows off where it can't act.
        {"another user's prefix", {true, true, true, "1.4", true, false, why}, false, false,
         why + " Installing an update opens its download page."},
        {"updates not set up", {false, false, false, "1.4", true, true, ""}, false, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const GeneralScreen screen = generalScreen(readyState(), c.facts);
        EXPECT_EQ(screen.downloadsAutomatically, c.on);
        EXPECT_EQ(screen.downloadSwitchEnabled, c.enabled);
        // A note exists only where replacement is impossible: the reason plus a sentence about the
        // download page. The not-set-up case has none.
        EXPECT_EQ(screen.downloadSwitchNote, c.note);
    }
}

TEST(FoldersScreenTest, FoldersPinsAndTheirTexts) {
    test::TempDir dir;
    const std::string home = dir / "home";
    test::makeDirs(home + "/Documents/Work");
    test::makeDirs(home + "/Pictures/Keep");
    test::writeFile(home + "/notes.txt", "x");
    ModelState state;
    state.home = home;
    // Three kinds of folder: home itself, one nested below home, and one that doesn't exist on
    // disk, so each row style is met once.
    state.settings.managedFolders = {home, home + "/Documents/Work", home + "/Gone"};
    state.settings.moveProjectsAndEmulators = true;
    // Pins likewise cover an existing folder, an existing file and a path that is gone.
    state.pins = {home + "/Pictures/Keep", home + "/notes.txt", home + "/deleted.iso"};

    FoldersScreen screen = foldersScreen(state, {});
    ASSERT_EQ(screen.folders.size(), 3u);
    // Home is titled by name rather than by path, yet its remove text uses its last path
    // component.
    EXPECT_EQ(screen.folders[0], (FolderRow{home, "Home folder", std::nullopt, "Stop looking in home"}));
    // A nested folder is titled by its path below home, its parts joined by a single
    // right-pointing angle quotation mark.
    EXPECT_EQ(screen.folders[1].title, "Documents \u203A Work");
    EXPECT_EQ(screen.folders[1].removeText, "Stop looking in Work");
    // A missing folder keeps its row but carries a problem text instead of being dropped.
    EXPECT_EQ(screen.folders[2].problem, "Keldwick leaves this folder alone: Folder not found.");
    EXPECT_FALSE(screen.noFolders);
    // Projects and emulator devices may move, but this computer has no emulator devices.
    EXPECT_EQ(screen.foldersFooter, "Keldwick only looks inside these folders.");

    ASSERT_EQ(screen.pins.size(), 3u);
    // A folder pin's place is its parent folder's name; a pin directly in home gets "Home folder"
    // instead.
    EXPECT_EQ(screen.pins[0],
              (PinRow{home + "/Pictures/Keep", "folder", "Keep", "Pictures", "Remove Keep from this list"}));
    // A file and a missing path both get the document symbol, since only an existing directory can
    // be shown as a folder.
    EXPECT_EQ(screen.pins[1].symbol, "doc");
    EXPECT_EQ(screen.pins[1].place, "Home folder");
    EXPECT_EQ(screen.pins[2].symbol, "doc");  // deleted
    EXPECT_FALSE(screen.noPins);

    // The footer mentions emulators only when the setting is on and the emulator devices folder
    // exists under home. Creating that folder brings the wording in, and clearing the setting
    // takes it out again.
    test::makeDirs(AndroidDevices::devicesFolder(home));
    EXPECT_EQ(foldersScreen(state, {}).foldersFooter,
              "Keldwick only looks inside these folders, and at your Android emulators.");
    state.settings.moveProjectsAndEmulators = false;
    EXPECT_EQ(foldersScreen(state, {}).foldersFooter, "Keldwick only looks inside these folders.");

    // Empty lists raise noFolders and noPins and leave no rows.
    state.settings.managedFolders.clear();
    state.pins.clear();
    screen = foldersScreen(state, {});
    EXPECT_TRUE(screen.noFolders);
    EXPECT_TRUE(screen.noPins);
    EXPECT_TRUE(screen.folders.empty());

    // neverMovedRows doesn't depend on state; only its length and both ends are pinned here.
    const auto& never = neverMovedRows();
    ASSERT_EQ(never.size(), 6u);
    EXPECT_EQ(never[0], (NeverMovedRow{"application", "Apps and their parts"}));
    EXPECT_EQ(never[5], (NeverMovedRow{"library", "Your hidden folders (apart from unused Android emulators), the "
                                                  "Trash and system folders"}));
}

TEST(DriveScreenTest, WhatTheTabShowsInEachState) {
    DriveProfile unmeasured;
    DriveProfile measured;
    // The benchmark's first two figures are the write and read speeds in MB/s, as the expected
    // details show: 480 is read and 420 is written.
    measured.benchmark = BenchmarkResult{420, 480, 0.2, 0.4, 512 << 20, Date{1'765'000'000}};
    VolumeInfo volume;
    volume.name = "Archive SSD";
    volume.availableBytes = 812 * GB;
    volume.kernelName = "sdb1";
    OffloadRecord moved;
    moved.phase = Phase::offloaded;
    moved.size = 3 * GB;
    // Records count toward a drive only through its ID, so the ID is copied from readyState's
    // drive.
    moved.driveID = readyState().settings.drive->id;
    // A second record of the same 3 GB, marked as a directory, so the summary must count one file
    // and one folder: 3 + 3 = 6.00 GB.
    OffloadRecord folder = moved;
    folder.isDirectory = true;

    struct Case {
        const char* name;
        std::function<void(ModelState&, DriveWork&)> setUp;
        std::function<void(const DriveScreen&)> check;
    };
    const Case cases[] = {
        {"no drive",
         [](ModelState& s, DriveWork&) { s.settings.drive.reset(); },
         [](const DriveScreen& d) {
             EXPECT_FALSE(d.hasDrive);
             EXPECT_FALSE(d.showsSpeed);
             EXPECT_TRUE(d.differentDriveEnabled);
             EXPECT_FALSE(d.checkSpeedEnabled);
         }},
        {"chosen but unplugged, never measured",
         [&](ModelState& s, DriveWork&) { s.settings.driveProfile = unmeasured; },
         [](const DriveScreen& d) {
             // Unplugged, the name comes from the stored drive and nothing is counted or measured
             // yet.
             EXPECT_EQ(d.driveName, "Archive");
             EXPECT_EQ(d.status, "Not plugged in");
             EXPECT_EQ(d.filesOnIt, "None yet");
             EXPECT_EQ(d.kind, "Not checked yet");
             EXPECT_FALSE(d.showsFolderButton);
             EXPECT_TRUE(d.showsSpeed);
             EXPECT_FALSE(d.checkedLabel);
             EXPECT_FALSE(d.checkSpeedEnabled);
         }},
        {"plugged in and measured",
         [&](ModelState& s, DriveWork&) {
             s.settings.driveProfile = measured;
             s.driveRoot = "/media/u/Archive";
             s.driveVolume = volume;
             s.records = {moved, folder};
         },
         [](const DriveScreen& d) {
             // Plugged in, the volume's own name replaces the stored one, and the status adds the
             // volume's free space.
             EXPECT_EQ(d.driveName, "Archive SSD");
             EXPECT_EQ(d.status, "Plugged in \u00B7 812 GB free");
             EXPECT_EQ(d.filesOnIt, "1 file and 1 folder \u00B7 6.00 GB");
             EXPECT_EQ(d.kind, "Fast SSD");
             EXPECT_TRUE(d.showsFolderButton);
             EXPECT_EQ(d.checkedLabel, "Checked Dec 6, 2025");
             EXPECT_EQ(d.speedDetails, "Reads about 480 MB/s, writes about 420 MB/s");
             EXPECT_TRUE(d.checkSpeedEnabled);
             EXPECT_TRUE(d.differentDriveEnabled);
         }},
        {"measured fast, but the engine takes no moves to it",
         [&](ModelState& s, DriveWork&) {
             s.settings.driveProfile = measured;
             s.driveRoot = "/media/u/BIGSTICK";
             s.driveVolume = volume;
             s.driveMoveRefusal = "Keldwick can't read back from this drive itself.";
         },
         [](const DriveScreen& d) {
             // A refusal hides the drive kind and puts the refusal in the summary, while the
             // measured speeds still show.
             EXPECT_FALSE(d.kind);
             EXPECT_EQ(d.summary, "Keldwick can't read back from this drive itself.");
             EXPECT_EQ(d.speedDetails, "Reads about 480 MB/s, writes about 420 MB/s");
         }},
        {"a check runs",
         [&](ModelState& s, DriveWork& w) {
             s.driveRoot = "/media/u/Archive";
             w.working = kCheckingSpeed;
         },
         [](const DriveScreen& d) {
             // While a check runs, neither changing the drive nor starting another check is
             // offered.
             EXPECT_EQ(d.working, kCheckingSpeed);
             EXPECT_FALSE(d.differentDriveEnabled);
             EXPECT_FALSE(d.checkSpeedEnabled);
         }},
        {"files move: no test file is written beside them",
         [&](ModelState& s, DriveWork& w) {
             s.driveRoot = "/media/u/Archive";
             s.activity = Activity::moving;
             w.error = "write failed";
         },
         [](const DriveScreen& d) {
             // During a move the speed check is disabled too, so that no test file is written next
             // to the files being moved; DriveWork's error is shown as given.
             EXPECT_EQ(d.error, "write failed");
             EXPECT_FALSE(d.differentDriveEnabled);
             EXPECT_FALSE(d.checkSpeedEnabled);
         }},
    };
    // Each case gets a fresh readyState and DriveWork, so nothing a setUp changes carries into the
    // next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ModelState state = readyState();
        DriveWork work;
        c.setUp(state, work);
        c.check(driveScreen(state, work));
    }
}

TEST(DriveScreenTest, ChooserMarksTheStoredDriveAndTexts) {
    DriveOption option;
    option.existing = Drive{"D1", "Old name"};
    // The stored drive is matched by ID alone, so the option's older name doesn't matter. With no
    // stored drive, or no existing drive on the option, nothing is marked.
    EXPECT_TRUE(chooserMarksChosen(option, Drive{"D1", "Archive"}));
    EXPECT_FALSE(chooserMarksChosen(option, Drive{"D2", "Archive"}));
    EXPECT_FALSE(chooserMarksChosen(option, std::nullopt));
    option.existing.reset();
    EXPECT_FALSE(chooserMarksChosen(option, Drive{"D1", "Archive"}));
    EXPECT_EQ(checkingDriveText("Archive"), "Checking Archive (about 10 seconds)\u2026");
}

// A choice that fails says why in the user's words, never a system call's.
TEST(DriveScreenTest, AFailedChoiceSaysWhyInTheUsersWords) {
    struct Case {
        std::exception_ptr error;
        std::string text;
    };
    // Each failure is a POSIXFailure naming the call and the path, so the test can check that
    // neither leaks into the text.
    const auto posix = [](int code) {
        return std::make_exception_ptr(POSIXFailure("mkdir", "/media/u/Second/Keldwick", code));
    };
    // Known error codes map to plain phrases, and an unlisted one such as EINVAL gets a general
    // phrase. Any other exception contributes its own message after the same prefix.
    const std::vector<Case> cases = {
        {posix(ENOENT), "Keldwick couldn't use Second: it isn't plugged in anymore."},
        {posix(EACCES), "Keldwick couldn't use Second: you aren't allowed to write on it. Its owner or the way it's "
                        "mounted keeps you out."},
        {posix(EROFS), "Keldwick couldn't use Second: it can only be read, not written to."},
        {posix(ENOSPC), "Keldwick couldn't use Second: there's no room left on it."},
        {posix(EINVAL), "Keldwick couldn't use Second: it couldn't be written to."},
        {std::make_exception_ptr(std::runtime_error("Second is too small.")),
         "Keldwick couldn't use Second: Second is too small."},
    };
    for (const Case& c : cases) {
        const std::string text = driveChoiceFailureText("Second", c.error);
        EXPECT_EQ(text, c.text);
        EXPECT_EQ(text.find("mkdir"), std::string::npos) << text;
        EXPECT_EQ(text.find("/media"), std::string::npos) << text;
    }
}

TEST(AdvancedScreenTest, StepperRangesHoldStoredValues) {
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> set;
        StepperState age, threshold, target;
    };
    // StepperState reads as value, least, most and step. The target's least is the threshold's
    // whole GB plus one: 20 gives 21, 12.5 truncated to 12 gives 13, and 500 gives 501. A stored
    // value outside the offered range widens that end to the value instead of being clamped: age 3
    // lowers the least to 3, threshold 650 raises the most to 650, and target 651 leaves a range
    // of just 651.
    const Case cases[] = {
        {"defaults", [](AppSettings&) {}, {30, 7, 365, 7}, {20, 5, 500, 5}, {30, 21, 600, 5}},
        {"a fraction of a gigabyte reads whole",
         [](AppSettings& s) {
             s.thresholdBytes = 12'500'000'000;
             s.targetBytes = 30 * GB;
         },
         {30, 7, 365, 7}, {12, 5, 500, 5}, {30, 13, 600, 5}},
        {"threshold at the top", [](AppSettings& s) { s.thresholdBytes = 500 * GB; s.targetBytes = 501 * GB; },
         {30, 7, 365, 7}, {500, 5, 500, 5}, {501, 501, 600, 5}},
        {"values set elsewhere below and above the ranges",
         [](AppSettings& s) {
             s.minimumAgeDays = 3;
             s.thresholdBytes = GB;
             s.targetBytes = 2 * GB;
         },
         {3, 3, 365, 7}, {1, 1, 500, 5}, {2, 2, 600, 5}},
        {"target range empty: only the stored value",
         [](AppSettings& s) {
             s.minimumAgeDays = 400;
             s.thresholdBytes = 650 * GB;
             s.targetBytes = 651 * GB;
         },
         {400, 7, 400, 7}, {650, 5, 650, 5}, {651, 651, 651, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AppSettings settings;
        c.set(settings);
        const AdvancedScreen screen = advancedScreen(settings);
        EXPECT_EQ(screen.age, c.age);
        EXPECT_EQ(screen.thresholdGB, c.threshold);
        EXPECT_EQ(screen.targetGB, c.target);
    }

    // A separate check of labels and of the interval list, using values the table doesn't cover.
    AppSettings settings;
    settings.thresholdBytes = 12'500'000'000;
    settings.checkIntervalMinutes = 1440;
    // A day count of 2 to the 40th power still gets thousands separators in the label.
    settings.minimumAgeDays = int64_t{1} << 40;
    AdvancedScreen screen = advancedScreen(settings);
    EXPECT_EQ(screen.thresholdLabel, "Start making room below **13 GB** free");
    EXPECT_EQ(screen.targetLabel, "Make room until there's **30 GB** free");
    EXPECT_EQ(screen.ageLabel, "Only move files unused for at least **1,099,511,627,776 days**");
    EXPECT_FALSE(screen.age.editable);  // shown by the label alone
    EXPECT_TRUE(screen.thresholdGB.editable);
    // The offered intervals run from 5 to 60 minutes. A stored interval not among them, here 1440,
    // is appended and selected, so index 5 points at it; with 30 stored, the list keeps its five
    // entries and the index is 3.
    EXPECT_EQ(screen.intervals, (std::vector<int64_t>{5, 10, 15, 30, 60, 1440}));
    EXPECT_EQ(screen.intervalIndex, 5);
    // intervalText adds thousands separators and uses the singular for one minute.
    EXPECT_EQ(intervalText(1440), "1,440 minutes");
    EXPECT_EQ(intervalText(1), "1 minute");
    settings.minimumAgeDays = 1;
    EXPECT_EQ(advancedScreen(settings).ageLabel, "Only move files unused for at least **1 day**");
    settings.checkIntervalMinutes = 30;
    EXPECT_EQ(advancedScreen(settings).intervalIndex, 3);
    EXPECT_EQ(advancedScreen(settings).intervals.size(), 5u);
}

}  // namespace
}  // namespace keldwick
