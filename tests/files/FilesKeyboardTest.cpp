/*
 * Keyboard, focus and screen-reader tests of the files window, run over the fake host with three
 * moved records and a temporary drive folder holding one.txt and Folder. Each test builds a
 * `FilesWindow`, then drives it by keys, accessible actions or emitted signals. It checks tab
 * order, focused cells, menus, breadcrumbs and the host's recorded calls. The drive browser may
 * list in the background, so every switch to it waits for `listed` while it is still loading.
 */
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QItemSelectionModel>
#include <gtest/gtest.h>
#include <algorithm>
#include <optional>

#include "files/DriveContentsView.h"
#include "files/DriveTable.h"
#include "files/FakeFilesHost.h"
#include "files/FilesWindow.h"
#include "files/MovedFilesView.h"
#include "support/KeyboardWalk.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

// Size grows with the id (id 3 gives 3000). The original path sits under /home/u/Documents and the
// drive path under Keldwick/.
OffloadRecord record(int64_t id, const std::string& name) {
    OffloadRecord r;
    r.id = id;
    r.originalPath = "/home/u/Documents/" + name;
    r.driveID = "ID";
    r.driveRelativePath = "Keldwick/" + name;
    r.phase = Phase::offloaded;
    r.size = 1000 * id;
    return r;
}

// The menu shown now over `parent`, with its actions' titles.
QMenu* shownMenu(QWidget& parent) {
    // Returns the first visible menu among the widget's children, or nullptr when none is shown.
    for (QMenu* menu : parent.findChildren<QMenu*>())
        if (menu->isVisible()) return menu;
    return nullptr;
}

// Needs an exact text match; returns the first such action or nullptr.
QAction* actionTitled(QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
        if (action->text() == title) return action;
    return nullptr;
}

struct FilesKeyboardTest : ::testing::Test {
    test::FakeFilesHost host;
    test::TempDir drive;

    void SetUp() override {
        host.model.records = {record(1, "a.iso"), record(2, "b.iso"), record(3, "c.iso")};
        test::writeFile(drive / "one.txt", "1");
        test::makeDirs(drive / "Folder");
        // Pointing the drive root at the temporary folder lets the browser list one.txt and
        // Folder.
        host.model.driveRoot = drive.path();
    }
};

TEST_F(FilesKeyboardTest, TabReachesEveryControlOfBothTabsAndComesBack) {
    FilesWindow window(host);
    ASSERT_TRUE(test::activateForKeys(window));
    window.moved()->setSelection({1, 2});  // the selection's button takes part
    window.moved()->table()->setFocus();
    // An empty string means the walk found no fault in the order.
    EXPECT_EQ(test::keyboardOrderProblem(window), "");

    window.everythingTab()->click();
    ASSERT_NE(window.everything(), nullptr);
    QSignalSpy listed(window.everything(), &DriveContentsView::listed);
    // Waits only while loading: had the listing already finished, `listed` would never fire again
    // and the wait would time out.
    ASSERT_TRUE(window.everything()->isLoading() ? listed.wait(5000) : true);
    window.everything()->table()->setFocus();
    EXPECT_EQ(test::keyboardOrderProblem(window), "");
}

// A screen reader hears a list's cell as focused only while the list has the focus: with
// the focus on a button none is, the selection stays, and back in the list the keys work
// from the row they left. Both lists: the moved files and the drive browser.
TEST_F(FilesKeyboardTest, AListCellIsFocusedOnlyWhileTheListIs) {
    // A third entry gives the browser at least three rows (one.txt, two.txt, Folder), so Down from
    // row 1 has a row 2 to reach.
    test::writeFile(drive / "two.txt", "2");
    FilesWindow window(host);
    ASSERT_TRUE(test::activateForKeys(window));
    const auto onRow = [](int row) { return std::vector<std::pair<int, int>>{{row, 0}}; };
    // The first pass checks the moved list; the second switches tabs and checks the browser's
    // table instead.
    for (const bool browser : {false, true}) {
        QTableView* table = window.moved()->table();
        if (browser) {
            window.everythingTab()->click();
            ASSERT_NE(window.everything(), nullptr);
            QSignalSpy listed(window.everything(), &DriveContentsView::listed);
            ASSERT_TRUE(window.everything()->isLoading() ? listed.wait(5000) : true);
            table = window.everything()->table();
        }
        SCOPED_TRACE(browser ? "drive browser" : "moved files");
        // In both passes the everything segment is the widget that takes focus away from the list.
        QAbstractButton* button = window.everythingTab();
        ASSERT_GE(table->model()->rowCount(), 3);
        table->setFocus();
        table->selectionModel()->setCurrentIndex(table->model()->index(1, 0),
                                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        EXPECT_EQ(test::focusedCells(table), onRow(1));

        button->setFocus();
        ASSERT_TRUE(button->hasFocus());
        EXPECT_TRUE(test::focusedCells(table).empty());
        ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
        EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), 1);

        table->setFocus();
        EXPECT_EQ(test::focusedCells(table), onRow(1));
        // Down from row 1 landing on row 2 shows that the current row survived the focus leaving.
        QTest::keyClick(table, Qt::Key_Down);
        EXPECT_EQ(table->currentIndex().row(), 2);
    }
}

