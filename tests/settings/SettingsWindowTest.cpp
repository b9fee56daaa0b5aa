/*
 * Tests the General and Drive tabs and the SettingsWindow that holds all the tabs, as widgets
 * against FakeSettingsHost. Settings go through the host as counted writes. Login items, update
 * choices, speed checks, drive use and tab changes go through host calls of their own, so a test
 * can tell which path a control took. changeElsewhere makes the window redraw from the model, and
 * the tests check that these redraws follow the model without writing back. Drive listings can be
 * held and answered by hand, so late or out-of-order answers can be driven step by step.
 */
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QAccessible>
#include <functional>
#include <gtest/gtest.h>

#include "settings/DriveTab.h"
#include "settings/FakeSettingsHost.h"
#include "settings/GeneralTab.h"
#include "settings/SettingsWindow.h"
#include "ui/DriveRow.h"
#include "support/KeyboardWalk.h"
#include "ui/KeepFreePicker.h"

namespace keldwick {
namespace {

constexpr int64_t GB = 1'000'000'000;

TEST(GeneralTabTest, OpeningWritesNothingAndEditsAreSaved) {
    test::FakeSettingsHost host;
    host.model.settings.thresholdBytes = 12'500'000'000;  // not a fixed choice
    host.model.settings.automaticRunsApproved = true;
    GeneralTab tab(host);
    EXPECT_EQ(host.writes, 0);
    ASSERT_EQ(tab.keepFreePicker()->choices().size(), 4u);
    // 12.5 GB matches none of the four levels, and the fourth radio is the one checked.
    EXPECT_TRUE(tab.keepFreePicker()->radio(3)->isChecked());
    // Automatic runs are approved, so the ask-first box is off; it shows the inverse of that
    // setting.
    EXPECT_FALSE(tab.askFirstBox()->isChecked());

    // A pause switched on from the menu shows at once, and nothing is written back.
    host.changeElsewhere([](ModelState& m) { m.settings.isPaused = true; });
    EXPECT_TRUE(tab.pauseBox()->isChecked());
    EXPECT_EQ(host.writes, 0);

    // A level sets threshold and target together: the second level gives 20 and 30 GB, and the
    // first lowers the target to 15 GB.
    tab.keepFreePicker()->radio(1)->click();
    EXPECT_EQ(host.model.settings.thresholdBytes, 20 * GB);
    EXPECT_EQ(host.model.settings.targetBytes, 30 * GB);
    tab.keepFreePicker()->radio(0)->click();
    EXPECT_EQ(host.model.settings.targetBytes, 15 * GB);

    tab.askFirstBox()->click();
    EXPECT_FALSE(host.model.settings.automaticRunsApproved);
    EXPECT_EQ(tab.askCaptionLabel()->text(),
              QStringLiteral("Keldwick shows you the list of files and waits for your OK before moving anything."));
    tab.pauseBox()->click();
    EXPECT_FALSE(host.model.settings.isPaused);
    tab.notificationsBox()->click();
    EXPECT_FALSE(host.model.settings.notificationsEnabled);
    // One write per click: two levels, ask first, pause and notifications.
    EXPECT_EQ(host.writes, 5);
}

TEST(GeneralTabTest, ARefusedLoginItemShowsWhatTheSystemDoes) {
    test::FakeSettingsHost host;
    host.login = true;
    GeneralTab tab(host);
    EXPECT_TRUE(tab.loginBox()->isChecked());
    // The refused change is still requested, as false since the box was on, but the box springs
    // back to on and the system's message shows after a fixed prefix.
    host.loginError = "Read-only file system";
    tab.loginBox()->click();
    EXPECT_EQ(host.loginSets, std::vector<bool>{false});
    EXPECT_TRUE(tab.loginBox()->isChecked());
    EXPECT_TRUE(tab.loginProblemLabel()->isVisibleTo(&tab));
    EXPECT_EQ(tab.loginProblemLabel()->text(),
              QStringLiteral("Keldwick couldn't change whether it opens when you log in: Read-only file system"));

    host.loginError.reset();
    tab.loginBox()->click();
    EXPECT_FALSE(tab.loginBox()->isChecked());
    EXPECT_FALSE(host.login);
    EXPECT_FALSE(tab.loginProblemLabel()->isVisibleTo(&tab));
    // The login item goes through its own host call, never through a settings write.
    EXPECT_EQ(host.writes, 0);

    // In a sandbox, which starts programs at login by its own rules, there is no switch.
    test::FakeSettingsHost sandboxed;
    sandboxed.sandboxed = true;
    GeneralTab confined(sandboxed);
    EXPECT_EQ(confined.loginBox(), nullptr);
    for (auto* box : confined.findChildren<QCheckBox*>())
        EXPECT_NE(box->text(), QStringLiteral("Open Keldwick when you log in"));
    EXPECT_TRUE(sandboxed.loginSets.empty());
}

TEST(GeneralTabTest, UpdatesAsTheBuildAllows) {
    {
        test::FakeSettingsHost host;
        GeneralTab tab(host);
        // Default facts leave updates unset: there is no automatic-check box, and the check button
        // is disabled.
        EXPECT_FALSE(tab.automaticChecksBox());
        EXPECT_FALSE(tab.checkForUpdatesButton()->isEnabled());
    }
    test::FakeSettingsHost host;
    // The fifth fact, the stored download choice, is off, and the sixth allows replacement, so the
    // download box starts enabled and unchecked.
    host.facts = {true, false, true, "1.4 (212)", false, true, ""};
    GeneralTab tab(host);
    ASSERT_TRUE(tab.automaticChecksBox());
    EXPECT_TRUE(tab.automaticChecksBox()->isChecked());
    EXPECT_FALSE(tab.checkForUpdatesButton()->isEnabled());
    tab.automaticChecksBox()->click();
    EXPECT_EQ(host.automaticChecks, std::vector<bool>{false});
    // Once the host can check, render re-reads the facts and enables the button.
    host.facts.canCheck = true;
    tab.render();
    tab.checkForUpdatesButton()->click();
    EXPECT_EQ(host.updateChecks, 1);
    // Installing by itself: on and off where it can replace itself.
    ASSERT_TRUE(tab.automaticDownloadsBox());
    EXPECT_TRUE(tab.automaticDownloadsBox()->isEnabled());
    EXPECT_FALSE(tab.downloadsNoteLabel()->isVisibleTo(&tab));
    tab.automaticDownloadsBox()->click();
    EXPECT_EQ(host.automaticDownloads, std::vector<bool>{true});
    EXPECT_TRUE(tab.automaticDownloadsBox()->isChecked());
    // Update choices go to the host's own lists, never into settings.
    EXPECT_EQ(host.writes, 0);

    // Where it can't: off, disabled, and the reason under it.
    test::FakeSettingsHost other;
    // Stored on but unable to replace itself: the box shows off and disabled, and the note is the
    // reason plus a fixed sentence.
    other.facts = {true, true, true, "1.4 (212)", true, false,
                   "Keldwick can't replace itself here: it runs from its build folder."};
    GeneralTab elsewhere(other);
    EXPECT_FALSE(elsewhere.automaticDownloadsBox()->isChecked());
    EXPECT_FALSE(elsewhere.automaticDownloadsBox()->isEnabled());
    EXPECT_TRUE(elsewhere.downloadsNoteLabel()->isVisibleTo(&elsewhere));
    EXPECT_EQ(elsewhere.downloadsNoteLabel()->text(), "Keldwick can't replace itself here: it runs from its build folder. "
                                                      "Installing an update opens its download page.");
}

TEST(SettingsWindowTest, TabsFollowTheModelAndASaveProblemShows) {
    test::FakeSettingsHost host;
    host.model.settingsTab = SettingsTab::advanced;
    SettingsWindow window(host);
    // The tabs run general, folders, drive, advanced, so advanced is index 3.
    EXPECT_EQ(window.tabs()->currentIndex(), 3);
    EXPECT_EQ(window.width(), SettingsWindow::fixedWidth);
    EXPECT_FALSE(window.problemLabel()->isVisibleTo(&window));

    // A change of tab by the user is reported to the host once.
    window.tabs()->setCurrentIndex(1);
    EXPECT_EQ(host.tabs, std::vector<SettingsTab>{SettingsTab::folders});
    host.changeElsewhere([](ModelState& m) { m.settingsTab = SettingsTab::drive; });
    // A change of tab in the model moves the tab bar without reporting back, so host.tabs keeps
    // its single entry.
    EXPECT_EQ(window.tabs()->currentIndex(), 2);
    EXPECT_EQ(host.tabs.size(), 1u);

    host.problem = "rename failed for settings.json: No space left on device";
    // An empty change triggers the redraw that picks up the host's save problem, which shows after
    // a fixed prefix.
    host.changeElsewhere([](ModelState&) {});
    EXPECT_TRUE(window.problemLabel()->isVisibleTo(&window));
    EXPECT_EQ(window.problemLabel()->text(), QStringLiteral("Keldwick couldn't save your settings: rename failed for "
                                                            "settings.json: No space left on device"));
    EXPECT_EQ(host.writes, 0);
}

TEST(SettingsWindowTest, EveryTabIsWorkedByKeyboardAndReadAsPlainText) {
    test::FakeSettingsHost host;
    host.model.settings.managedFolders = {"/home/u/Documents"};
    SettingsWindow window(host);
    ASSERT_TRUE(test::activateForKeys(window));
    // On every tab the keyboard order must report no problem, and accessibleMarkup must find
    // nothing.
    for (int tab = 0; tab < window.tabs()->count(); ++tab) {
        SCOPED_TRACE(tab);
        window.tabs()->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        window.tabs()->setFocus();
        EXPECT_EQ(test::keyboardOrderProblem(window), "");
        EXPECT_EQ(test::accessibleMarkup(window), std::vector<std::string>{});
    }
}

TEST(DriveTabTest, ACheckUnderWayShowsInANewWindowAndTheChooserMarksTheDrive) {
    test::FakeSettingsHost host;
    host.model.settings.drive = Drive{"D1", "Archive"};
    host.model.driveRoot = "/media/u/Archive";
    // A check already running when the tab opens must show at once, with both drive buttons
    // disabled; the folder button shows because the drive is plugged in.
    host.work.working = kCheckingSpeed;
    DriveTab tab(host);
    EXPECT_TRUE(tab.workingLabel()->isVisibleTo(&tab));
    EXPECT_FALSE(tab.differentDriveButton()->isEnabled());
    EXPECT_FALSE(tab.checkSpeedButton()->isEnabled());
    EXPECT_TRUE(tab.showFolderButton()->isVisibleTo(&tab));

    // The work is replaced by no task and an error: the working label goes, the error shows, and
    // both buttons act again.
    host.work = {std::nullopt, "Keldwick couldn't use Stick: Read-only file system"};
    host.changeElsewhere([](ModelState&) {});
    EXPECT_FALSE(tab.workingLabel()->isVisibleTo(&tab));
    EXPECT_TRUE(tab.errorLabel()->isVisibleTo(&tab));
    tab.checkSpeedButton()->click();
    EXPECT_EQ(host.speedChecks, 1);
    tab.showFolderButton()->click();
    EXPECT_EQ(host.foldersShown, 1);

    // Only the first option carries the stored drive, so only its row is marked chosen.
    DriveOption same, other;
    same.volume.name = "Archive";
    same.volume.mountPath = "/media/u/Archive";
    same.existing = Drive{"D1", "Archive"};
    other.volume.name = "Stick";
    other.volume.mountPath = "/media/u/Stick";
    host.drives = {same, other};
    tab.differentDriveButton()->click();
    ASSERT_TRUE(tab.chooser());
    const auto rows = tab.chooser()->findChildren<DriveRow*>();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0]->isChosen());
    EXPECT_FALSE(rows[1]->isChosen());
    ASSERT_TRUE(rows[1]->chooseButton());
    // By keyboard: the rows' buttons in reading order before Cancel, each naming its drive.
    DriveChooser* chooser = tab.chooser();
    ASSERT_TRUE(test::activateForKeys(*chooser));
    EXPECT_EQ(test::keyboardOrderProblem(*chooser), "");
    EXPECT_EQ(rows[1]->chooseButton()->accessibleName(), QString::fromUtf8("Use \u201cStick\u201d"));
    // Choosing hands the picked option to the host rather than writing settings.
    rows[1]->chooseButton()->click();
    ASSERT_EQ(host.used.size(), 1u);
    EXPECT_EQ(host.used[0].volume.name, "Stick");
    EXPECT_EQ(host.writes, 0);
}

