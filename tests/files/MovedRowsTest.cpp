/*
 * Tests the helpers behind the moved-files window: search and ordering of rows, status labels,
 * problem-bar text, footer status and banners, empty states, row menus, open/reveal paths, bottom
 * buttons, and the bring-everything-back and delete confirmations. Small builders set up the
 * inputs. They make records, a state whose chosen drive D1 is named Vault and mounted at
 * /media/u/Vault, and callbacks for drive status and path existence. Each test passes these to the
 * helpers and compares the text, flags and id order they return. Every test builds its own
 * ModelState, so none depends on another.
 */
#include <gtest/gtest.h>

#include "files/MovedRows.h"
#include "foundation/EngineError.h"
#include "model/OtherDrives.h"
#include "model/RestoreOutcome.h"
#include "model/StatusTexts.h"

namespace keldwick {
namespace {

// Every record starts on drive "D1", 1000 bytes, not a folder and with no error. Tests that need
// another drive or a relative path on the drive set those fields afterwards.
OffloadRecord record(int64_t id, const std::string& path, Phase phase, int64_t size = 1000, bool folder = false,
                     std::optional<std::string> error = std::nullopt) {
    OffloadRecord r;
    r.id = id;
    r.originalPath = path;
    r.driveID = "D1";
    r.phase = phase;
    r.size = size;
    r.isDirectory = folder;
    // The error optional is taken by value, so it can be moved into the record.
    r.error = std::move(error);
    return r;
}

// The chosen drive and driveRoot are both set, so the chosen drive counts as mounted. Tests reset
// driveRoot to make it away, and reset settings.drive to have no drive chosen at all.
ModelState mounted(std::vector<OffloadRecord> records) {
    ModelState state;
    // The optional must hold a Drive before the next two lines use ->, which is undefined on an
    // empty optional.
    state.settings.drive = Drive{};
    state.settings.drive->id = "D1";
    state.settings.drive->name = "Vault";
    state.driveRoot = "/media/u/Vault";
    state.records = std::move(records);
    return state;
}

// Gives the same status for every record, whatever it is. The mount path is filled in only when on
// is true, so "on" and "has a path" always agree.
DriveStatusOf connected(bool on) {
    return [on](const OffloadRecord&) {
        return DriveStatus{"Vault", on, std::nullopt, on ? std::optional<std::string>("/media/u/Vault") : std::nullopt};
    };
}
// Captures the set by value, so the lambda stays valid after the caller's set is gone. It answers
// true only for listed paths, which lets a test choose which original paths look occupied without
// touching the disk.
ExistsAt existing(std::set<std::string> paths) {
    return [paths](const std::string& p) { return paths.count(p) > 0; };
}

// Reducing rows to ids lets one EXPECT_EQ check both which records were kept and their order.
std::vector<int64_t> ids(const std::vector<OffloadRecord>& records) {
    std::vector<int64_t> out;
    for (const auto& r : records) out.push_back(r.id);
    return out;
}

// With an empty search the expected order is 3, 4, 1, 2, 5, 6. The restoreCopying and linkMissing
// records come first, and the offloaded ones keep their input order after them.
TEST(MovedListTest, SearchesPathAndNameAndPutsUnfinishedFirst) {
    const std::vector<OffloadRecord> records = {
        record(1, "/home/u/docs/report.pdf", Phase::offloaded), record(2, "/home/u/Music/song.mp3", Phase::offloaded),
        record(3, "/home/u/old.iso", Phase::restoreCopying), record(4, "/home/u/Docs/x ", Phase::linkMissing),
        record(5, "/home/u/\u00C4pfel/\u212Aelvin.txt", Phase::offloaded),  // a Kelvin sign, which folds to "k"
        record(6, "/home/u/.android/avd/Pixel_7.avd", Phase::offloaded)};      // shown as "Pixel 7 emulator"
    struct Case {
        std::string search;
        std::vector<int64_t> expected;
    };
    // "DOCS" matches record 1 through its /docs/ folder and record 4 through /Docs/, and 4 still
    // leads because of its phase. "x " with its trailing space matches only record 4, whose path
    // ends that way. The last case matches only the name shown for the .avd folder, not its path.
    for (const Case& c : std::vector<Case>{{"", {3, 4, 1, 2, 5, 6}},
                                           {"DOCS", {4, 1}},        // the folder part of the path counts
                                           {"SONG", {2}},           // case ignored
                                           {"x ", {4}},             // not trimmed
                                           {"nothing", {}},
                                           {"\u00E4PFEL", {5}},    // case ignored beyond ASCII
                                           {"kelvin", {5}},
                                           {"7 EMULATOR", {6}}}) {  // the name shown counts
        // Streaming the search text names the failing case in the gtest output.
        EXPECT_EQ(ids(listedRecords(records, c.search)), c.expected) << c.search;
        // The list's own phases give the same rows as the records.
        EXPECT_EQ(listedRows(RecordList(records), c.search), listedRows(records, c.search)) << c.search;
    }
}

// The test loops over allPhases and both connection states. Any phase not listed here falls to the
// default branch, so it must read as in-flight work.
TEST(MovedListTest, StatusLabelForEveryPhase) {
    for (Phase phase : allPhases) {
        for (bool on : {true, false}) {
            const StatusLabel label = statusLabel(phase, "your other drive", on);
            switch (phase) {
                case Phase::linkMissing:
                    EXPECT_EQ(label.title, "Shortcut removed");
                    EXPECT_EQ(label.tint, Tint::orange);
                    break;
                case Phase::returned:
                    EXPECT_EQ(label.title, "Extra copy on drive");
                    EXPECT_EQ(label.symbol, "info-filled");
                    break;
                case Phase::offloaded:
                    // Only the offloaded phase changes its title and help with the connection
                    // flag; the drive name passed in is spliced into both.
                    EXPECT_EQ(label.title, on ? "On your other drive" : "Drive not plugged in");
                    EXPECT_EQ(label.help, on ? "Opens from its shortcut on your computer."
                                             : "Plug in your other drive to open this file.");
                    break;
                case Phase::restored:
                case Phase::abandoned:
                case Phase::superseded:
                    // History is never shown as work under way.
                    EXPECT_NE(label.symbol, "hourglass");
                    EXPECT_FALSE(label.title.empty());
                    break;
                // The default branch covers every remaining phase, all expected to show the same
                // in-progress title and hourglass symbol.
                default:
                    EXPECT_EQ(label.title, "Finishing up\u2026");
                    EXPECT_EQ(label.symbol, "hourglass");
            }
        }
    }
    // An empty drive name is spliced in as it is: the title becomes "On " with nothing after it.
    EXPECT_EQ(statusLabel(Phase::offloaded, "", true).title, "On ");
}

// A problem is reported only when the selection picks out exactly one record that has one.
// Offloaded and abandoned records have none, and ids absent from the records (99) are ignored, so
// {2, 99} still counts as one.
TEST(MovedListTest, ProblemBarNeedsExactlyOneSelectedProblem) {
    const std::vector<OffloadRecord> records = {
        record(1, "/home/u/a.txt", Phase::offloaded), record(2, "/home/u/b.txt", Phase::linkMissing),
        record(3, "/home/u/c.txt", Phase::returned, 1, false, "Kept aside"),
        record(4, "/home/u/d.txt", Phase::offloadSwapping, 1, false, "ignored"),
        record(5, "/home/u/Tilecraft", Phase::restoreCopying, 1, true),
        record(6, "/home/u/e.txt", Phase::abandoned)};
    struct Case {
        std::set<int64_t> selection;
        std::optional<std::string> text;
    };
    // Record 3's stored error becomes the bar text as it is. Record 4's stored error is not used:
    // its interrupted move gets the fixed wording. Record 5 is a folder cut short while being
    // brought back, so its text says "Bringing back".
    for (const Case& c : std::vector<Case>{
             {{}, std::nullopt},
             {{1}, std::nullopt},
             {{6}, std::nullopt},  // history has nothing to explain
             {{2, 3}, std::nullopt},
             {{2, 99}, "The shortcut to \u201Cb.txt\u201D was deleted or moved, but the file is still safe on Vault."},
             {{3}, "Kept aside"},
             {{4}, "Moving \u201Cd.txt\u201D was interrupted. Keldwick will finish or undo it automatically. Nothing "
                   "will be lost."},
             // A bring-back cut short is never called a move.
             {{5}, "Bringing back \u201CTilecraft\u201D was interrupted. Keldwick will finish or undo it automatically. "
                   "Nothing will be lost."}}) {
        auto chosen = problemRecord(records, c.selection);
        std::optional<std::string> text;
        // Dereferencing here assumes problemOf yields a value for any record that problemRecord
        // chose.
        if (chosen) text = problemOf(*chosen, "Vault")->text;
        EXPECT_EQ(text, c.text);
    }
}

// The checks run from the plain summary through progress, a files problem, an away drive and a
// refused mount to empty records. Each one changes a single field of the same state, so the step
// that wins can be seen.
TEST(MovedListTest, BottomStatusFirstCaseWins) {
    ModelState state = mounted({record(1, "/home/u/a", Phase::offloaded, 2000), record(2, "/home/u/b", Phase::offloaded,
                                                                                       3000, true)});
    // 2000 + 3000 = 5000 bytes prints as "5.00 KB", so sizes use 1000-byte units with three
    // significant digits.
    EXPECT_EQ(bottomStatus(state).text, "1 file and 1 folder \u00B7 5.00 KB on Vault");
    state.activity = Activity::restoring;  // no progress yet: still the summary
    EXPECT_EQ(bottomStatus(state).kind, BottomStatus::Kind::text);
    // Once progress exists during restoring, the footer switches to a progress line that names the
    // item.
    state.progress = EngineProgress{};
    state.progress->itemName = "a";
    state.progress->itemBytesDone = 5;
    EXPECT_EQ(bottomStatus(state), (BottomStatus{BottomStatus::Kind::progress, "Bringing back a\u2026", 5, 1}));
    // Progress is left set here, yet with activity idle the files problem is what shows.
    state.activity = Activity::idle;
    state.filesProblem = "Try again once it's done with what it's doing.";
    EXPECT_EQ(bottomStatus(state).kind, BottomStatus::Kind::problem);
    state.filesProblem.reset();
    // With no driveRoot the drive is away. Offloaded records still need it, so the footer asks for
    // it and the banner appears.
    state.driveRoot.reset();
    EXPECT_EQ(bottomStatus(state).text, "Plug in Vault to bring files back.");
    EXPECT_TRUE(driveAwayBanner(state));
    // Mounted but refused: the reason, not a missing drive.
    state.driveRefusals = {{"/media/u/Vault", DriveRefusal::Kind::modesFromMount, "Keldwick folder"}};
    EXPECT_EQ(bottomStatus(state).text, "Keldwick won't use the volume at /media/u/Vault.");
    EXPECT_EQ(driveAwayBanner(state), "Keldwick won't use the volume at /media/u/Vault. Every user of this computer "
                                      "can change it: mount it with \u201cumask=022\u201d, or format it as ext4.");
    state.driveRefusals.clear();
    // A returned record does not need the drive, so an away drive still gets the ordinary summary.
    // Its 1000 bytes print as "1.00 KB".
    state.records = {record(3, "/home/u/c", Phase::returned)};  // away, but nothing offloaded
    EXPECT_EQ(bottomStatus(state).text, "1 file \u00B7 1.00 KB on Vault");
    state.records = {};
    EXPECT_EQ(bottomStatus(state).text, "Nothing on Vault right now");
    EXPECT_FALSE(driveAwayBanner(state));
    // With no drive chosen, no banner shows even while an offloaded record exists.
    state.settings.drive.reset();
    state.records = {record(1, "/home/u/a", Phase::offloaded)};
    EXPECT_FALSE(driveAwayBanner(state));  // no drive chosen
}

// The second argument is the number of rows shown: any nonzero count gives no empty state (182). A
// journal problem withdraws the free-up-space offer. Once files have been brought back, an empty
// list gets the "Everything is back" title even under a search.
TEST(MovedListTest, EmptyStates) {
    ModelState state = mounted({});
    EXPECT_EQ(movedEmptyState(state, 0, "")->title, "No files on your drive yet");
    EXPECT_TRUE(movedEmptyState(state, 0, "")->offersFreeUpSpace);
    state.journalProblem = "broken";
    EXPECT_FALSE(movedEmptyState(state, 0, "")->offersFreeUpSpace);
    state.hasBroughtFilesBack = true;
    EXPECT_EQ(movedEmptyState(state, 0, "x")->title, "Everything is back on your computer");
    state.records = {record(1, "/home/u/a", Phase::offloaded)};
    EXPECT_TRUE(movedEmptyState(state, 0, "zz")->isSearch);
    EXPECT_FALSE(movedEmptyState(state, 1, ""));
}

// Divider entries are dropped. With enabledOnly, disabled entries are dropped too, so one menu can
// be checked for what is shown and what is usable.
std::vector<std::string> titles(const std::vector<MenuEntry>& menu, bool enabledOnly = false) {
    std::vector<std::string> out;
    for (const auto& e : menu)
        if (e.action != MovedAction::divider && (!enabledOnly || e.enabled)) out.push_back(e.title);
    return out;
}

// Each case pairs a selection, a state and callbacks with the menu titles shown and enabled. The
// expectations: a returned file offers bring-back entries but disables them. "Bring Back as a
// Copy" appears only when the original path is occupied or the record is returned. With two
// records chosen, neither the copy nor the delete entry appears.
TEST(MovedActionsTest, RowMenuMatrix) {
    const auto returned = record(1, "/home/u/r", Phase::returned);
    const auto missing = record(2, "/home/u/m", Phase::linkMissing);
    const auto offloaded = record(3, "/home/u/o", Phase::offloaded);
    ModelState busy = mounted({});
    // A move in progress disables both bring-back entries, while Open and the show entries stay
    // usable.
    busy.activity = Activity::moving;
    ModelState away = mounted({});
    // An away drive: the "unplugged" case also passes connected(false), so the state and the
    // callback agree.
    away.driveRoot.reset();
    struct Case {
        const char* name;
        std::vector<OffloadRecord> chosen;
        ModelState state;
        bool on;
        std::set<std::string> present;
        std::vector<std::string> shown, enabled;
    };
    const std::vector<Case> cases = {
        {"returned", {returned}, mounted({}), true, {},
         {"Bring Back", "Bring Back and Always Keep on This Computer", "Bring Back as a Copy", "Show in Folder",
          "Show on Vault", "Delete Copy from Vault\u2026"},
         {"Bring Back as a Copy", "Show in Folder", "Show on Vault", "Delete Copy from Vault\u2026"}},
        {"missing, nothing there", {missing}, mounted({}), true, {},
         {"Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder", "Show on Vault",
          "Delete from Vault\u2026"},
         {"Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder", "Show on Vault",
          "Delete from Vault\u2026"}},
        {"missing, a new file there", {missing}, mounted({}), true, {"/home/u/m"},
         {"Bring Back", "Bring Back and Always Keep on This Computer", "Bring Back as a Copy", "Show in Folder",
          "Show on Vault", "Delete from Vault\u2026"},
         {"Bring Back", "Bring Back and Always Keep on This Computer", "Bring Back as a Copy", "Show in Folder",
          "Show on Vault", "Delete from Vault\u2026"}},
        {"two chosen", {returned, missing}, mounted({}), true, {"/home/u/m"},
         {"Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder", "Show on Vault"},
         {"Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder", "Show on Vault"}},
        {"unplugged", {offloaded}, away, false, {},
         {"Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder"},
         {"Show in Folder"}},
        {"busy", {offloaded}, busy, true, {},
         {"Open", "Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder", "Show on Vault"},
         {"Open", "Show in Folder", "Show on Vault"}},
    };
    for (const auto& c : cases) {
        // The drive-status and existence callbacks are built per case, so the same records give
        // different menus.
        const auto menu = movedRowMenu(c.chosen, c.state, connected(c.on), existing(c.present));
        EXPECT_EQ(titles(menu), c.shown) << c.name;
        EXPECT_EQ(titles(menu, true), c.enabled) << c.name;
    }
}

// Each action of a record follows the drive its copy is on, not the drive chosen now.
TEST(MovedActionsTest, ActionsFollowTheRecordsOwnDrive) {
    // Each case fixes the record's drive and phase, whether the chosen drive is mounted, and
    // whether the other drive D2 is plugged in. It lists the expected menu, open paths, on-drive
    // paths and problem-button state.
    struct Case {
        const char* name;
        Phase phase;
        std::string driveID;
        bool chosenMounted, otherPlugged;
        std::vector<std::string> shown, enabled;
        bool opens;
        std::vector<std::string> onDrive;
        bool problemButtonsEnabled;
    };
    // D2 is named "Old". A record on D2 is shown and opened through Old's mount even when the
    // chosen drive is away. Its on-drive path is that mount joined with driveRelativePath, for
    // example /media/u/Old + /Keldwick/a. When D2 is unplugged, only Show in Folder stays enabled.
    const std::vector<Case> cases = {
        {"on the chosen drive", Phase::offloaded, "D1", true, false,
         {"Open", "Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder", "Show on Vault"},
         {"Open", "Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder", "Show on Vault"},
         true, {"/media/u/Vault/Keldwick/a"}, true},
        {"on another drive, plugged in", Phase::offloaded, "D2", true, true,
         {"Open", "Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder", "Show on Old"},
         {"Open", "Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder", "Show on Old"}, true,
         {"/media/u/Old/Keldwick/a"}, true},
        {"on another drive, plugged in, the chosen one away", Phase::offloaded, "D2", false, true,
         {"Open", "Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder", "Show on Old"},
         {"Open", "Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder", "Show on Old"}, true,
         {"/media/u/Old/Keldwick/a"}, true},
        {"on another drive, unplugged", Phase::offloaded, "D2", true, false,
         {"Bring Back", "Bring Back and Always Keep on This Computer", "Show in Folder"}, {"Show in Folder"}, false,
         {}, false},
        {"an extra copy on another drive, unplugged", Phase::returned, "D2", true, false,
         {"Bring Back", "Bring Back and Always Keep on This Computer", "Bring Back as a Copy", "Show in Folder",
          "Delete Copy from Old\u2026"},
         {"Show in Folder"}, false, {}, false},
        {"an extra copy on another drive, plugged in", Phase::returned, "D2", true, true,
         {"Bring Back", "Bring Back and Always Keep on This Computer", "Bring Back as a Copy", "Show in Folder",
          "Show on Old", "Delete Copy from Old\u2026"},
         {"Bring Back as a Copy", "Show in Folder", "Show on Old", "Delete Copy from Old\u2026"}, false,
         {"/media/u/Old/Keldwick/a"}, true},
    };
    for (const Case& c : cases) {
        OffloadRecord r = record(1, "/home/u/a", c.phase);
        r.driveID = c.driveID;
        r.driveRelativePath = "Keldwick/a";
        ModelState state = mounted({r});
        if (!c.chosenMounted) state.driveRoot.reset();
        // otherDrives is keyed by drive id. D2's mount path is present only when it is plugged in.
        state.otherDrives["D2"] =
            DriveStatus{"Old", c.otherPlugged, std::nullopt,
                        c.otherPlugged ? std::optional<std::string>("/media/u/Old") : std::nullopt};
        // The lambda captures state by reference, so driveStatus sees this iteration's otherDrives
        // and driveRoot.
        const DriveStatusOf status = [&](const OffloadRecord& x) { return driveStatus(state, x); };
        const auto menu = movedRowMenu({r}, state, status, existing({}));
        EXPECT_EQ(titles(menu), c.shown) << c.name;
        EXPECT_EQ(titles(menu, true), c.enabled) << c.name;
        EXPECT_EQ(pathsToOpen({r}, state), c.opens ? std::vector<std::string>{"/home/u/a"} : std::vector<std::string>{})
            << c.name;
        EXPECT_EQ(pathsOnDrive({r}, state), c.onDrive) << c.name;
        // Problem buttons and delete wording are checked only for returned records; the offloaded
        // cases have no problem to act on.
        if (c.phase != Phase::offloaded) {
            EXPECT_EQ(problemButtons(r, state, existing({})).enabled, c.problemButtonsEnabled) << c.name;
            // The question and the bar name the drive the copy is on, the one it is deleted from.
            const std::string drive = c.driveID == "D1" ? "Vault" : "Old";
            EXPECT_EQ(deleteConfirmation(r, state).title, "Delete the copy of \u201Ca\u201D from " + drive + "?")
                << c.name;
            // problemOf takes the name of the record's own drive, so its text must say the copy is
            // still on that drive.
            EXPECT_NE(problemOf(r, driveStatus(state, r).name)->text.find("still on " + drive + "."), std::string::npos)
                << c.name;
        }
    }
    // Records on two drives are never shown on one of them.
    OffloadRecord here = record(1, "/home/u/a", Phase::offloaded), there = record(2, "/home/u/b", Phase::offloaded);
    there.driveID = "D2";
    // D1 is mounted, but because the two records sit on different drives, no on-drive paths are
    // given at all.
    EXPECT_TRUE(pathsOnDrive({here, there}, mounted({here, there})).empty());
}

// pathsToOpen keeps only offloaded records whose drive is mounted; a record being restored never
// opens. pathsToReveal gives the path itself when it exists and otherwise its parent: /home/u/d/b
// does not exist, so /home/u/d is revealed.
TEST(MovedActionsTest, OpenRevealAndProblemButtons) {
    const std::vector<OffloadRecord> chosen = {record(1, "/home/u/a", Phase::offloaded),
                                               record(2, "/home/u/d/b", Phase::restoreCopying)};
    ModelState state = mounted({});
    EXPECT_EQ(pathsToOpen(chosen, state), std::vector<std::string>{"/home/u/a"});
    EXPECT_EQ(pathsToOpen({chosen[1]}, state), std::vector<std::string>{});  // being restored: nothing opens
    EXPECT_EQ(pathsToReveal(chosen, existing({"/home/u/a"})), (std::vector<std::string>{"/home/u/a", "/home/u/d"}));
    state.driveRoot.reset();
    // Once driveRoot is reset, even the offloaded record gives nothing to open.
    EXPECT_TRUE(pathsToOpen(chosen, state).empty());

    const ModelState ready = mounted({});
    // For a missing shortcut on a mounted drive, both Bring Back and Delete from Drive are usable.
    EXPECT_EQ(problemButtons(record(1, "/home/u/m", Phase::linkMissing), ready, existing({})),
              (ProblemButtons{MovedAction::restore, "Bring Back", true, "Delete from Drive\u2026", true}));
    // state has no driveRoot here (317). Bringing back a copy stays enabled, but deleting the copy
    // from the drive is disabled.
    EXPECT_EQ(problemButtons(record(1, "/home/u/r", Phase::returned), state, existing({})),
              (ProblemButtons{MovedAction::restoreCopy, "Bring Back as a Copy", true, "Delete Copy\u2026", false}));
    // A record still being copied out has no first action.
    EXPECT_EQ(problemButtons(record(1, "/home/u/s", Phase::offloadCopying), ready, existing({})).first, std::nullopt);
}

// The selection title counts only records that can be brought back. Three files give "3 Files",
// and mixing in a folder gives "Items". The returned record 5 is never counted, so {1, 5} reads as
// a single "Bring Back" and {5} alone is disabled.
TEST(MovedActionsTest, SelectionButtonTitle) {
    ModelState state = mounted({record(1, "/a", Phase::offloaded), record(2, "/b", Phase::offloaded),
                                record(3, "/c", Phase::linkMissing), record(4, "/d", Phase::offloaded, 1, true),
                                record(5, "/e", Phase::returned)});
    struct Case {
        std::set<int64_t> selection;
        std::string title;
        bool enabled;
    };
    for (const Case& c : std::vector<Case>{{{}, "Bring Back", false},
                                           {{1}, "Bring Back", true},
                                           {{1, 2, 3}, "Bring Back 3 Files", true},
                                           {{1, 2, 4}, "Bring Back 3 Items", true},
                                           {{1, 5}, "Bring Back", true},  // returned not counted
                                           {{5}, "Bring Back", false}}) {
        const auto buttons = bottomButtons(state, c.selection, connected(true));
        EXPECT_EQ(buttons.selectionTitle, c.title);
        EXPECT_EQ(buttons.selectionEnabled, c.enabled);
    }
    // While restoring, every bottom button is disabled whatever the selection.
    state.activity = Activity::restoring;
    EXPECT_EQ(bottomButtons(state, {1}, connected(true)),
              (BottomButtons{false, "Bring Back", false, false}));
}

// Two volumes carrying the drive's id: the panel and the files window's banner, footer and
// rows all say it in the drive's own sentence, both named, and neither is offered as a
// place to bring anything back from.
TEST(MovedActionsTest, TwoDrivesWithOneIdAreToldAlikeAndGiveNothingBack) {
    // The drive is away and three refusals are listed. The tmpfs notADisk one concerns an
    // unrelated mount and must not affect anything. The two duplicate refusals point at each
    // other, and both volumes are named in one explanation.
    ModelState state = mounted({record(1, "/home/u/a.txt", Phase::offloaded)});
    state.settings.onboardingComplete = true;
    state.driveRoot.reset();
    const DriveRefusal copy{"/media/u/Vault 1", DriveRefusal::Kind::duplicate, "/media/u/Vault"};
    state.driveRefusals = {{"/run/u/x", DriveRefusal::Kind::notADisk, "tmpfs"}, copy,
                           {"/media/u/Vault", DriveRefusal::Kind::duplicate, "/media/u/Vault 1"}};
    const std::string said = copy.explanation();
    ASSERT_NE(said.find("\u201cVault 1\u201d and \u201cVault\u201d"), std::string::npos) << said;

    EXPECT_EQ(statusText(state), (MenuStatus{"Two drives claim to be Vault", said, 2}));
    EXPECT_EQ(driveAwayBanner(state), said);
    EXPECT_EQ(bottomStatus(state).text, "Two drives claim to be Vault.");
    // driveMessage swaps the engine's generic drive-unavailable message for the duplicate
    // explanation.
    EXPECT_EQ(driveMessage(state, EngineError::driveUnavailable().message()), said);
    const DriveStatus drive = driveStatus(state, state.records[0]);
    // With duplicates the record's drive counts as not connected, so restore-all stays disabled
    // (374).
    EXPECT_FALSE(drive.connected);
    const StatusLabel label = statusLabel(Phase::offloaded, drive.name, drive.connected, drive.refusal);
    EXPECT_EQ(label.title, "Drive refused");
    EXPECT_EQ(label.help, said);
    EXPECT_FALSE(bottomButtons(state, {1}, [&](const OffloadRecord& r) { return driveStatus(state, r); })
                     .restoreAllEnabled);
}

// A refusal of kind othersCanChange still leaves the drive usable for bringing items back. The
// record counts as connected and restore-all and the returned record's problem buttons stay
// enabled, but moving new files there is disabled.
TEST(MovedActionsTest, ARefusedDriveStillGivesItsItemsBack) {
    ModelState state = mounted({record(1, "/home/u/a.txt", Phase::offloaded), record(2, "/home/u/b", Phase::returned)});
    state.settings.drive->id = "D1";
    state.driveRoot.reset();
    state.driveRefusals = {DriveRefusal{"/media/u/Vault", DriveRefusal::Kind::othersCanChange, "Keldwick folder"}};
    EXPECT_TRUE(driveStatus(state, state.records[0]).connected);
    EXPECT_TRUE(bottomButtons(state, {1}, [&](const OffloadRecord& r) { return driveStatus(state, r); })
                    .restoreAllEnabled);
    EXPECT_TRUE(problemButtons(state.records[1], state, existing({})).enabled);
    EXPECT_FALSE(bottomButtons(state, {1}, connected(true)).moveFilesEnabled) << "nothing new moves there";
    // Its rows name the refusal, with the reason as their help; never a drive that isn't plugged in.
    const DriveStatus refused = driveStatus(state, state.records[0]);
    const StatusLabel label = statusLabel(Phase::offloaded, refused.name, refused.connected, refused.refusal);
    EXPECT_EQ(label.title, "Drive refused");
    EXPECT_EQ(label.tint, Tint::orange);
    // Row help is the volume sentence followed by the refusal's own explanation.
    EXPECT_EQ(label.help, "Keldwick won't use the volume at /media/u/Vault. " +
                              state.driveRefusals.front().explanation());
    // A missing shortcut keeps its own title even on a refused drive.
    EXPECT_EQ(statusLabel(Phase::linkMissing, refused.name, true, refused.refusal).title, "Shortcut removed");

    // Without refusals and without driveRoot, the drive is simply away: not connected, with no
    // refusal attached.
    state.driveRefusals.clear();
    EXPECT_FALSE(driveStatus(state, state.records[0]).connected);
    EXPECT_EQ(driveStatus(state, state.records[0]).refusal, std::nullopt);
    EXPECT_EQ(statusLabel(Phase::offloaded, "Vault", false, driveStatus(state, state.records[0]).refusal).title,
              "Drive not plugged in");
    EXPECT_FALSE(bottomButtons(state, {1}, connected(false)).restoreAllEnabled);
}

// Bring Everything Back is offered exactly when it would bring something back, and the
// footer names each drive once in the order its records come, however they interleave.
TEST(MovedActionsTest, BringEverythingBackAndTheFooterFollowEveryDrive) {
    // Each case lists a drive and phase per record, whether D2 ("Old") is plugged in, whether
    // restore-all should be offered, and the drive list expected at the end of the footer.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, Phase>> records;  // drive, phase
        bool otherPlugged;
        bool offered;
        std::string drives;
    };
    // "Only extra copies" offers nothing, because returned records are never brought back.
    // "Interleaved" names Vault once even though its records come first and last.
    const std::vector<Case> cases = {
        {"the other drive's first, unplugged", {{"D2", Phase::offloaded}, {"D1", Phase::offloaded}}, false, true,
         "Old and Vault"},
        {"only the other drive's, unplugged", {{"D2", Phase::offloaded}, {"D2", Phase::offloaded}}, false, false, "Old"},
        {"only the other drive's, plugged", {{"D2", Phase::offloaded}}, true, true, "Old"},
        {"a missing link whose place is free", {{"D1", Phase::linkMissing}}, false, true, "Vault"},
        {"only extra copies", {{"D1", Phase::returned}, {"D2", Phase::returned}}, true, false, "Vault and Old"},
        {"interleaved", {{"D1", Phase::returned}, {"D2", Phase::offloaded}, {"D1", Phase::offloaded}}, false, true,
         "Vault and Old"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<OffloadRecord> records;
        for (const auto& [drive, phase] : c.records) {
            // The id and the path suffix are both read before push_back, giving ids 1, 2, 3 and
            // suffixes 0, 1, 2. The /nonexistent/ paths keep the original place of the linkMissing
            // case free.
            records.push_back(record(int64_t(records.size()) + 1, "/nonexistent/keldwick/" + std::to_string(records.size()), phase));
            records.back().driveID = drive;
        }
        ModelState state = mounted(records);
        state.otherDrives["D2"] = DriveStatus{"Old", c.otherPlugged};
        // The button and recordsToBringBackAll must agree: offered exactly when the list is
        // non-empty.
        const bool offered = bottomButtons(state, {}, [&](auto& r) { return driveStatus(state, r); }).restoreAllEnabled;
        EXPECT_EQ(offered, c.offered);
        EXPECT_EQ(offered, !recordsToBringBackAll(state).empty());
        const std::string summary = summaryText(state);
        // Everything after the first " on " in the footer is the drive list.
        EXPECT_EQ(summary.substr(summary.find(" on ") + 4), c.drives);
    }
}

TEST(MovedActionsTest, Confirmations) {
    // 2^30 bytes, which prints as "1.07 GB" in 1000-byte units.
    constexpr int64_t reserve = 1'073'741'824;  // the engine's, "1.07 GB"
    ModelState state = mounted({record(1, "/home/u/a.txt", Phase::offloaded, 3000)});
    EXPECT_EQ(restoreAllConfirmation(state).title, "Bring \u201Ca.txt\u201D back to your computer?");
    // With computerFreeBytes unset, the message stays empty.
    EXPECT_EQ(restoreAllConfirmation(state).message, "");  // free space unknown
    // The room told is the room the engine counts: the free space beyond the reserve.
    state.computerFreeBytes = reserve + 3000;
    EXPECT_EQ(restoreAllConfirmation(state).message,
              "3.00 KB will be copied back to this computer (it has 3.00 KB free beyond the 1.07 GB Keldwick keeps free "
              "on it) and removed from Vault. Keldwick won't move them again for at least 30 days.");
    EXPECT_TRUE(restoreAllConfirmation(state).offersAction);
    // A shortcut removed with its place still free comes back in the same run, counted in
    // the engine's order; one whose place is taken is left to the user.
    {
        // The ids are taken as 1 then 2, although record 2 is listed first, which matches
        // ascending id. The second call reports every path as occupied, which drops the
        // linkMissing record. Beyond the reserve there are 5000 bytes: 3000 fits, leaving 2000,
        // which is too little for 5000, so 3.00 KB of the 8.00 KB total fits.
        ModelState both = mounted({record(2, "/home/u/m", Phase::linkMissing, 5000), record(1, "/home/u/a.txt",
                                                                                              Phase::offloaded, 3000)});
        both.computerFreeBytes = reserve + 5000;
        EXPECT_EQ(ids(recordsToBringBackAll(both, [](const std::string&) { return false; })),
                  (std::vector<int64_t>{1, 2}));
        EXPECT_EQ(ids(recordsToBringBackAll(both, [](const std::string&) { return true; })),
                  (std::vector<int64_t>{1}));
        EXPECT_EQ(restoreAllConfirmation(both).message,
                  "8.00 KB to bring back; 3.00 KB fits now, keeping 1.07 GB free on this computer. The rest stays on "
                  "Vault.");
    }
    // Nothing would come back: no run is offered, only why.
    for (int64_t free : {reserve + 2999, int64_t{1000}}) {
        state.computerFreeBytes = free;
        EXPECT_EQ(restoreAllConfirmation(state),
                  (Confirmation{"There isn't room to bring anything back",
                                "3.00 KB to bring back; none of it fits now, keeping 1.07 GB free on this computer. It "
                                "stays on Vault.",
                                "", false}))
            << free;
    }
    // Taken in the engine's order, an item too big is skipped and a later one still fits.
    state.records = {record(3, "/home/u/c", Phase::offloaded, 18'000'000),
                     record(2, "/home/u/b", Phase::offloaded, 136'000'000),
                     record(1, "/home/u/a.txt", Phase::offloaded, 3000)};
    state.computerFreeBytes = reserve + 20'000'000;
    // The title counts what will come: a.txt, then c after b was skipped.
    EXPECT_EQ(restoreAllConfirmation(state).title, "Bring 2 files back to your computer?");
    // With only 3000 bytes spare, just a.txt fits, so the title names it alone.
    state.computerFreeBytes = reserve + 3000;
    EXPECT_EQ(restoreAllConfirmation(state).title, "Bring \u201Ca.txt\u201D back to your computer?");
    state.computerFreeBytes = reserve + 20'000'000;
    EXPECT_EQ(restoreAllConfirmation(state).message,
              "154 MB to bring back; 18.0 MB fits now, keeping 1.07 GB free on this computer. The rest stays on "
              "Vault.");
    state.records = {record(1, "/home/u/a.txt", Phase::offloaded, 3000), record(2, "/home/u/b", Phase::offloaded)};
    // 3000 + 1000 = 4000 fits exactly, so the title says "all 2 files".
    state.computerFreeBytes = reserve + 4000;
    EXPECT_EQ(restoreAllConfirmation(state).title, "Bring all 2 files back to your computer?");

    // An earlier drive that isn't plugged in: its records are neither counted nor said to
    // be removed from this one.
    OffloadRecord earlier = record(3, "/home/u/old.iso", Phase::offloaded, 6'620'000'000);
    // D0 has no entry in otherDrives, so its record is left out of restore-all. The footer still
    // counts it under "your other drive": 3000 + 1000 + 6,620,000,000 bytes prints as 6.62 GB.
    earlier.driveID = "D0";
    state.records.push_back(earlier);
    EXPECT_EQ(restoreAllConfirmation(state).title, "Bring all 2 files back to your computer?");
    // The footer counts what the list shows, on every drive.
    EXPECT_EQ(summaryText(state), "3 files \u00B7 6.62 GB on Vault and your other drive");
    // Under a search, what the search lists.
    EXPECT_EQ(summaryText(state, std::vector<size_t>{2}), "1 file \u00B7 6.62 GB on your other drive");
    EXPECT_EQ(summaryText(state, std::vector<size_t>{0, 1}), "2 files \u00B7 4.00 KB on Vault");
    EXPECT_EQ(summaryText(state, std::vector<size_t>{}), "Nothing matches");
    // Plugged in, they come back in the same run, and both drives are named.
    state.otherDrives["D0"] = DriveStatus{"My Backup", true};
    // 7,000,000,000 spare covers 6,620,004,000, so all three come back and both drives are named
    // in the message.
    state.computerFreeBytes = reserve + 7'000'000'000;
    EXPECT_EQ(restoreAllConfirmation(state).title, "Bring all 3 files back to your computer?");
    EXPECT_EQ(restoreAllConfirmation(state).message,
              "6.62 GB will be copied back to this computer (it has 7.00 GB free beyond the 1.07 GB Keldwick keeps "
              "free on it) and removed from Vault and My Backup. Keldwick won't move them again for at least 30 "
              "days.");
    EXPECT_EQ(summaryText(state), "3 files \u00B7 6.62 GB on Vault and My Backup");
    state.records = {earlier};
    EXPECT_EQ(summaryText(state), "1 file \u00B7 6.62 GB on My Backup");
    // With D0 plugged in, restore-all is offered for its items alone.
    EXPECT_TRUE(bottomButtons(state, {}, connected(true)).restoreAllEnabled) << "the earlier drive's items";
    EXPECT_EQ(restoreAllConfirmation(state).title, "Bring \u201Cold.iso\u201D back to your computer?");
    // Once D0 shows as unplugged in otherDrives, restore-all is disabled even though the callback
    // passed in still reports connected(true).
    state.otherDrives["D0"].connected = false;
    EXPECT_FALSE(bottomButtons(state, {}, connected(true)).restoreAllEnabled);

    // Deleting a returned record's copy names the drive in the question; a missing shortcut's
    // button says "Delete from Drive".
    EXPECT_EQ(deleteConfirmation(record(1, "/x/r", Phase::returned), state).title,
              "Delete the copy of \u201Cr\u201D from Vault?");
    EXPECT_EQ(deleteConfirmation(record(1, "/x/m", Phase::linkMissing), state).button, "Delete from Drive");
}

}  // namespace
}  // namespace keldwick
