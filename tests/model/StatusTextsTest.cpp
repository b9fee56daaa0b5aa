/*
 * Checks the texts and figures the model derives from a ModelState for display. Each table row
 * starts from the fixture readyState, applies a change and compares statusText's headline, detail
 * and level, or trayMark's glyph mark, so each table's rows state the precedence under test: the
 * condition a row's name puts first wins. Further tests cover the record lists and their drive
 * filter, the offload gates, drive name, age and progress wording, locale-aware folder lists and
 * the fill fractions of the computer and drive bars.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <unicode/locid.h>

#include "ModelStateFixtures.h"
#include "model/StatusTexts.h"
#include "support/PlatformWords.h"

using namespace keldwick;
using keldwick::test::readyState;
using keldwick::test::record;

namespace {

// One status row: the expected level is 0 only in the plenty-of-room rows, 1 for work under way or
// a wait, and 2 in all others.
struct StatusCase {
    const char* name;
    std::function<void(ModelState&)> change;
    std::string headline;
    std::optional<std::string> detail;
    int level;
};

// 12.4 GB is below the fixture's keep-free level, which turns on the space texts; they render it
// as "12.4 GB free."
void lowOnSpace(ModelState& s) {
    s.computerFreeBytes = 12'400'000'000;
}

// The stall records the same free figure as lowOnSpace; the plenty-of-room rows show a stall is
// ignored while free space is at or above the keep-free level or unmeasured.
void stalled(ModelState& s, Stall kind) {
    lowOnSpace(s);
    s.stall = StallState{kind, Date{1000}, 12'400'000'000};
}

// An offloaded record, for rows whose text depends on whether anything was moved already.
OffloadRecord offloadedRecord() {
    OffloadRecord record;
    record.id = 1;
    record.originalPath = "/home/u/Downloads/a.iso";
    record.driveID = "6F1C2A5E-0000-4000-8000-000000000001";
    record.phase = Phase::offloaded;
    return record;
}

// A first-automatic preview counts as waiting for the user's OK; the row with a default
// PreviewState shows a manual preview does not.
void firstAutomaticPreview(ModelState& s) {
    s.preview = PreviewState{PreviewKind::firstAutomatic, false, false, false, std::nullopt};
}

// With no drive root, which text follows depends on the activity, refusals, mounting and records.
void away(ModelState& s) {
    s.driveRoot.reset();
}

}  // namespace

TEST(StatusTextsTest, StatusTableRowsAndPrecedence) {
    // Start of every space text built from lowOnSpace's 12.4 GB.
    const std::string free = "12.4 GB free.";
    const std::vector<StatusCase> cases = {
        {"setup beats everything",
         [](ModelState& s) {
             // Unfinished setup wins even over a journal problem and a running move.
             s.settings.onboardingComplete = false;
             s.journalProblem = "disk I/O error";
             s.activity = Activity::moving;
         },
         "Finish setting up Keldwick", "It only takes a minute.", 2},
        {"damaged settings set aside: said so until set up again",
         [](ModelState& s) {
             s.settings.onboardingComplete = false;
             // With settings set aside, the unfinished-setup text explains why setup is needed
             // again.
             s.settingsSetAside = true;
         },
         "Keldwick's settings were damaged",
         "They were set aside as settings.json.corrupt, so set up Keldwick again. The files it moved are still "
         "listed and safe.",
         2},
        {"journal problem beats a running move",
         [](ModelState& s) {
             // A journal problem outranks any activity, so a running move still shows the records
             // error.
             s.journalProblem = "disk I/O error";
             s.activity = Activity::moving;
         },
         "Keldwick can't open its records", "Quit Keldwick and open it again. Files on your drive are safe.", 2},
        {"test run with progress",
         [](ModelState& s) {
             s.activity = Activity::moving;
             s.settings.dryRunMode = true;
             // Progress carries the item name, its zero-based index and the total: index 1 of 3
             // reads "2 of 3".
             s.progress = EngineProgress{"Taxes", 1, 3, 0, 0};
         },
         "Test run\u2026", "2 of 3: Taxes", 1},
        {"moving without progress", [](ModelState& s) { s.activity = Activity::moving; },
         "Moving files to Archive\u2026", std::nullopt, 1},
        {"restoring",
         [](ModelState& s) {
             s.activity = Activity::restoring;
             s.progress = EngineProgress{"Taxes", 0, 1, 0, 0};
         },
         "Bringing files back to your computer\u2026", "Taxes", 1},
        {"a move whose drive went away says so at once",
         [](ModelState& s) {
             // When the drive goes away mid-move or mid-bring-back, the activity text gives way at
             // level 2 to the drive's absence and the fate of unmoved files.
             s.activity = Activity::moving;
             s.progress = EngineProgress{"Taxes", 0, 2, 0, 0};
             away(s);
         },
         "Archive isn't plugged in", "Keldwick is stopping the move. Files that didn't move yet stay on your computer.",
         2},
        {"a bring-back whose drive went away says so at once",
         [](ModelState& s) {
             s.activity = Activity::restoring;
             away(s);
         },
         "Archive isn't plugged in", "Keldwick is stopping. Files it didn't bring back yet stay safe on the drive.", 2},
        {"a test run needs no drive and keeps its text",
         [](ModelState& s) {
             s.activity = Activity::moving;
             s.settings.dryRunMode = true;
             // Unlike a real move, dry-run mode keeps "Test run…" at level 1 with no drive root.
             away(s);
         },
         "Test run\u2026", std::nullopt, 1},
        {"recovering", [](ModelState& s) { s.activity = Activity::recovering; }, "Checking your files\u2026",
         std::nullopt, 1},
        {"scanning beats the drive being away",
         [](ModelState& s) {
             // Scanning keeps its text with the drive away, unlike moving and restoring.
             s.activity = Activity::scanning;
             away(s);
         },
         "Looking for files you haven't used\u2026", std::nullopt, 1},
        {"clearing", [](ModelState& s) { s.activity = Activity::clearing; }, "Clearing caches\u2026", std::nullopt,
         1},
        {"a move waiting for the records beats the drive and the pause",
         [](ModelState& s) {
             // A pending journal wait outranks waking and the pause, but not a running activity,
             // as a later row shows.
             s.journalWait = Date{0};
             s.wakeState = DriveWakeState::waking;
             s.settings.isPaused = true;
         },
         "Waiting for Keldwick's records, which another program holds open\u2026",
         "The files you asked to move will move as soon as that program lets go of them.", 1},
        {"a move under way waits for the records",
         [](ModelState& s) {
             s.activity = Activity::moving;
             // The sixth progress field, true here, turns a running move's or bring-back's detail
             // into a wait that names the item in curly quotes.
             s.progress = EngineProgress{"film.bin", 0, 2, 0, 9, true};
         },
         "Waiting for Keldwick's records, which another program holds open\u2026",
         "\u201Cfilm.bin\u201D will move as soon as that program lets go of them.", 1},
        {"a bring-back under way waits for the records",
         [](ModelState& s) {
             s.activity = Activity::restoring;
             s.progress = EngineProgress{"film.bin", 0, 1, 0, 9, true};
         },
         "Waiting for Keldwick's records, which another program holds open\u2026",
         "\u201Cfilm.bin\u201D will come back as soon as that program lets go of them.", 1},
        {"running work beats a move waiting for the records",
         [](ModelState& s) {
             s.journalWait = Date{0};
             s.activity = Activity::recovering;
         },
         "Checking your files\u2026", std::nullopt, 1},
        {"waking beats mounting",
         [](ModelState& s) {
             s.wakeState = DriveWakeState::waking;
             away(s);
             // DriveMounting's flag true is the stuck case, as the next row shows; waking still
             // wins over it.
             s.driveMounting = DriveMounting{Date{0}, true};
         },
         "Waking up Archive\u2026", "Hard drives take a few seconds to start.", 1},
        {"mounting stuck",
         [](ModelState& s) {
             away(s);
             // With the flag true the mount counts as stuck: level 2 and instructions, instead of
             // the level 1 wait below.
             s.driveMounting = DriveMounting{Date{0}, true};
         },
         "This computer hasn't opened Archive",
         "It's plugged in, but it wasn't opened automatically or opening it failed. Click it in the file manager, "
         "or select it in the Disks utility and click Mount.",
         2},
        {"mounting",
         [](ModelState& s) {
             away(s);
             s.driveMounting = DriveMounting{Date{0}, false};
         },
         "Getting Archive ready\u2026",
         "It's plugged in but not opened yet. Hard drives can take a minute; to open it now, click it in the file "
         "manager.",
         1},
        // Volumes carrying the drive's marker that weren't taken are named, drive found or not.
        {"a volume refused as the drive",
         [](ModelState& s) {
             // The headline names the first refusal's path; for a notADisk refusal the third field
             // appears in brackets, and further refusals add "Other volumes hold it too."
             s.driveRefusals = {{"/tmp", DriveRefusal::Kind::notADisk, "tmpfs"},
                                {"/media/eve/Stick", DriveRefusal::Kind::anotherOwner, "Keldwick folder"}};
         },
         "Keldwick won't use the volume at /tmp",
         "It holds the marker of Archive. It isn't a disk drive (tmpfs). Keldwick uses only a drive plugged into "
         "this computer. Other volumes hold it too.",
         2},
        // The real reason and what to do, never "isn't plugged in" while it is mounted.
        {"the drive mounted with modes open to all",
         [](ModelState& s) {
             away(s);
             // The refusal outranks the drive being away: with driveRoot cleared, the headline
             // still names the refused volume.
             s.driveRefusals = {{"/media/ann/Stick", DriveRefusal::Kind::modesFromMount, "Keldwick folder"}};
         },
         "Keldwick won't use the volume at /media/ann/Stick",
         "It holds the marker of Archive. Every user of this computer can change it: mount it with \u201cumask=022\u201d, or "
         "format it as ext4.",
         2},
        {"the drive's folder of another account",
         [](ModelState& s) {
             away(s);
             s.driveRefusals = {{"/media/ann/Stick", DriveRefusal::Kind::anotherOwner, "Keldwick folder"}};
         },
         "Keldwick won't use the volume at /media/ann/Stick",
         "It holds the marker of Archive. Its Keldwick folder belongs to another account on this computer. If the "
         "drive is yours, make your account its owner, for example with \u201csudo chown -R $USER\u201d on its Keldwick "
         "folder.",
         2},
        // The drive's own sentence, both named, whichever refusal the locator listed first.
        {"two volumes with one marker",
         [](ModelState& s) {
             away(s);
             // Duplicate refusals that name each other take the headline even though a notADisk
             // refusal is listed first; the detail gives each volume's last path part.
             s.driveRefusals = {{"/run/x", DriveRefusal::Kind::notADisk, "tmpfs"},
                                {"/media/u/A", DriveRefusal::Kind::duplicate, "/media/u/B"},
                                {"/media/u/B", DriveRefusal::Kind::duplicate, "/media/u/A"}};
         },
         "Two drives claim to be Archive",
         "Two drives carry the same Keldwick id: \u201cA\u201d and \u201cB\u201d. Unplug the one that is a copy of the "
         "other: until then Keldwick uses neither, and the files on them wait.",
         2},
        {"away with nothing on it",
         [](ModelState& s) {
             away(s);
             // A restored record doesn't count, so the detail only asks for the drive to be
             // plugged in.
             s.records = {record("/home/u/a", Phase::restored)};
         },
         "Archive isn't plugged in", "Plug it in so Keldwick can free up space when your computer needs it.", 2},
        {"away with 3 files and 1 folder on it",
         [](ModelState& s) {
             away(s);
             // Of the five records only the offloaded ones count, three files and one folder, and
             // the drive's absence outranks the missing permission.
             s.canReadHome = false;
             s.records = {record("/home/u/a", Phase::offloaded), record("/home/u/b", Phase::offloaded),
                          record("/home/u/c", Phase::offloaded), record("/home/u/d", Phase::offloaded, true),
                          record("/home/u/e", Phase::returned)};
         },
         "Archive isn't plugged in", "3 files and 1 folder on it won't open until you plug it back in.", 2},
        {"no permission", [](ModelState& s) { s.canReadHome = false; }, "Keldwick needs your permission",
         "The system is keeping it from reaching your files.", 2},
        {"paused",
         [](ModelState& s) {
             s.settings.isPaused = true;
             // The pause outranks having no drive chosen.
             s.settings.drive.reset();
         },
         "Paused", "Keldwick won't move anything on its own.", 2},
        {"no drive chosen, none mounted",
         [](ModelState& s) {
             s.settings.drive.reset();
             away(s);
             // With no drive chosen the headline stands alone; the offloaded record is not
             // reported as unreachable.
             s.records = {record("/home/u/a", Phase::offloaded)};
         },
         "Choose a drive for Keldwick.", std::nullopt, 2},
        {"no folders",
         [](ModelState& s) {
             // Having no managed folders outranks the low-space texts.
             s.settings.managedFolders.clear();
             lowOnSpace(s);
         },
         "Choose folders for Keldwick", "Add at least one in Settings so it can free up space.", 2},
        {"drive full beats waiting for approval",
         [](ModelState& s) {
             // Among the space texts a full drive beats a pending first-automatic preview, which
             // beats a test-run stall; a nothing-to-move stall beats approval.
             stalled(s, Stall::driveFull);
             firstAutomaticPreview(s);
         },
         "Archive is full", free + " Keldwick can't move more files until there's room on it.", 2},
        {"waiting for approval beats a test-run stall",
         [](ModelState& s) {
             stalled(s, Stall::testRun);
             firstAutomaticPreview(s);
         },
         "Your computer is filling up", free + " Keldwick is waiting for your OK in the Free Up Space window.", 2},
        {"test-run stall", [](ModelState& s) { stalled(s, Stall::testRun); }, "Your computer is filling up",
         free + " Test mode is on, so Keldwick only noted what it would move.", 2},
        {"nothing-to-move stall beats approval",
         [](ModelState& s) {
             stalled(s, Stall::nothingToMove);
             s.settings.automaticRunsApproved = true;
             // With an offloaded record the nothing-to-move detail says everything movable has
             // gone; with none it blames recency, use or protection.
             s.records = {offloadedRecord()};
         },
         "Your computer is filling up", free + " Keldwick has already moved everything it can.", 2},
        {"nothing-to-move stall with nothing moved yet",
         [](ModelState& s) { stalled(s, Stall::nothingToMove); },
         "Your computer is filling up", free + " Nothing in your folders can move: it's recent, in use or protected.",
         2},
        {"approved, checking now",
         [](ModelState& s) {
             lowOnSpace(s);
             s.settings.automaticRunsApproved = true;
             // With approval the detail follows the schedule: isChecking promises a moment, a set
             // nextCheck the next check, and neither promises no time.
             s.isChecking = true;
             s.nextCheck = Date{1'000};
         },
         "Your computer is filling up", free + " Keldwick will free up space in a moment.", 2},
        {"approved, a check scheduled",
         [](ModelState& s) {
             lowOnSpace(s);
             s.settings.automaticRunsApproved = true;
             s.nextCheck = Date{1'000};
         },
         "Your computer is filling up", free + " Keldwick will look for files to move at its next check.", 2},
        {"approved, no check scheduled promises nothing",
         [](ModelState& s) {
             lowOnSpace(s);
             s.settings.automaticRunsApproved = true;
         },
         "Your computer is filling up", free + " Keldwick can free up space by moving old files to Archive.", 2},
        {"a manual preview does not count as waiting",
         [](ModelState& s) {
             lowOnSpace(s);
             s.preview = PreviewState{};
         },
         "Your computer is filling up", free + " Keldwick can free up space by moving old files to Archive.", 2},
        {"a keep-free level above the disk's size",
         [](ModelState& s) {
             // The keep-free level, 20 GB per the headline, exceeds the 2.90 GB disk and outranks
             // the stall; sizes read with two decimals here against one in "12.4 GB".
             s.computerTotalBytes = 2'900'000'000;
             s.computerFreeBytes = 1'200'000'000;
             s.stall = StallState{Stall::nothingToMove, Date{1000}, 1'200'000'000};
         },
         "Your computer can't keep 20 GB free", "It holds 2.90 GB in all. Choose a smaller amount in Settings.", 2},
        {"plenty of room despite a stall",
         [](ModelState& s) { s.stall = StallState{Stall::driveFull, Date{0}, 0}; }, "Plenty of room",
         "Keldwick is keeping an eye on your computer.", 0},
        {"exactly at the keep-free level", [](ModelState& s) { s.computerFreeBytes = s.settings.thresholdBytes; },
         "Plenty of room", "Keldwick is keeping an eye on your computer.", 0},
        {"free space not measured yet",
         [](ModelState& s) {
             s.computerFreeBytes.reset();
             s.stall = StallState{Stall::driveFull, Date{0}, 0};
         },
         "Plenty of room", "Keldwick is keeping an eye on your computer.", 0},
    };
    // Every row starts from a fresh readyState; the second check requires the texts to contain
    // nothing otherPlatformWords returns.
    for (const auto& c : cases) {
        ModelState state = readyState();
        c.change(state);
        EXPECT_EQ(statusText(state), (MenuStatus{c.headline, c.detail, c.level})) << c.name;
        EXPECT_THAT(test::otherPlatformWords(c.headline + " " + c.detail.value_or("")), ::testing::IsEmpty()) << c.name;
    }
}

// Rows give the tray mark's order: drive away beats overflow, which beats attention, and activity
// alone sets no mark.
TEST(StatusTextsTest, GlyphMarkOrder) {
    struct Case {
        const char* name;
        std::function<void(ModelState&)> change;
        TrayGlyph::Mark mark;
    };
    auto overfull = [](ModelState& s) { s.computerFreeBytes = 10'000'000'000; };  // fill 0.98 past the mark 0.96
    // A drive away with an offloaded record on it, the case that earns driveAway rather than
    // attention.
    auto awayWithItems = [](ModelState& s) {
        s.driveRoot.reset();
        s.records = {record("/home/u/a", Phase::offloaded)};
    };
    const std::vector<Case> cases = {
        {"all well", [](ModelState&) {}, TrayGlyph::Mark::none()},
        {"working is not attention", [](ModelState& s) { s.activity = Activity::scanning; },
         TrayGlyph::Mark::none()},
        {"drive away beats overflow",
         [&](ModelState& s) {
             overfull(s);
             awayWithItems(s);
         },
         TrayGlyph::Mark::driveAway()},
        {"overflow beats attention",
         [&](ModelState& s) {
             overfull(s);
             s.settings.isPaused = true;
         },
         TrayGlyph::Mark::overflow()},
        {"away with nothing on it is attention", [](ModelState& s) { s.driveRoot.reset(); },
         TrayGlyph::Mark::attention()},
        {"before setup only attention",
         [&](ModelState& s) {
             overfull(s);
             awayWithItems(s);
             // Before setup is finished the mark is attention, whatever else applies.
             s.settings.onboardingComplete = false;
         },
         TrayGlyph::Mark::attention()},
        {"free space unknown has no mark",
         [](ModelState& s) {
             s.computerFreeBytes.reset();
             s.activity = Activity::moving;
         },
         TrayGlyph::Mark::none()},
    };
    for (const auto& c : cases) {
        ModelState state = readyState();
        c.change(state);
        EXPECT_EQ(trayMark(state), c.mark) << c.name;
    }
}

// offloadedRecords keeps offloaded files and folders in order, pathsNeedingAttention takes the
// linkMissing and returned records, and offloadCopying is in neither.
TEST(StatusTextsTest, RecordListsAndGate) {
    ModelState state = readyState();
    state.records = {record("/a", Phase::offloaded, false, 5), record("/b", Phase::linkMissing),
                     record("/c", Phase::offloaded, true, std::numeric_limits<int64_t>::max()),
                     record("/d", Phase::returned), record("/e", Phase::offloadCopying)};
    auto paths = [](const std::vector<OffloadRecord>& records) {
        std::vector<std::string> out;
        for (const auto& r : records) out.push_back(r.originalPath);
        return out;
    };
    EXPECT_EQ(paths(offloadedRecords(state)), (std::vector<std::string>{"/a", "/c"}));
    EXPECT_EQ(pathsNeedingAttention(state), (std::vector<std::string>{"/b", "/d"}));
    // /a's 5 bytes plus /c's int64 maximum would overflow; the sum stops at the maximum.
    EXPECT_EQ(offloadedBytes(state), std::numeric_limits<int64_t>::max());  // saturates
    state.records.clear();
    EXPECT_EQ(offloadedBytes(state), 0);

    EXPECT_TRUE(canOffload(state));
    // A journal problem shuts both gates, canOffload and canMoveFiles.
    state.journalProblem = "unable to open database file";
    EXPECT_FALSE(canOffload(state));
    EXPECT_FALSE(canMoveFiles(state));
}

// Records whose drive ID differs from the chosen drive's are left out of the lists, totals and
// count text.
TEST(StatusTextsTest, TheFiguresCountOnlyTheChosenDrivesRecords) {
    ModelState state = readyState();
    state.records = {record("/old", Phase::offloaded, false, 6'000, "EARLIER"),
                     record("/old folder", Phase::offloaded, true, 600, "EARLIER"),
                     record("/new", Phase::offloaded, false, 5)};
    ASSERT_EQ(offloadedRecords(state).size(), 1u);
    EXPECT_EQ(offloadedRecords(state)[0].originalPath, "/new");
    EXPECT_EQ(offloadedBytes(state), 5);
    EXPECT_EQ(offloadedCountText(state), "1 file");
    state.records = {state.records[0], state.records[1]};  // only the earlier drive's
    EXPECT_FALSE(hasOffloaded(state));
    EXPECT_EQ(offloadedBytes(state), 0);
    // With no drive chosen, every drive's records count.
    state.settings.drive.reset();
    // "1 file and 1 folder" shows files and folders counted apart, each in the singular.
    EXPECT_TRUE(hasOffloaded(state));
    EXPECT_EQ(offloadedCountText(state), "1 file and 1 folder");
}

TEST(StatusTextsTest, DriveNameAgeAndProgress) {
    // driveDisplayName prefers the chosen drive's name, then the mounted volume's name, then "your
    // drive".
    ModelState state;
    EXPECT_EQ(driveDisplayName(state), "your drive");
    state.driveVolume = VolumeInfo{};
    state.driveVolume->name = "USB STICK";
    EXPECT_EQ(driveDisplayName(state), "USB STICK");
    state.settings.drive = Drive{"ID", "Archive"};
    EXPECT_EQ(driveDisplayName(state), "Archive");

    // 30 days reads as a month and multiples of 7 as weeks, with 7 as "a week"; others read as
    // days, singular for 1.
    const std::vector<std::pair<int64_t, std::string>> ages = {
        {30, "a month"}, {7, "a week"}, {14, "2 weeks"}, {28, "4 weeks"}, {10, "10 days"}, {1, "1 day"}, {2, "2 days"}};
    for (const auto& [days, text] : ages) {
        state.settings.minimumAgeDays = days;
        EXPECT_EQ(minimumAgeText(state), text) << days;
    }

    // No progress gives nullopt; a single item shows its name alone.
    EXPECT_EQ(progressText(state), std::nullopt);
    state.progress = EngineProgress{"Taxes", 0, 1, 0, 0};
    EXPECT_EQ(progressText(state), "Taxes");
    state.progress = EngineProgress{"Taxes", 1, 3, 0, 0};
    EXPECT_EQ(progressText(state), "2 of 3: Taxes");
}

// Joins the last path parts, ignoring a trailing slash, by the given locale's list rules: a serial
// comma in en_US, none in en_GB, "und" in de_DE; the names themselves stay untranslated.
TEST(StatusTextsTest, ManagedFolderNamesFollowTheLocale) {
    ModelState state;
    state.settings.managedFolders = {"/home/u/Desktop", "/home/u/Documents/", "/home/u/Downloads"};
    EXPECT_EQ(managedFolderNames(state, "en_US"), "Desktop, Documents, and Downloads");
    EXPECT_EQ(managedFolderNames(state, "en_GB"), "Desktop, Documents and Downloads");
    EXPECT_EQ(managedFolderNames(state, "de_DE"), "Desktop, Documents und Downloads");
    state.settings.managedFolders = {"/home/u/Desktop", "/home/u/Bilder"};
    EXPECT_EQ(managedFolderNames(state, "en_US"), "Desktop and Bilder");
    state.settings.managedFolders = {"/home/u/Desktop"};
    EXPECT_EQ(managedFolderNames(state, "en_US"), "Desktop");
    state.settings.managedFolders.clear();
    EXPECT_EQ(managedFolderNames(state, "en_US"), "");

    // Unasked, the interface's English whatever the user's locale.
    UErrorCode status = U_ZERO_ERROR;
    // The ICU default locale is process-wide, so it is saved and restored; an EXPECT failure
    // doesn't return early, so the restore still runs.
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    state.settings.managedFolders = {"/home/u/Desktop", "/home/u/Bilder"};
    EXPECT_EQ(managedFolderNames(state), "Desktop and Bilder");
    icu::Locale::setDefault(before, status);
}

TEST(StatusTextsTest, FillLevels) {
    // The keep-free mark is the settings' own (AppSettingsTest.KeepFreeArithmetic); the bar
    // carries it only where it has a fill.
    struct Case {
        // A missing keepFree means setup unfinished in computerLevel, so no mark.
        std::optional<int64_t> free, total, keepFree;
        FillLevel level;
    };
    // Fill is 1 - free/total and the mark 1 - keepFree/total, both clamped to 0..1: 250 of 1000
    // free fills 0.75, and a keep-free of 100 marks 0.9. A zero total or an unknown free or total
    // gives fill 0 and no mark; int64 min over max clamps to 1.
    const std::vector<Case> cases = {
        {250, 1000, std::nullopt, {0.75, std::nullopt}},
        {250, 1000, 100, {0.75, 0.9}},
        {2000, 1000, 5000, {0, 0}},  // more free than total, keep-free beyond total: clamped
        {-5, 1000, -100, {1, 1}},
        {250, 0, 100, {0, std::nullopt}},
        {std::nullopt, 1000, 100, {0, std::nullopt}},
        {250, std::nullopt, 100, {0, std::nullopt}},
        {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), std::nullopt, {1, std::nullopt}},
    };
    // The computer's bar, with the keep-free level as the settings' threshold after setup.
    auto computerLevel = [](std::optional<int64_t> free, std::optional<int64_t> total, std::optional<int64_t> keepFree) {
        ModelState state;
        state.computerFreeBytes = free;
        state.computerTotalBytes = total;
        // The mark appears only after setup, so setup counts as finished exactly when a keep-free
        // level is given.
        state.settings.onboardingComplete = keepFree.has_value();
        if (keepFree) state.settings.thresholdBytes = *keepFree;
        return computerFillLevel(state);
    };
    auto expectLevel = [](const FillLevel& actual, const FillLevel& expected, const std::string& name) {
        EXPECT_NEAR(actual.fill, expected.fill, 1e-12) << name;
        ASSERT_EQ(actual.mark.has_value(), expected.mark.has_value()) << name;
        if (expected.mark) {
            EXPECT_NEAR(*actual.mark, *expected.mark, 1e-12) << name;
        }
    };
    for (const auto& c : cases) {
        // -1 stands for an absent value in the failure label only.
        expectLevel(computerLevel(c.free, c.total, c.keepFree), c.level,
                    std::to_string(c.free.value_or(-1)) + "/" + std::to_string(c.total.value_or(-1)) + "/" +
                        std::to_string(c.keepFree.value_or(-1)));
    }

    ModelState state = readyState();
    // readyState's own figures give fill 0.8 and mark 0.96; clearing onboardingComplete removes
    // the mark but keeps the fill.
    expectLevel(computerFillLevel(state), {0.8, 0.96}, "after setup");
    state.settings.onboardingComplete = false;
    expectLevel(computerFillLevel(state), {0.8, std::nullopt}, "before setup");

    // driveFillFraction is nullopt without a volume, 0 for a zero total, and 1 - available/total
    // otherwise: 250 of 1000 gives 0.75.
    EXPECT_EQ(driveFillFraction(state), std::nullopt);
    state.driveVolume = VolumeInfo{};
    state.driveVolume->totalBytes = 0;
    EXPECT_EQ(driveFillFraction(state), 0.0);
    state.driveVolume->totalBytes = 1000;
    state.driveVolume->availableBytes = 250;
    EXPECT_EQ(driveFillFraction(state), 0.75);
}