// Open, the chooser follows the drives: one plugged in appears, one unplugged goes.
TEST(DriveTabTest, TheOpenChooserFollowsDrivesPluggedInAndUnplugged) {
    test::FakeSettingsHost host;
    host.model.settings.drive = Drive{"D1", "Archive"};
    host.model.driveRoot = "/media/u/Archive";
    DriveOption archive, stick;
    archive.volume.name = "Archive";
    archive.volume.mountPath = "/media/u/Archive";
    archive.existing = Drive{"D1", "Archive"};
    stick.volume.name = "Stick";
    stick.volume.mountPath = "/media/u/Stick";
    host.drives = {archive};
    DriveTab tab(host);
    tab.differentDriveButton()->click();
    ASSERT_TRUE(tab.chooser());
    // Reads the chooser's option names and checks that a row exists for each one.
    const auto names = [&] {
        std::vector<std::string> shown;
        for (const DriveOption& option : tab.chooser()->options()) shown.push_back(option.volume.name);
        EXPECT_EQ(tab.chooser()->findChildren<DriveRow*>().size(), shown.size());
        return shown;
    };
    EXPECT_EQ(names(), std::vector<std::string>{"Archive"});
    struct Step {
        std::vector<DriveOption> mounted;
        std::vector<std::string> shown;
    };
    // Each step replaces the mounted drives and sends the signal, and the open chooser must match:
    // a drive is added, then the chosen one goes, then none is left.
    for (const Step& step : std::vector<Step>{{{archive, stick}, {"Archive", "Stick"}},
                                              {{stick}, {"Stick"}},
                                              {{}, {}}}) {
        host.drives = step.mounted;
        emit host.volumesChanged();
        EXPECT_EQ(names(), step.shown);
    }
    // Closed, it lists nothing more.
    tab.chooser()->close();
    // Lets the closing finish before the next signal, which must not bring the chooser back.
    QCoreApplication::processEvents();
    host.drives = {archive};
    emit host.volumesChanged();
    EXPECT_FALSE(tab.chooser());
}

