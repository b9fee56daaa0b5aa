/*
 * Drives the Folders and Advanced tabs as widgets against FakeSettingsHost, which holds a
 * ModelState, counts settings writes and records file-panel requests and pin and unpin calls. Each
 * test builds a tab on the host, works its controls as a user would, then reads back the host's
 * model and counters. changeElsewhere stands for a change made in another window, which lets tests
 * show that a redraw alone stores nothing. An unpin gets its answer only when finishUnpins runs,
 * so the tab can be observed both before and after the reply.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QToolButton>
#include <QTest>
#include <gtest/gtest.h>

#include "settings/AdvancedTab.h"
#include "settings/FakeSettingsHost.h"
#include "settings/FoldersTab.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

constexpr int64_t GB = 1'000'000'000;

// Looks only at buttons visible in the tab, so a row that was removed or hidden counts as absent.
// It returns null when nothing matches, which ASSERT_TRUE and EXPECT_FALSE then use as presence
// checks.
QToolButton* buttonNamed(QWidget& tab, const QString& name) {
    for (auto* button : tab.findChildren<QToolButton*>()) {
        if (button->accessibleName() == name && button->isVisibleTo(&tab)) return button;
    }
    return nullptr;
}

TEST(AdvancedTabTest, OpeningWritesNothingEvenForValuesOutsideTheRanges) {
    struct Case {
        const char* name;
        std::function<void(AppSettings&)> set;
    };
    const Case cases[] = {
        {"defaults", [](AppSettings&) {}},
        {"age below the stepper", [](AppSettings& s) { s.minimumAgeDays = 3; }},
        {"threshold below the stepper", [](AppSettings& s) { s.thresholdBytes = GB; }},
        {"threshold above both steppers", [](AppSettings& s) { s.thresholdBytes = 650 * GB; s.targetBytes = 651 * GB; }},
        {"interval not offered", [](AppSettings& s) { s.checkIntervalMinutes = 1440; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeSettingsHost host;
        c.set(host.model.settings);
        // A copy taken before the tab exists, so any clamping the tab did while building its
        // controls would show up as a difference.
        const AppSettings stored = host.model.settings;
        AdvancedTab tab(host);
        // Another window's change redraws without a write either.
        host.changeElsewhere([](ModelState& m) { m.settings.isPaused = !m.settings.isPaused; });
        EXPECT_EQ(host.writes, 0);
        EXPECT_EQ(host.model.settings.minimumAgeDays, stored.minimumAgeDays);
        EXPECT_EQ(host.model.settings.thresholdBytes, stored.thresholdBytes);
        EXPECT_EQ(host.model.settings.targetBytes, stored.targetBytes);
        EXPECT_EQ(host.model.settings.checkIntervalMinutes, stored.checkIntervalMinutes);
    }
}

TEST(AdvancedTabTest, TheUsersEditsAreSaved) {
    test::FakeSettingsHost host;
    host.model.settings.thresholdBytes = 12'500'000'000;
    host.model.settings.minimumAgeDays = 3;
    AdvancedTab tab(host);
    // 12.5 GB is stored: the box shows the truncated 12 and the label the rounded 13.
    EXPECT_EQ(tab.thresholdBox()->value(), 12);
    EXPECT_EQ(tab.thresholdLabel()->text(), QStringLiteral("Start making room below **13 GB** free"));

    // One step of 5 from 12 stores 17 GB with one write, and the target's least becomes 17 + 1.
    tab.thresholdBox()->stepUp();
    EXPECT_EQ(host.model.settings.thresholdBytes, 17 * GB);
    EXPECT_EQ(host.writes, 1);
    EXPECT_EQ(tab.targetBox()->minimum(), 18);

    // The age stored out of range steps from its own value, and can't go below it.
    tab.ageBox()->stepDown();
    EXPECT_EQ(host.writes, 1);
    // From 3, one step of 7 stores 10, the second write.
    tab.ageBox()->stepUp();
    EXPECT_EQ(host.model.settings.minimumAgeDays, 10);
    EXPECT_EQ(tab.ageBox()->minimum(), 7);  // back in range, the range is the offered one

    tab.targetBox()->setValue(40);
    EXPECT_EQ(host.model.settings.targetBytes, 40 * GB);
    tab.intervalBox()->setCurrentIndex(4);
    EXPECT_EQ(host.model.settings.checkIntervalMinutes, 60);
    tab.testModeBox()->click();
    EXPECT_TRUE(host.model.settings.dryRunMode);
    tab.projectsBox()->click();
    EXPECT_FALSE(host.model.settings.moveProjectsAndEmulators);
    // One write each for threshold, age, target, interval, test mode and projects.
    EXPECT_EQ(host.writes, 6);

    // Raising the threshold past the target raises the target (the model normalises).
    tab.thresholdBox()->setValue(45);
    // 45 GB passes the stored 40 GB target, so the target becomes 45 + 1 = 46, both stored and
    // shown as the box's value and least.
    EXPECT_EQ(host.model.settings.targetBytes, 46 * GB);
    EXPECT_EQ(tab.targetBox()->value(), 46);
    EXPECT_EQ(tab.targetBox()->minimum(), 46);
}

TEST(AdvancedTabTest, ATypedValueBeyondTheRangeBecomesItsEndAndSaysSo) {
    test::FakeSettingsHost host;
    AdvancedTab tab(host);
    tab.show();
    QSpinBox* box = tab.thresholdBox();
    // The least is read once. The typed values 2 and 3 must fall below it, and 30 and 31 inside
    // the range.
    const int least = box->minimum();
    struct Case {
        QString typed;
        int value;
        QString note;  // empty: no note shown
    };
    // Below-range entries alternate with valid ones, so the note must both appear and go again,
    // with each valid entry hiding it.
    const Case cases[] = {
        {"2", least, QStringLiteral("2 is below the least this can be, so it is now %1.").arg(least)},
        {"30", 30, ""},
        {"3", least, QStringLiteral("3 is below the least this can be, so it is now %1.").arg(least)},
        {"31", 31, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // Selecting the current text makes the typed digits replace it, Return commits, and
        // processEvents lets queued handling finish before the checks.
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, c.typed);
        QTest::keyClick(box, Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_EQ(box->value(), c.value);
        // The stored threshold must match the clamped value, not the typed one.
        EXPECT_EQ(host.model.settings.thresholdBytes / GB, c.value);
        EXPECT_EQ(tab.clampNote()->isVisibleTo(&tab), !c.note.isEmpty());
        if (!c.note.isEmpty()) {
            EXPECT_EQ(tab.clampNote()->text(), c.note);
        }
    }
    // The interval list is read by its caption, not by the interval it shows.
    EXPECT_EQ(tab.intervalBox()->accessibleName(), "Check free space every");
}

TEST(FoldersTabTest, FoldersAreAddedOnceByTheirRealPathsAndRemovedEverywhere) {
    test::TempDir dir;
    test::makeDirs(dir / "home/Music");
    test::makeDirs(dir / "home/Videos");
    // Tunes is a symlink to Music, so adding it must resolve to Music's real path.
    ASSERT_EQ(::symlink((dir / "home/Music").c_str(), (dir / "home/Tunes").c_str()), 0);
    test::FakeSettingsHost host;
    host.model.home = dir / "home";
    FoldersTab tab(host);
    EXPECT_EQ(host.writes, 0);

    // A cancelled panel changes nothing.
    tab.addFolderButton()->click();
    // The host's answer starts empty, so this click acts as a cancelled panel. The pick request is
    // still recorded, with its button, its start folder and whether files may be chosen.
    ASSERT_EQ(host.picks.size(), 1u);
    EXPECT_EQ(host.picks[0].button, "Add");
    EXPECT_EQ(host.picks[0].startIn, dir / "home");
    EXPECT_FALSE(host.picks[0].files);
    EXPECT_EQ(host.writes, 0);

    host.answer = {dir / "home/Tunes", dir / "home/Videos", dir / "home/Music"};
    // Tunes resolves to Music and the later Music is a duplicate, so only Music and Videos are
    // stored, in first-seen order.
    tab.addFolders();
    EXPECT_EQ(host.model.settings.managedFolders,
              (std::vector<std::string>{dir / "home/Music", dir / "home/Videos"}));
    ASSERT_TRUE(buttonNamed(tab, "Stop looking in Videos"));

    // A duplicate put straight into settings: removing Videos must drop every copy, not just the
    // first.
    host.model.settings.managedFolders.push_back(dir / "home/Videos");
    buttonNamed(tab, "Stop looking in Videos")->click();
    EXPECT_EQ(host.model.settings.managedFolders, std::vector<std::string>{dir / "home/Music"});
}

TEST(FoldersTabTest, PinsAreAddedAndRemovedAndAFailedRemovalIsShown) {
    test::FakeSettingsHost host;
    FoldersTab tab(host);
    // The answer is preset, so the click gets both paths at once and the host records them as a
    // single pin call.
    host.answer = {"/home/u/Taxes", "/home/u/passport.pdf"};
    tab.addPinButton()->click();
    ASSERT_EQ(host.picks.size(), 1u);
    EXPECT_TRUE(host.picks[0].files);
    EXPECT_TRUE(host.picks[0].folders);
    EXPECT_EQ(host.picks[0].button, "Keep on This Computer");
    EXPECT_EQ(host.pinned, (std::vector<std::vector<std::string>>{{"/home/u/Taxes", "/home/u/passport.pdf"}}));
    ASSERT_TRUE(buttonNamed(tab, "Remove passport.pdf from this list"));

    // The journal answers later: the row stays meanwhile, then the failure is told.
    host.unpinError = "database is locked";
    buttonNamed(tab, "Remove passport.pdf from this list")->click();
    EXPECT_TRUE(buttonNamed(tab, "Remove passport.pdf from this list"));
    EXPECT_FALSE(tab.pinProblemLabel()->isVisibleTo(&tab));
    host.finishUnpins();
    EXPECT_EQ(host.model.pins.size(), 2u);
    EXPECT_TRUE(tab.pinProblemLabel()->isVisibleTo(&tab));
    EXPECT_EQ(tab.pinProblemLabel()->text(), QStringLiteral("database is locked"));

    // With the error cleared, the second removal succeeds once it is answered; the unpinned list
    // records both attempts.
    host.unpinError.reset();
    buttonNamed(tab, "Remove passport.pdf from this list")->click();
    EXPECT_TRUE(buttonNamed(tab, "Remove passport.pdf from this list"));
    host.finishUnpins();
    EXPECT_EQ(host.model.pins, std::vector<std::string>{"/home/u/Taxes"});
    EXPECT_FALSE(tab.pinProblemLabel()->isVisibleTo(&tab));
    EXPECT_FALSE(buttonNamed(tab, "Remove passport.pdf from this list"));
    EXPECT_EQ(host.unpinned.size(), 2u);
}

TEST(FoldersTabTest, AnAnswerForAClosedTabIsDropped) {
    test::FakeSettingsHost host;
    host.model.pins = {"/home/u/Taxes"};
    {
        // The tab is destroyed before the unpin is answered, so the later reply, even a failure,
        // must be dropped, while the host still keeps the request.
        FoldersTab tab(host);
        buttonNamed(tab, "Remove Taxes from this list")->click();
    }
    host.unpinError = "database is locked";
    host.finishUnpins();
    EXPECT_EQ(host.unpinned, std::vector<std::string>{"/home/u/Taxes"});
}

}  // namespace
}  // namespace keldwick
