#include <QApplication>
#include <QCheckBox>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <functional>
#include <gtest/gtest.h>

#include "model/PreviewModel.h"
#include "preview/FakePreviewHost.h"
#include "preview/PreviewContent.h"
#include "preview/PreviewTable.h"
#include "preview/PreviewWindow.h"
#include "support/KeyboardWalk.h"
#include "support/Ticker.h"

namespace keldwick {
namespace {

constexpr int64_t GB = 1'000'000'000;

ScanReport found() {
    ScanReport r;
    for (const char* name : {"a.iso", "b.zip", "c.tar"})
        r.candidates.emplace_back(std::string("/home/u/Downloads/") + name, false, 2 * GB, 1, Date{1'700'000'000},
                                  LastUsedSource::modificationDate, 1);
    r.skipped = {{"/home/u/Downloads/open.log", "In use <b>now</b>"}};
    r.skippedCount = 1;
    return r;
}

// A first automatic run's preview of what found() lists, and its window.
class PreviewKeyboardTest : public ::testing::Test {
protected:
    test::FakePreviewHost host;
    std::unique_ptr<PreviewWindow> window;

    PreviewKeyboardTest() { host.start(PreviewKind::firstAutomatic).apply(found(), 100 * GB); }

    // The window, shown and taking keys.
    void open() {
        window = std::make_unique<PreviewWindow>(host);
        ASSERT_TRUE(test::activateForKeys(*window));
        QCoreApplication::processEvents();
    }

    // A model that reports a change every tick.
    test::Ticker ticking() {
        return test::Ticker([this] {
            host.model.computerFreeBytes = host.model.computerFreeBytes.value_or(0) + 1;
            host.changed();
        });
    }
};

TEST_F(PreviewKeyboardTest, TabLeavesTheListAndTheMenuKeysActOnTheSelection) {
    ASSERT_NO_FATAL_FAILURE(open());
    PreviewContent& content = *window->content();
    QTableView* view = content.findChild<QTableView*>();
    ASSERT_NE(view, nullptr);
    view->setFocus();
    EXPECT_EQ(test::keyboardOrderProblem(*window), "");

    view->setFocus();
    view->selectAll();
    std::vector<std::string> offered;
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions()) offered.push_back(action->text().toStdString());
            menu->close();
        }
    });
    QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_EQ(offered, (std::vector<std::string>{"Always Keep on This Computer", "Show in Folder"}));
}