// From the list, Tab runs along the bottom row from the left, then round to the segment.
TEST_F(FilesKeyboardTest, TabLeavesTheListAlongTheBottomRowFromTheLeft) {
    FilesWindow window(host);
    ASSERT_TRUE(test::activateForKeys(window));
    window.moved()->setSelection({1});
    QCoreApplication::processEvents();
    window.moved()->table()->setFocus();
    const test::TabWalk walk = test::walkByTab(window, false);
    std::vector<QString> names;
    for (QWidget* w : walk.visited) names.push_back(test::accessibleNameOf(w));
    ASSERT_GE(names.size(), 4u);
    // Only the first four stops are compared: the bottom row from the left, then the moved
    // segment.
    names.resize(4);
    const QString selection = test::accessibleNameOf(window.moved()->selectionButton());
    EXPECT_EQ(names, (std::vector<QString>{QStringLiteral("Move Files\u2026"), selection,
                                           QStringLiteral("Bring Everything Back\u2026"),
                                           test::accessibleNameOf(window.movedTab())}));
}

TEST_F(FilesKeyboardTest, SegmentsSwitchByArrowsSpaceAndTheirAccessibleActions) {
    FilesWindow window(host);
    ASSERT_TRUE(test::activateForKeys(window));
    // A screen reader's Toggle checks the segment without a click: the view follows.
    QAccessibleInterface* everything = QAccessible::queryAccessibleInterface(window.everythingTab());
    ASSERT_NE(everything->actionInterface(), nullptr);
    everything->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(host.model.filesTab, FilesTab::everything);
    EXPECT_NE(window.everything(), nullptr);
    EXPECT_EQ(window.moved(), nullptr);
    // Pressing the moved segment's accessible action switches back and recreates the moved view.
    QAccessible::queryAccessibleInterface(window.movedTab())
        ->actionInterface()
        ->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(host.model.filesTab, FilesTab::moved);
    EXPECT_NE(window.moved(), nullptr);

    // Focused as by Tab; Right then checks the neighbour and moves focus to it, and Left and Space
    // are tried the same way.
    window.movedTab()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.movedTab(), Qt::Key_Right);
    EXPECT_EQ(host.model.filesTab, FilesTab::everything);
    EXPECT_EQ(QApplication::focusWidget(), window.everythingTab());
    QTest::keyClick(window.everythingTab(), Qt::Key_Left);
    EXPECT_EQ(host.model.filesTab, FilesTab::moved);
    window.everythingTab()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(window.everythingTab(), Qt::Key_Space);
    EXPECT_EQ(host.model.filesTab, FilesTab::everything);
}