// Listings answer out of order: one begun before a drive was unplugged lands after the one
// begun since, and is dropped, opening or open.
TEST(DriveTabTest, AnOlderListingLandingLastIsDropped) {
    test::FakeSettingsHost host;
    DriveOption archive, stick;
    archive.volume.name = "Archive";
    archive.volume.mountPath = "/media/u/Archive";
    stick.volume.name = "Stick";
    stick.volume.mountPath = "/media/u/Stick";
    // Held listings queue on the host and are answered only when the test calls them, in any
    // order.
    host.holdListings = true;
    DriveTab tab(host);
    const auto shown = [&] {
        std::vector<std::string> names;
        if (tab.chooser())
            for (const DriveOption& option : tab.chooser()->options()) names.push_back(option.volume.name);
        return names;
    };
    host.drives = {archive, stick};
    // Opening the chooser starts listing 0 and the signal starts listing 1. Answering 1 and then 0
    // must leave the newer answer in place and enable the button again.
    tab.differentDriveButton()->click();
    host.drives = {archive};
    emit host.volumesChanged();  // while the first listing runs
    ASSERT_EQ(host.heldListings.size(), 2u);
    host.heldListings[1]();
    host.heldListings[0]();
    EXPECT_EQ(shown(), std::vector<std::string>{"Archive"});
    EXPECT_TRUE(tab.differentDriveButton()->isEnabled());
    // The same with the chooser already open: listing 3, the newer, answers first, and listing 2
    // is dropped.
    host.drives = {archive, stick};
    emit host.volumesChanged();
    host.drives = {stick};
    emit host.volumesChanged();
    ASSERT_EQ(host.heldListings.size(), 4u);
    host.heldListings[3]();
    host.heldListings[2]();
    EXPECT_EQ(shown(), std::vector<std::string>{"Stick"});
}

