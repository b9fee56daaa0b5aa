/*
 * Checks panel(state, update, now[, locale]), which turns a ModelState into the tray popover's
 * PanelContents, along with progressFill, StorageBarRow's geometry and storageAccessibleValue.
 * Each test varies copies of test::readyState() and compares the rows picked out by kind. The
 * order within one kind therefore matters, but rows of other kinds may sit between them. rowsOf
 * and commands are the shared helpers, and a fixed now keeps relative dates such as Just now and
 * Yesterday stable.
 */
#include "tray/PopoverRows.h"

#include <gtest/gtest.h>

#include "tray/PanelRows.h"
#include "model/ModelStateFixtures.h"

namespace keldwick {
namespace {

using Kind = PanelRow::Kind;

// The fixed instant passed as now to every panel call; the last-run dates below are set relative
// to it.
const Date now{1'700'000'000};

// Returns pointers into p.rows in panel order; they stay valid only while p lives.
std::vector<const PanelRow*> rowsOf(const PanelContents& p, Kind kind) {
    std::vector<const PanelRow*> found;
    for (const PanelRow& row : p.rows) {
        if (row.kind == kind) found.push_back(&row);
    }
    return found;
}

// "title[!]" for each command row, "!" marking a disabled one.
std::vector<std::string> commands(const PanelContents& p) {
    std::vector<std::string> titles;
    for (const PanelRow* row : rowsOf(p, Kind::action)) titles.push_back(row->title + (row->enabled ? "" : "!"));
    return titles;
}

TEST(PopoverRowsTest, HeaderSubtitleAndSwitch) {
    // A default ModelState is not set up and gets no switch at all (nullopt), rather than a switch
    // that is off.
    ModelState notSetUp;
    ModelState paused = test::readyState();
    paused.settings.isPaused = true;
    ModelState twenty = test::readyState();
    twenty.settings.thresholdBytes = 20'000'000'000;
    ModelState truncated = test::readyState();
    // 25.5 GB shows as 25 GB: the remainder is dropped, not rounded.
    truncated.settings.thresholdBytes = 25'500'000'000;
    ModelState testMode = test::readyState();
    testMode.settings.dryRunMode = true;
    struct Case {
        const char* name;
        const ModelState& state;
        const char* subtitle;
        std::optional<bool> switchOn;
        bool testMode;
    };
    const Case cases[] = {
        {"not set up", notSetUp, "Not set up yet", std::nullopt, false},
        {"paused", paused, "Paused: nothing moves on its own", false, false},
        {"20 GB", twenty, "Keeps 20 GB free on this computer", true, false},
        {"25.5 GB drops the remainder", truncated, "Keeps 25 GB free on this computer", true, false},
        {"test mode", testMode, "Keeps 20 GB free on this computer", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PanelHeader h = panel(c.state, std::nullopt, now).header;
        EXPECT_EQ(h.subtitle, c.subtitle);
        EXPECT_EQ(h.moveAutomatically, c.switchOn);
        EXPECT_EQ(h.testMode, c.testMode);
    }
    // Help for the paused switch names what turning it on allows.
    EXPECT_EQ(panel(paused, std::nullopt, now).header.switchHelp,
              "Paused. Turn on to let Keldwick free up space when your computer runs low.");
}

// The bar stands where "12 of 23" says: item 12's stretch of the bar fills by its bytes.
TEST(PopoverRowsTest, TheProgressBarTellsTheFractionItsTextTells) {
    struct Case {
        EngineProgress progress;
        std::optional<double> fill;
    };
    // Fill is itemIndex plus the current item's done fraction, divided by itemCount: 11 of 23 with
    // 500 of 1000 bytes gives 11.5 / 23. A zero byte total counts as nothing done in the item. An
    // index past the end is held to the last item, full, and a negative one is held to zero. A
    // single item without a byte count gives nullopt.
    const Case cases[] = {
        {{"a", 11, 23, 0, 1000}, 11.0 / 23},
        {{"a", 11, 23, 500, 1000}, 11.5 / 23},
        {{"a", 11, 23, 1000, 1000}, 12.0 / 23},
        {{"a", 11, 23, 0, 0}, 11.0 / 23},       // no byte count yet
        {{"a", 40, 23, 2000, 1000}, 1.0},        // past its end: held to the last item, full
        {{"a", -3, 23, 0, 1000}, 0.0},
        {{"a", 0, 1, 250, 1000}, 0.25},          // one item: its bytes
        {{"a", 0, 1, 0, 0}, std::nullopt},       // one item without a byte count
    };
    for (const Case& c : cases) {
        // Each case is traced as its index "of" its count.
        SCOPED_TRACE(testing::PrintToString(c.progress.itemIndex) + " of " + std::to_string(c.progress.itemCount));
        const auto fill = progressFill(c.progress);
        ASSERT_EQ(fill.has_value(), c.fill.has_value());
        if (fill) {
            EXPECT_DOUBLE_EQ(*fill, *c.fill);
        }
    }
    // No progress at all also means no fill.
    EXPECT_EQ(progressFill(std::nullopt), std::nullopt);
}

TEST(PopoverRowsTest, StatusAndProgress) {
    ModelState idle = test::readyState();
    ModelState moving = idle;
    moving.activity = Activity::moving;
    ModelState emptyItem = moving;
    // The second of two items with zero bytes fills (1 + 0) / 2 = 0.5.
    emptyItem.progress = EngineProgress{"a.iso", 1, 2, 0, 0};
    ModelState halfway = moving;
    // 10 of 100 bytes into the second of two gives (1 + 0.1) / 2 = 0.55, read as 55 percent.
    halfway.progress = EngineProgress{"a.iso", 1, 2, 10, 100};
    struct Case {
        const char* name;
        const ModelState& state;
        bool status;
        bool progress;
        std::optional<double> fill;
        const char* reading = "";  // the bar's accessible name
    };
    ModelState restoring = halfway;
    restoring.activity = Activity::restoring;
    // Moving without any progress yet still shows the bar, unfilled and read as getting ready;
    // restoring changes only the wording.
    const Case cases[] = {
        {"nothing to report", idle, false, false, std::nullopt},
        {"moving without progress yet", moving, true, true, std::nullopt, "Moving files, getting ready"},
        {"the second of two items, of 0 bytes", emptyItem, true, true, 0.5, "Moving files, 50 percent"},
        {"10 of 100 bytes of the second of two", halfway, true, true, 0.55, "Moving files, 55 percent"},
        {"bringing back", restoring, true, true, 0.55, "Bringing files back, 55 percent"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PanelContents p = panel(c.state, std::nullopt, now);
        ASSERT_EQ(rowsOf(p, Kind::status).size(), c.status ? 1u : 0u);
        const auto progress = rowsOf(p, Kind::progress);
        ASSERT_EQ(progress.size(), c.progress ? 1u : 0u);
        if (c.status) {
            // Work in progress shows an accent arrow as its status.
            EXPECT_EQ(rowsOf(p, Kind::status)[0]->symbol, "arrow-right");
            EXPECT_EQ(rowsOf(p, Kind::status)[0]->tint, Tint::accent);
        }
        if (!c.progress) continue;
        EXPECT_EQ(progress[0]->fill, c.fill);
        EXPECT_EQ(progress[0]->value, c.reading);
        // The bar's row doubles as the Stop command, and its help says the current file still
        // finishes.
        EXPECT_EQ(progress[0]->command, PanelCommand::stop);
        EXPECT_EQ(progress[0]->help, "Stops after the current file. Nothing is lost.");
    }
    // The status section comes with its own separator before the storage's.
    EXPECT_EQ(panel(moving, std::nullopt, now).rows[0].kind, Kind::separator);
    EXPECT_EQ(panel(moving, std::nullopt, now).rows[1].kind, Kind::status);
    // Without a status, the second row is already the storage section's header.
    EXPECT_EQ(panel(idle, std::nullopt, now).rows[1].kind, Kind::sectionHeader);

    ModelState noPermission = idle;
    // Missing permission to read home raises an orange warning status, even while idle.
    noPermission.canReadHome = false;
    const PanelContents needsPermission = panel(noPermission, std::nullopt, now);
    const auto status = rowsOf(needsPermission, Kind::status);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0]->symbol, "warning-mark");
    EXPECT_EQ(status[0]->tint, Tint::orange);
}

TEST(PopoverRowsTest, StorageRows) {
    ModelState ready = test::readyState();  // 100 of 500 GB free, 20 GB to keep free
    // The drive volume has 250 of 1,000 GB free, so its bar is 0.75 full.
    ready.driveVolume = VolumeInfo{};
    ready.driveVolume->totalBytes = 1'000'000'000'000;
    ready.driveVolume->availableBytes = 250'000'000'000;
    ModelState atTheLine = ready;
    atTheLine.computerFreeBytes = 20'000'000'000;  // used fraction equals the line: not over
    ModelState overTheLine = ready;
    overTheLine.computerFreeBytes = 19'999'999'999;
    ModelState away = ready;
    away.driveVolume.reset();
    ModelState notSetUp = ready;
    notSetUp.settings.onboardingComplete = false;
    ModelState unmeasured = ready;
    unmeasured.computerFreeBytes.reset();
    struct Case {
        const char* name;
        const ModelState& state;
        Tint computerTint;
        std::string computerValue;
        std::optional<double> computerMark;
        std::string driveTitle, driveValue;
        std::optional<double> driveFill;
    };
    // The computer's mark sits where used space reaches the keep-free line: (500 − 20) / 500 =
    // 0.96. At exactly 20 GB free the used fraction equals the mark and stays accent, while one
    // byte less turns orange. Sizes show three figures, so 20 GB reads 20.0 GB. Unknown free space
    // empties the value but keeps the mark, and before setup there is no mark and no drive.
    const Case cases[] = {
        {"connected", ready, Tint::accent, "100 GB free", 0.96, "Archive", "250 GB free", 0.75},
        {"exactly at the line", atTheLine, Tint::accent, "20.0 GB free", 0.96, "Archive", "250 GB free", 0.75},
        {"a byte over the line", overTheLine, Tint::orange, "20.0 GB free", 0.96, "Archive", "250 GB free", 0.75},
        {"drive away", away, Tint::accent, "100 GB free", 0.96, "Archive", "Not connected", std::nullopt},
        {"before setup", notSetUp, Tint::accent, "100 GB free", std::nullopt, "No drive chosen", "", std::nullopt},
        {"free space unknown", unmeasured, Tint::accent, "", 0.96, "Archive", "250 GB free", 0.75},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PanelContents p = panel(c.state, std::nullopt, now);
        const auto storage = rowsOf(p, Kind::storage);
        ASSERT_EQ(storage.size(), 2u);
        const PanelRow& computer = *storage[0];
        EXPECT_EQ(computer.title, "This Computer");
        EXPECT_EQ(computer.symbol, "computer");
        EXPECT_EQ(computer.tint, c.computerTint);
        // The value turns orange only together with the icon; otherwise it is secondary.
        EXPECT_EQ(computer.valueTint, c.computerTint == Tint::orange ? Tint::orange : Tint::secondary);
        EXPECT_EQ(computer.value, c.computerValue);
        ASSERT_EQ(computer.mark.has_value(), c.computerMark.has_value());
        if (c.computerMark) {
            EXPECT_NEAR(*computer.mark, *c.computerMark, 1e-9);
        }
        const PanelRow& drive = *storage[1];
        EXPECT_EQ(drive.title, c.driveTitle);
        EXPECT_EQ(drive.value, c.driveValue);
        EXPECT_EQ(drive.fill, c.driveFill);
        // The drive row's tint is accent only when its fill is known.
        EXPECT_EQ(drive.tint, c.driveFill ? Tint::accent : Tint::secondary);
        // Only the computer row carries the keep-free mark.
        EXPECT_FALSE(drive.mark);
    }
}

TEST(PopoverRowsTest, MovedAndLastRun) {
    ModelState nothing = test::readyState();
    ModelState moved = nothing;
    moved.records = {test::record("/home/u/Downloads/a.iso", Phase::offloaded, false, 2'500'000'000),
                     test::record("/home/u/Downloads/b", Phase::returned)};
    // A run 59 seconds earlier reads as Just now.
    moved.lastRunDate = now.adding(-59);
    moved.lastRun = "Moved 1 item.";
    ModelState testRun = moved;
    testRun.settings.dryRunMode = true;
    // A run a day earlier, read with the en_US locale below, gives Yesterday.
    testRun.lastRunDate = now.adding(-86400);

    // With no records and no last run, there are no info rows.
    EXPECT_EQ(rowsOf(panel(nothing, std::nullopt, now), Kind::info).size(), 0u);
    // Without anything to show, the section's separator goes too: status-free panels have
    // the storage's separator and the commands' two.
    EXPECT_EQ(rowsOf(panel(nothing, std::nullopt, now), Kind::separator).size(), 3u);

    const PanelContents p = panel(moved, std::nullopt, now);
    const auto info = rowsOf(p, Kind::info);
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0]->title, "Moved to Archive");
    // The offloaded record's 2,500,000,000 bytes read as 2.50 GB.
    EXPECT_EQ(info[0]->value, "2.50 GB");
    EXPECT_EQ(info[1]->title, "Last run");
    EXPECT_EQ(info[1]->value, "Just now");
    EXPECT_EQ(info[1]->help, "Moved 1 item.");
    // While work runs, a step of it (caches cleared) is no last run yet.
    ModelState running = moved;
    running.activity = Activity::moving;
    const PanelContents whileRunning = panel(running, std::nullopt, now);
    const auto during = rowsOf(whileRunning, Kind::info);
    // Only the moved total stays while work runs; the Last run row is held back.
    ASSERT_EQ(during.size(), 1u);
    EXPECT_EQ(during[0]->title, "Moved to Archive");
    // Outside test mode, the last-run text lives only in the row's help, and there is no note row.
    EXPECT_TRUE(rowsOf(p, Kind::note).empty());

    const PanelContents t = panel(testRun, std::nullopt, now, "en_US");
    EXPECT_EQ(rowsOf(t, Kind::info)[1]->value, "Yesterday");
    // In test mode, the last-run text also appears as a note row.
    ASSERT_EQ(rowsOf(t, Kind::note).size(), 1u);
    EXPECT_EQ(rowsOf(t, Kind::note)[0]->title, "Moved 1 item.");
}

TEST(PopoverRowsTest, CommandsAndTheirEnabling) {
    ModelState ready = test::readyState();
    ModelState notSetUp;
    notSetUp.settings.drive = ready.settings.drive;  // stored, but setup isn't done
    ModelState noPermission = ready;
    noPermission.canReadHome = false;
    ModelState away = ready;
    away.driveRoot.reset();
    ModelState busy = ready;
    busy.activity = Activity::scanning;
    ModelState journalBroken = ready;
    journalBroken.journalProblem = "disk I/O error";
    ModelState noDrive = ready;
    noDrive.settings.drive.reset();
    noDrive.driveRoot.reset();
    // Settings and Quit end every list, whatever the state.
    const std::vector<std::string> tail = {"Keldwick Settings\u2026", "Quit Keldwick"};
    auto with = [&](std::vector<std::string> head) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    struct Case {
        const char* name;
        const ModelState& state;
        std::optional<std::string> update;
        std::vector<std::string> expected;
    };
    // Not set up shows only Set Up, plus an update command when a version is known. Missing
    // permission puts its own command first and disables the two commands that move files, and an
    // absent drive, busy work or a journal problem disable the same two. With no drive chosen,
    // Move Files and Show Files are gone entirely.
    const Case cases[] = {
        {"ready", ready, std::nullopt,
         with({"Free Up Space\u2026", "Move Files to Archive\u2026", "System Data\u2026",
               "Show Files on Archive\u2026"})},
        {"not set up", notSetUp, std::nullopt, with({"Set Up Keldwick\u2026"})},
        {"not set up, an update known", notSetUp, "1.2",
         with({"Set Up Keldwick\u2026", "Update to Keldwick 1.2\u2026"})},
        {"no permission", noPermission, std::nullopt,
         with({"Give Keldwick Permission\u2026", "Free Up Space\u2026!", "Move Files to Archive\u2026!",
               "System Data\u2026", "Show Files on Archive\u2026"})},
        {"drive away", away, std::nullopt,
         with({"Free Up Space\u2026!", "Move Files to Archive\u2026!", "System Data\u2026",
               "Show Files on Archive\u2026"})},
        {"busy", busy, std::nullopt,
         with({"Free Up Space\u2026!", "Move Files to Archive\u2026!", "System Data\u2026",
               "Show Files on Archive\u2026"})},
        {"journal unusable", journalBroken, std::nullopt,
         with({"Free Up Space\u2026!", "Move Files to Archive\u2026!", "System Data\u2026",
               "Show Files on Archive\u2026"})},
        {"no drive chosen", noDrive, std::nullopt, with({"Free Up Space\u2026!", "System Data\u2026"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commands(panel(c.state, c.update, now)), c.expected);
    }

    const PanelContents p = panel(ready, std::nullopt, now);
    const auto actions = rowsOf(p, Kind::action);
    // Rows map to commands in this order, and Settings and Quit carry the comma and q shortcuts.
    EXPECT_EQ(actions[0]->command, PanelCommand::freeUpSpace);
    EXPECT_EQ(actions[1]->command, PanelCommand::moveFiles);
    EXPECT_EQ(actions[2]->command, PanelCommand::systemData);
    EXPECT_EQ(actions[3]->command, PanelCommand::showFiles);
    // Show Files has no value while nothing needs attention.
    EXPECT_EQ(actions[3]->value, "");
    EXPECT_EQ(actions[4]->shortcut, ',');
    EXPECT_EQ(actions[5]->shortcut, 'q');
    EXPECT_EQ(actions[5]->command, PanelCommand::quit);

    ModelState attention = ready;
    // Returned and link-missing records need attention and offloaded ones do not, which makes
    // three of these four.
    attention.records = {test::record("/a", Phase::returned), test::record("/b", Phase::linkMissing),
                         test::record("/c", Phase::returned), test::record("/d", Phase::offloaded)};
    const PanelContents withAttention = panel(attention, std::nullopt, now);
    const auto files = rowsOf(withAttention, Kind::action)[3];
    EXPECT_EQ(files->value, "3 need attention");
    EXPECT_EQ(files->valueTint, Tint::orange);
    attention.records = {test::record("/a", Phase::returned)};
    // A single record takes the singular verb.
    EXPECT_EQ(rowsOf(panel(attention, std::nullopt, now), Kind::action)[3]->value, "1 needs attention");
}

TEST(PopoverRowsTest, StorageBarGeometryAndAccessibility) {
    // An empty bar still draws 5 pixels, a full one spans the whole width, and a tick at 0.9 of
    // 200 is centred at 180.
    EXPECT_EQ(StorageBarRow::fillWidth(0, 200), 5);
    EXPECT_EQ(StorageBarRow::fillWidth(1, 200), 200);
    EXPECT_EQ(StorageBarRow::tickCentre(0.9, 200), 180);

    struct Case {
        std::string value;
        std::optional<double> fill;
        const char* expected;
    };
    // The value comes first, then the fill as a rounded percent after a comma: 0.456 gives 46
    // percent, and 0.125 (12.5) rounds up to 13. Without a fill the value stands alone, an empty
    // value leaves just the percent, and 0.0 is still read as 0 percent.
    const Case cases[] = {
        {"12 GB free", std::nullopt, "12 GB free"},
        {"", std::nullopt, ""},
        {"", 0.456, "46 percent full"},
        {"1 TB free", 0.125, "1 TB free, 13 percent full"},
        {"x", 0.0, "x, 0 percent full"},
    };
    for (const Case& c : cases) {
        PanelRow row;
        row.kind = Kind::storage;
        row.value = c.value;
        row.fill = c.fill;
        EXPECT_EQ(storageAccessibleValue(row), c.expected);
    }
}

}  // namespace
}  // namespace keldwick