TEST_F(FilesKeyboardTest, MenuKeysOfferTheSelectionsActions) {
    FilesWindow window(host);
    ASSERT_TRUE(test::activateForKeys(window));
    MovedFilesView& moved = *window.moved();
    moved.setSelection({1, 3});
    moved.table()->setFocus();
    // Shift+F10 and the Menu key each open the menu, and each pass triggers Bring Back, so the
    // host ends with two identical restores.
    for (const auto& [key, modifiers] : {std::pair{Qt::Key_F10, Qt::ShiftModifier}, std::pair{Qt::Key_Menu, Qt::NoModifier}}) {
        QTest::keyClick(moved.table(), key, modifiers);
        QCoreApplication::processEvents();
        QMenu* menu = shownMenu(window);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(menu->parentWidget(), &window);
        // A screen reader walking the program's tree meets the menu, named, with its actions.
        QAccessibleInterface* program = QAccessible::queryAccessibleInterface(qApp);
        QAccessibleInterface* listed = nullptr;
        // Looks among the application's accessible children for this menu; it must be the last of
        // them.
        for (int i = 0; i < program->childCount(); ++i)
            if (program->child(i) && program->child(i)->object() == menu) listed = program->child(i);
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(program->indexOfChild(listed), program->childCount() - 1);
        EXPECT_EQ(listed->role(), QAccessible::PopupMenu);
        EXPECT_EQ(listed->text(QAccessible::Name), "Actions");
        QStringList actions;
        for (int i = 0; i < listed->childCount(); ++i) actions << listed->child(i)->text(QAccessible::Name);
        EXPECT_TRUE(actions.contains("Bring Back")) << actions.join(", ").toStdString();
        QAction* bringBack = actionTitled(*menu, "Bring Back");
        ASSERT_NE(bringBack, nullptr);
        bringBack->trigger();
        // Closing the menu keeps it from being found again by `shownMenu` on the next pass.
        menu->close();
        QCoreApplication::processEvents();
    }
    // Two entries of {1, 3}: one for each key that opened the menu.
    EXPECT_EQ(host.restored, (std::vector<std::vector<int64_t>>(2, {1, 3})));

    // Return on a focused button presses it, though a window's buttons ignore it by themselves.
    for (QPushButton* button : moved.findChildren<QPushButton*>()) {
        // Only the Move Files… button is pressed; the 300 ms wait lets the animated press finish
        // before the check.
        if (button->text() != QStringLiteral("Move Files\u2026")) continue;
        button->setFocus(Qt::TabFocusReason);
        QTest::keyClick(button, Qt::Key_Return);
        QTest::qWait(300);  // the press is animated
    }
    EXPECT_EQ(host.calls.back(), "chooseFilesToMove");
}

// Return on the browser's focused row does what a double-click does: a file opens, a
// folder is entered. A folder shows its kind with no size beside it.
TEST_F(FilesKeyboardTest, ReturnOnABrowserRowOpensItAsADoubleClickDoes) {
    FilesWindow window(host);
    ASSERT_TRUE(test::activateForKeys(window));
    window.everythingTab()->click();
    DriveContentsView& view = *window.everything();
    QSignalSpy listed(&view, &DriveContentsView::listed);
    ASSERT_TRUE(view.isLoading() ? listed.wait(5000) : true);
    QTableView* table = view.table();
    // Returns -1 when no row has that name in the name column.
    const auto rowNamed = [&](const QString& name) {
        for (int row = 0; row < view.model()->rowCount(); ++row)
            if (view.model()->index(row, DriveTable::nameColumn).data().toString() == name) return row;
        return -1;
    };
    const int file = rowNamed("one.txt"), folder = rowNamed("Folder");
    ASSERT_GE(file, 0);
    ASSERT_GE(folder, 0);
    // A folder's size cell shows an em dash rather than a number.
    EXPECT_EQ(view.model()->index(folder, DriveTable::sizeColumn).data().toString(), "\u2014");
    EXPECT_EQ(view.model()->index(folder, DriveTable::kindColumn).data().toString(), "Folder");

    table->setFocus();
    table->setCurrentIndex(view.model()->index(file, 0));
    QTest::keyClick(table, Qt::Key_Return);
    EXPECT_EQ(host.opened, std::vector<std::string>{drive / "one.txt"});
    table->setCurrentIndex(view.model()->index(folder, 0));
    // Keypad Enter enters the folder: the crumbs become the root plus Folder, and `opened` stays
    // at one entry because the folder was not opened.
    QTest::keyClick(table, Qt::Key_Enter, Qt::KeypadModifier);
    ASSERT_TRUE(view.isLoading() ? listed.wait(5000) : true);
    ASSERT_EQ(view.crumbButtons().size(), 2u);
    EXPECT_EQ(view.crumbButtons().back()->text(), "Folder");
    EXPECT_EQ(host.opened.size(), 1u);
}