// The chooser is as tall as its rows, however few lines they have.
TEST(DriveTabTest, TheChooserShowsEveryRowWhole) {
    DriveOption plain;
    plain.volume.name = "Stick";
    plain.volume.mountPath = "/media/u/Stick";
    plain.volume.availableBytes = 60 * GB;
    plain.volume.totalBytes = 64 * GB;
    for (size_t count : {1u, 2u}) {
        SCOPED_TRACE(count);
        // The chooser has no stored drive and no parent. With one row and with two identical rows,
        // each row must fit inside the chooser at no less than its preferred height.
        DriveChooser chooser(std::vector<DriveOption>(count, plain), std::nullopt, nullptr);
        chooser.show();
        QCoreApplication::processEvents();
        const auto rows = chooser.findChildren<DriveRow*>();
        ASSERT_EQ(rows.size(), count);
        for (const DriveRow* row : rows) {
            const int bottom = row->mapTo(&chooser, QPoint(0, row->height())).y();
            EXPECT_LE(bottom, chooser.height());
            EXPECT_GE(row->height(), row->sizeHint().height());
        }
    }
}

// A screen reader reads each fact's caption, then its value.
TEST(DriveTabTest, EachFactIsReadCaptionFirst) {
    test::FakeSettingsHost host;
    host.model.settings.drive = Drive{"D1", "Travel Drive"};
    host.model.driveRoot = "/media/u/Travel";
    VolumeInfo volume;
    volume.name = "Travel Drive";
    volume.availableBytes = 400 * GB;
    volume.totalBytes = 1000 * GB;
    host.model.driveVolume = volume;
    DriveTab tab(host);
    tab.show();
    // The names in the order a screen reader meets them.
    QStringList read;
    // Walks the accessibility tree depth first, skips invisible nodes and collects every non-empty
    // name in the order met.
    std::function<void(QAccessibleInterface*)> walk = [&](QAccessibleInterface* node) {
        for (int i = 0; i < node->childCount(); ++i) {
            QAccessibleInterface* child = node->child(i);
            if (!child || child->state().invisible) continue;
            if (!child->text(QAccessible::Name).isEmpty()) read << child->text(QAccessible::Name);
            walk(child);
        }
    };
    walk(QAccessible::queryAccessibleInterface(&tab));
    // Each value must be the name straight after its caption. Values match by prefix, since the
    // status goes on past "Plugged in", and the last match is the one taken.
    for (const auto& [caption, value] : {std::pair{"Drive", "Travel Drive"}, std::pair{"Status", "Plugged in"}}) {
        const int captionAt = int(read.indexOf(caption));
        int valueAt = -1;
        for (int i = 0; i < read.size(); ++i)
            if (read[i].startsWith(value)) valueAt = i;
        ASSERT_GE(captionAt, 0) << read.join(" | ").toStdString();
        EXPECT_EQ(valueAt, captionAt + 1) << read.join(" | ").toStdString();
    }
}

}  // namespace
}  // namespace keldwick