// While the model reports progress every tick, a row unticked by keys keeps its place, the
// cursor and the selection, and the approval switch shows the user's own turn of it.
TEST_F(PreviewKeyboardTest, TogglesAndSelectionHoldThroughTicks) {
    ASSERT_NO_FATAL_FAILURE(open());
    PreviewContent& content = *window->content();
    QTableView* view = content.tableView();
    PreviewTable* table = content.table();
    test::Ticker ticker = ticking();

    view->setFocus();
    view->setCurrentIndex(table->index(1, PreviewTable::toggleColumn));
    // Chosen outright: a Shift left held by an earlier test's menu would extend a click.
    view->selectionModel()->select(table->index(1, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const std::string chosen = table->rowAt(1).candidate.path;
    ticker.press(Qt::Key_Space);
    EXPECT_FALSE(table->rowAt(1).included);
    EXPECT_EQ(table->rowAt(1).candidate.path, chosen);
    EXPECT_EQ(view->currentIndex().row(), 1);
    ticker.settle();
    ticker.settle();
    EXPECT_EQ(view->currentIndex().row(), 1);
    EXPECT_EQ(view->selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(view->hasFocus());

    QCheckBox* approval = content.approvalSwitch();
    ASSERT_TRUE(approval->isVisible());
    const bool before = approval->isChecked();
    ASSERT_TRUE(ticker.click(approval, QPoint(8, approval->height() / 2)));  // on its box
    EXPECT_EQ(approval->isChecked(), !before);
    EXPECT_EQ(content.preview()->keepAsking(), !before);
}

// With the focus on a button no cell of the list is told as focused, through the list's
// refreshes too; back in the list the cursor is on the row it left.
TEST_F(PreviewKeyboardTest, OnlyAFocusedListHasAFocusedCell) {
    ASSERT_NO_FATAL_FAILURE(open());
    PreviewContent& content = *window->content();
    QTableView* view = content.tableView();
    PreviewTable* table = content.table();
    test::Ticker ticker = ticking();
    const std::vector<std::pair<int, int>> onSecondRow = {{1, 0}};

    view->setFocus();
    view->setCurrentIndex(table->index(1, 0));
    EXPECT_EQ(test::focusedCells(view), onSecondRow);
    content.approvalSwitch()->setFocus();
    EXPECT_TRUE(test::focusedCells(view).empty());
    ticker.settle();
    ticker.settle();
    EXPECT_TRUE(test::focusedCells(view).empty()) << "refreshed while the focus is elsewhere";
    view->setFocus();
    EXPECT_EQ(view->currentIndex().row(), 1);
    EXPECT_EQ(test::focusedCells(view), onSecondRow);
}

// Space on a row's tick box unticks it where it is, and the cursor stays on it, so the
// next key acts on the same row.
TEST_F(PreviewKeyboardTest, UntickingARowKeepsItsPlaceAndTheCursor) {
    ASSERT_NO_FATAL_FAILURE(open());
    QTableView* view = window->content()->findChild<QTableView*>();
    ASSERT_NE(view, nullptr);
    auto* table = qobject_cast<PreviewTable*>(view->model());
    ASSERT_NE(table, nullptr);
    auto order = [&] {
        std::vector<std::string> paths;
        for (const PreviewRow& row : table->rows()) paths.push_back(row.candidate.path);
        return paths;
    };
    // Two of the three fill the goal; unticking the first brings the third in below.
    const std::vector<std::string> before = order();
    ASSERT_EQ(before.size(), 2u);
    view->setFocus();
    view->setCurrentIndex(table->index(0, PreviewTable::toggleColumn));
    QTest::keyClick(view, Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_FALSE(table->rowAt(0).included);
    EXPECT_EQ(order(), (std::vector<std::string>{before[0], before[1], "/home/u/Downloads/c.tar"}));
    EXPECT_EQ(view->currentIndex(), table->index(0, PreviewTable::toggleColumn));
    QTest::keyClick(view, Qt::Key_Space);
    QCoreApplication::processEvents();
    EXPECT_TRUE(table->rowAt(0).included);
    EXPECT_EQ(order(), before);
    EXPECT_EQ(view->currentIndex(), table->index(0, PreviewTable::toggleColumn));
}

TEST_F(PreviewKeyboardTest, ReturnClosesAPreviewWithNothingToMove) {
    host.start().apply(ScanReport{}, 100 * GB);
    QPointer<PreviewWindow> closing = new PreviewWindow(host);  // deletes itself once closed
    ASSERT_TRUE(test::activateForKeys(*closing));
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::focusWidget(), closing->content()->closeButton());
    EXPECT_EQ(test::keyboardOrderProblem(*closing), "");
    closing->content()->closeButton()->setFocus();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return closing.isNull(); }, 2000));
    EXPECT_EQ(host.calls, std::vector<std::string>{"closed"});
}

// Return is the run button's key wherever the focus is in the window, as a check opens it
// (the list first) or the user left it, except on "Not Now", which Return presses.
TEST_F(PreviewKeyboardTest, ReturnRunsTheMoveFromAnyControlButNotNow) {
    struct Case {
        const char* focus;
        std::function<QWidget*(PreviewContent&)> control;
        std::vector<std::string> calls;
    };
    const std::vector<std::string> approved{"approve", "closed"};
    const std::vector<Case> cases = {
        {"as the window opens", [](PreviewContent&) { return nullptr; }, approved},
        {"the list", [](PreviewContent& c) { return c.findChild<QTableView*>(); }, approved},
        {"the approval switch", [](PreviewContent& c) { return c.approvalSwitch(); }, approved},
        {"the skipped files' toggle", [](PreviewContent& c) { return c.skippedToggle(); }, approved},
        {"the run button", [](PreviewContent& c) { return c.runButton(); }, approved},
        {"Not Now", [](PreviewContent& c) { return c.notNowButton(); }, {"closed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focus);
        test::FakePreviewHost host;
        host.start(PreviewKind::firstAutomatic).apply(found(), 100 * GB);
        QPointer<PreviewWindow> shown = new PreviewWindow(host);  // deletes itself once closed
        ASSERT_TRUE(test::activateForKeys(*shown));
        QCoreApplication::processEvents();
        if (QWidget* control = c.control(*shown->content())) control->setFocus(Qt::TabFocusReason);
        QWidget* receiver = QApplication::focusWidget() ? QApplication::focusWidget() : shown.data();
        QTest::keyClick(receiver, Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return shown.isNull(); }, 2000));
        EXPECT_EQ(host.calls, c.calls);
        delete shown.data();
    }
}

TEST_F(PreviewKeyboardTest, AccessibleNamesAndDescriptionsArePlainText) {
    host.model.activity = Activity::restoring;  // the run button says why it waits
    ASSERT_NO_FATAL_FAILURE(open());
    EXPECT_EQ(test::accessibleMarkup(*window), std::vector<std::string>{});
}

}  // namespace
}  // namespace keldwick