// Return or a double-click on several selected rows opens each in the file manager; on
// exactly one folder it goes into it.
TEST_F(FilesKeyboardTest, ReturnOrADoubleClickOnSeveralRowsOpensEach) {
    test::makeDirs(drive / "Second");
    // `opened` lists the paths expected in the file manager; `entered`, when set, names the folder
    // the view should have gone into.
    struct Case {
        const char* name;
        std::vector<QString> selected;
        bool doubleClick;
        std::vector<std::string> opened;
        std::optional<QString> entered;
    };
    const std::vector<Case> cases = {
        {"Return on two folders", {"Folder", "Second"}, false, {drive / "Folder", drive / "Second"}, std::nullopt},
        {"a double-click on two folders", {"Folder", "Second"}, true, {drive / "Folder", drive / "Second"},
         std::nullopt},
        {"Return on a folder and a file", {"one.txt", "Folder"}, false, {drive / "one.txt", drive / "Folder"},
         std::nullopt},
        {"Return on one folder", {"Second"}, false, {}, QString("Second")},
        {"a double-click on one folder", {"Folder"}, true, {}, QString("Folder")},
    };
    // Each case gets a fresh window over the shared host, so `opened` is cleared first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.opened.clear();
        FilesWindow window(host);
        ASSERT_TRUE(test::activateForKeys(window));
        window.everythingTab()->click();
        DriveContentsView& view = *window.everything();
        QSignalSpy listed(&view, &DriveContentsView::listed);
        ASSERT_TRUE(view.isLoading() ? listed.wait(5000) : true);
        QTableView* table = view.table();
        table->setFocus();
        table->clearSelection();
        QModelIndex last;
        for (const QString& name : c.selected) {
            for (int row = 0; row < view.model()->rowCount(); ++row) {
                const QModelIndex index = view.model()->index(row, DriveTable::nameColumn);
                if (index.data().toString() != name) continue;
                table->selectionModel()->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
                last = index;
            }
        }
        ASSERT_TRUE(last.isValid());
        // NoUpdate makes the last matched row current without touching the selection just built.
        table->selectionModel()->setCurrentIndex(last, QItemSelectionModel::NoUpdate);
        if (c.doubleClick) {
            // The signal is emitted directly to stand for the double-click gesture.
            emit table->doubleClicked(last);
        } else {
            QTest::keyClick(table, Qt::Key_Return);
        }
        ASSERT_TRUE(view.isLoading() ? listed.wait(5000) : true);
        std::vector<std::string> opened = host.opened;
        // Both lists are sorted, so the order the rows are opened in is not checked.
        std::sort(opened.begin(), opened.end());
        std::vector<std::string> expected = c.opened;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(opened, expected);
        if (c.entered) {
            ASSERT_EQ(view.crumbButtons().size(), 2u);
            EXPECT_EQ(view.crumbButtons().back()->text(), *c.entered);
        } else {
            // One crumb means the view stayed at the drive's top folder.
            EXPECT_EQ(view.crumbButtons().size(), 1u);
        }
    }
}

// The search field's clear button, a button of Qt's own, is named for a screen reader.
TEST_F(FilesKeyboardTest, TheSearchFieldsClearButtonIsNamed) {
    FilesWindow window(host);
    window.show();
    auto* search = window.findChild<QLineEdit*>();
    ASSERT_NE(search, nullptr);
    search->setText(QStringLiteral("iso"));
    QCoreApplication::processEvents();
    int named = 0;
    // Only visible tool buttons are counted: with text in the field, exactly one is expected.
    for (auto* button : search->findChildren<QToolButton*>()) {
        if (!button->isVisible()) continue;
        EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), "Clear Search");
        ++named;
    }
    EXPECT_EQ(named, 1);
}

TEST_F(FilesKeyboardTest, AccessibleNamesAndDescriptionsArePlainText) {
    // A name this long cannot fit the segment, which should then carry a tooltip.
    host.model.settings.drive = Drive{"ID", "A drive with a name much too long for the segment to show"};
    FilesWindow window(host);
    window.resize(820, 460);
    window.show();
    window.moved()->setSelection({1});
    QCoreApplication::processEvents();
    EXPECT_FALSE(window.everythingTab()->toolTip().isEmpty());  // the long name is shortened
    // An empty list means no accessible name or description carries markup.
    EXPECT_EQ(test::accessibleMarkup(window), std::vector<std::string>{});
}

}  // namespace
}  // namespace keldwick
