/*
 * Tests of the files window and its two views, each driven through a fake host that keeps every
 * call it receives in vectors such as calls, restored, shown, opened and moved. The moved-items
 * view is checked for which ids its actions hand on, its confirmation boxes, selection, search,
 * the problem bar, drops, and which rows a refresh touches. The drive browser lists folders in the
 * background, and stale listings and listings that end after the view is gone are dropped. A test
 * changes host.model, calls host.changed() and then processEvents so the view can refresh before
 * anything is checked. The window tests cover Ctrl+F, the fixed toolbar, tabs kept in the model,
 * clearing the problem on close, and layout at a large font.
 */
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPointer>
#include <QPushButton>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QContextMenuEvent>
#include <QAction>
#include "model/BackgroundExecutor.h"
#include <QToolButton>
#include <QUrl>
#include <gtest/gtest.h>
#include <functional>
#include <map>
#include <set>
#include <unicode/locid.h>
#include <memory>

#include "desktop/Pictures.h"
#include "drives/DriveLayout.h"
#include "files/DriveContentsView.h"
#include "foundation/ItemName.h"
#include "files/DriveTable.h"
#include "files/DropOverlay.h"
#include "files/FakeFilesHost.h"
#include "files/FilesHost.h"
#include "files/FilesWindow.h"
#include "files/MovedFilesView.h"
#include "model/StatusTexts.h"
#include "support/TempDir.h"
#include "ui/EmptyStateView.h"
#include "ui/InterfaceLocale.h"

namespace keldwick {
namespace {

using FakeHost = test::FakeFilesHost;

// Builds a record under /home/u/Documents with its drive copy under Keldwick/; size is 1000 × id,
// so each id has its own size, and every record is on drive "ID".
OffloadRecord record(int64_t id, const std::string& name, Phase phase, bool folder = false) {
    OffloadRecord r;
    r.id = id;
    r.originalPath = "/home/u/Documents/" + name;
    r.driveID = "ID";
    r.driveRelativePath = "Keldwick/" + name;
    r.phase = phase;
    r.size = 1000 * id;
    r.isDirectory = folder;
    return r;
}

// Row order as the view lists it, not the order given in host.model.records: in the first test the
// offloaded record 1 comes after records in other phases.
std::vector<int64_t> shownIds(const MovedFilesView& view) {
    return view.model()->ids();
}

TEST(MovedFilesViewTest, ActionsCallTheModelWithTheRightIds) {
    FakeHost host;
    host.model.records = {record(1, "a", Phase::offloaded), record(2, "b", Phase::returned),
                          record(3, "c", Phase::linkMissing), record(4, "d", Phase::restoreCopying)};
    MovedFilesView view(host);
    // The three records not plainly offloaded (returned, linkMissing, restoreCopying) are listed
    // ahead of the offloaded one.
    EXPECT_EQ(shownIds(view), (std::vector<int64_t>{2, 3, 4, 1}));

    // Only 1 and 3 reach host.restored; record 2 is returned and is filtered out before the host
    // is called.
    view.run(MovedAction::restore, {1, 2, 3});  // a returned record is not restorable
    view.run(MovedAction::keepOnComputer, {1, 2});
    view.run(MovedAction::restoreCopy, {2});
    // The expected drive paths are each record's driveRelativePath under the fake host's drive
    // root.
    view.run(MovedAction::showOnDrive, {1, 3});
    // With only a's original path present, showInFileManager reveals a itself but falls back to
    // the parent folder for c, as the second expected list shows.
    host.present = {"/home/u/Documents/a"};
    view.run(MovedAction::showInFileManager, {1, 3});
    // Record 4 is mid-restore, so only record 1's original path is opened.
    view.openRecords({1, 4});  // the item being restored opens nothing
    EXPECT_EQ(host.restored, (std::vector<std::vector<int64_t>>{{1, 3}}));
    // Calls are kept as "name id" strings in the order made; restore and
    // showOnDrive/showInFileManager go to their own vectors instead.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"keepOnComputer 1", "restoreCopy 2"}));
    EXPECT_EQ(host.shown, (std::vector<std::vector<std::string>>{
                              {"/media/u/Vault/Keldwick/a", "/media/u/Vault/Keldwick/c"},
                              {"/home/u/Documents/a", "/home/u/Documents"}}));
    EXPECT_EQ(host.opened, std::vector<std::string>{"/home/u/Documents/a"});

    // The bottom bar's selection button brings back the restorable selected ones.
    view.setSelection({1, 2, 3});
    // Of 1, 2 and 3 only two are restorable (2 is returned), and the button's count says so.
    EXPECT_EQ(view.selectionButton()->text(), "Bring Back 2 Files");
    view.selectionButton()->click();
    // back() because restored already holds the earlier {1, 3} from run(restore).
    EXPECT_EQ(host.restored.back(), (std::vector<int64_t>{1, 3}));

    // Deleting asks first, and only the confirmed button deletes.
    view.run(MovedAction::deleteCopy, {2});
    // deleteCopy does not call the host itself; it leaves a confirmation box that the view keeps
    // until a button is chosen.
    ASSERT_NE(view.confirmation(), nullptr);
    EXPECT_TRUE(view.confirmation()->text().startsWith(QString::fromUtf8("Delete the copy of \u201Cb\u201D from Vault?")));
    for (QAbstractButton* button : view.confirmation()->buttons())
        if (button->text() == "Delete Copy") button->click();
    // back() because calls already holds the two earlier entries.
    EXPECT_EQ(host.calls.back(), "deleteDriveCopy 2");
}

// Every question of the files window that deletes or removes (an extra copy, the only
// copy, every copy brought back) does nothing on a key pressed as it opens.
TEST(MovedFilesViewTest, KeysPressedAsAQuestionOpensChangeNothing) {
    // One question to open: the phase of the single record b and the action that opens the box.
    struct Question {
        const char* name;
        Phase phase;
        std::function<void(MovedFilesView&)> ask;
    };
    const std::vector<Question> questions = {
        {"delete an extra copy", Phase::returned, [](MovedFilesView& v) { v.run(MovedAction::deleteCopy, {2}); }},
        {"delete the only copy", Phase::linkMissing, [](MovedFilesView& v) { v.run(MovedAction::deleteCopy, {2}); }},
        {"bring everything back", Phase::offloaded, [](MovedFilesView& v) { v.restoreAllButton()->click(); }},
    };
    // Every question is tried with every key, each on a fresh host and view so one key's outcome
    // can't leak into the next.
    for (const Question& q : questions) {
        for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
            FakeHost host;
            host.model.records = {record(2, "b", q.phase)};
            // Far more free space than the reserve, so the bring-back question is one that offers
            // a run and has something to refuse.
            host.model.computerFreeBytes = int64_t{1} << 40;
            MovedFilesView view(host);
            q.ask(view);
            // QPointer because a key may close and delete the box; it then reads as null instead
            // of dangling.
            QPointer<QMessageBox> box = view.confirmation();
            ASSERT_NE(box, nullptr) << q.name;
            ASSERT_TRUE(QTest::qWaitForWindowExposed(box.data()));
            // The key goes to whichever button took focus as the box opened, or to the box when
            // none did.
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box.data(), key);
            QCoreApplication::processEvents();
            // Neither the delete calls nor a restore may have been made by the key.
            EXPECT_TRUE(host.calls.empty() && host.restored.empty()) << q.name << " " << key;
            // A key may close the box or leave it; either way it must not still be showing
            // afterwards.
            EXPECT_TRUE(!box || !box->isVisible()) << q.name;
        }
    }
}

// Bring Everything Back reads the free space afresh before it asks: space freed (or taken)
// a moment ago decides what it says and whether it offers a run.
TEST(MovedFilesViewTest, BringEverythingBackAsksWithTheFreeSpaceOfTheMoment) {
    // The reserve the free space is compared against: each case puts the cached value on one side
    // of it and the fresh value on the other.
    constexpr int64_t reserve = 1'073'741'824;
    struct Case {
        const char* name;
        int64_t before, now;
        bool offers;
    };
    for (const Case& c : {Case{"freed just before", 1000, reserve + 10'000, true},
                          Case{"taken just before", reserve + 10'000, 1000, false}}) {
        FakeHost host;
        host.model.records = {record(2, "b", Phase::offloaded)};
        // before is the model's cached free space; freshFree is what the host returns when the
        // view reads it afresh.
        host.model.computerFreeBytes = c.before;
        host.freshFree = c.now;
        MovedFilesView view(host);
        view.restoreAllButton()->click();
        // Exactly one fresh read per click, and its value alone decides the answer.
        EXPECT_EQ(host.freeSpaceReads, 1) << c.name;
        ASSERT_NE(view.confirmation(), nullptr) << c.name;
        bool offers = false;
        for (QAbstractButton* button : view.confirmation()->buttons())
            offers = offers || button->text() == QStringLiteral("Bring Everything Back");
        EXPECT_EQ(offers, c.offers) << c.name;
        view.confirmation()->close();
    }
}

// The problem bar, the kept selection and the search all follow the model after refreshes.
TEST(MovedFilesViewTest, SelectionSearchAndProblemBarFollowTheModel) {
    FakeHost host;
    host.model.records = {record(3, "three.txt", Phase::linkMissing), record(5, "five.txt", Phase::offloaded),
                          record(7, "seven.txt", Phase::offloaded)};
    MovedFilesView view(host);
    view.show();
    // Showing the view asks the host for one refresh.
    EXPECT_EQ(host.refreshes, 1);
    view.setSelection({3});
    // A single selected record whose shortcut is missing brings up the problem bar; a selection of
    // more than one hides it.
    EXPECT_FALSE(view.problemBar()->isHidden());
    view.setSelection({3, 5});
    EXPECT_TRUE(view.problemBar()->isHidden());

    // A refresh without 5 and with 3 elsewhere: 3 stays selected in the table, 5 in the set.
    host.model.records = {record(7, "seven.txt", Phase::offloaded), record(3, "three.txt", Phase::offloaded)};
    // changed() only announces; processEvents lets the view take in the new records before the
    // checks.
    host.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.selection(), (std::set<int64_t>{3, 5}));
    // idsOf maps table rows back to ids, so 5, which has no row any more, is absent here though
    // still in selection().
    EXPECT_EQ(view.model()->idsOf(view.table()->selectionModel()->selectedRows()), std::set<int64_t>{3});

    // Search ignores case: "SEVEN" matches seven.txt.
    view.setSearch("SEVEN");
    EXPECT_EQ(shownIds(view), std::vector<int64_t>{7});
    view.setSearch("nothing");
    ASSERT_NE(view.emptyState(), nullptr);
    EXPECT_EQ(view.emptyState()->titleLabel()->text(), EmptyStateView::noResultsTitle("nothing"));
    EXPECT_EQ(view.selection(), (std::set<int64_t>{3, 5}));  // a hidden selection is kept
}

// The table's rows are positions in the model's own list: a refresh that keeps the list
// keeps the rows, and one that brings a new list shows the new records, texts included.
TEST(MovedFilesViewTest, RowsFollowTheSharedRecordsAcrossRefreshes) {
    // A refresh with the same list causes no reset; a new list resets once and shows the new
    // texts.
    FakeHost host;
    host.model.records = {record(1, "a", Phase::offloaded), record(2, "b", Phase::offloaded)};
    MovedFilesView view(host);
    view.show();
    const auto cell = [&](int row, int column) { return view.model()->index(row, column).data().toString(); };
    EXPECT_EQ(cell(0, MovedTable::nameColumn), "a");
    // Counts model resets across the refreshes below.
    QSignalSpy resets(view.model(), &QAbstractItemModel::modelReset);
    host.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(resets.count(), 0);

    // A copy, so the refresh below brings a different list with edited records.
    std::vector<OffloadRecord> edited = host.model.records;
    edited[0].originalPath = "/home/u/Documents/renamed";
    edited[1].phase = Phase::linkMissing;
    host.model.records = edited;
    host.changed();
    QCoreApplication::processEvents();
    EXPECT_EQ(resets.count(), 1);
    // Record 2 is no longer plainly offloaded, so it moves ahead of record 1.
    EXPECT_EQ(shownIds(view), (std::vector<int64_t>{2, 1}));
    EXPECT_EQ(cell(0, MovedTable::statusColumn), "Shortcut removed");
    // The name column shows the last part of the original path.
    EXPECT_EQ(cell(1, MovedTable::nameColumn), "renamed");
}

// A refresh touches only the rows whose records changed: nothing else is redrawn, moved
// or made again, and the rows end as the listed records, texts included.
TEST(MovedFilesViewTest, ARefreshTouchesOnlyTheRowsThatChanged) {
    // Tallies what the table model emits during one refresh; redrawn holds only rows from
    // dataChanged signals that span column 0 through the last column.
    struct Signals {
        int resets = 0, removed = 0, inserted = 0;
        std::set<int> redrawn;  // rows whose whole row was redrawn
        bool operator==(const Signals&) const = default;
    };
    // Records 1 to count, named f1, f2, …, all offloaded.
    const auto many = [](int64_t count) {
        std::vector<OffloadRecord> records;
        for (int64_t id = 1; id <= count; ++id)
            records.push_back(record(id, "f" + std::to_string(id), Phase::offloaded));
        return records;
    };
    struct Case {
        const char* name;
        std::function<void(std::vector<OffloadRecord>&)> edit;
        Signals expected;
        // Ten records unless a case sets more; the two large cases use 1000.
        int64_t count = 10;
    };
    // expected is {resets, removed, inserted, redrawn rows}, in that order.
    const std::vector<Case> cases = {
        {"equal records in a new list", [](auto&) {}, {}},
        {"one renamed", [](auto& r) { r[4].originalPath += "-renamed"; }, {0, 0, 0, {4}}},
        {"two apart resized", [](auto& r) { r[1].size = 1, r[8].size = 2; }, {0, 0, 0, {1, 8}}},
        {"one left", [](auto& r) { r.erase(r.begin() + 6); }, {0, 1, 0, {}}},
        {"one came", [](auto& r) { r.insert(r.begin() + 3, record(42, "new", Phase::offloaded)); }, {0, 0, 1, {}}},
        // A record no longer at rest is listed first: it moves, the rows between stay.
        {"one interrupted", [](auto& r) { r[7].phase = Phase::restoreCopying; }, {0, 1, 1, {}}},
        {"all replaced", [](auto& r) { for (auto& x : r) x.id += 100; }, {1, 0, 0, {}}},
        // Rows far apart moving far: too many to match nearby, fewer than half of them.
        {"every fifth interrupted",
         [](auto& r) {
             // Indexes 2, 7, … 997 of 1000: 200 records, each removed on its own, then one
             // insertion of all of them at the top.
             for (size_t i = 2; i < r.size(); i += 5) r[i].phase = Phase::restoreCopying;
         },
         {0, 200, 1, {}}, 1000},
        {"a block of 80 interrupted",
         [](auto& r) {
             // Eighty neighbouring records, indexes 500 to 579, so they leave in one removal and
             // come back in one insertion.
             for (size_t i = 500; i < 580; ++i) r[i].phase = Phase::offloadCopying;
         },
         {0, 1, 1, {}}, 1000},
    };
    // Each case gets its own host and view; signals are connected after show, so the first filling
    // is not counted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeHost host;
        host.model.records = many(c.count);
        MovedFilesView view(host);
        view.show();
        Signals seen;
        MovedTable* table = view.model();
        QObject::connect(table, &QAbstractItemModel::modelReset, [&] { ++seen.resets; });
        QObject::connect(table, &QAbstractItemModel::rowsRemoved, [&] { ++seen.removed; });
        QObject::connect(table, &QAbstractItemModel::rowsInserted, [&] { ++seen.inserted; });
        QObject::connect(table, &QAbstractItemModel::dataChanged, [&](const QModelIndex& from, const QModelIndex& to) {
            // A change to only some columns is not a whole-row redraw and is ignored.
            if (from.column() != 0 || to.column() != MovedTable::columnTotal - 1) return;
            for (int row = from.row(); row <= to.row(); ++row) seen.redrawn.insert(row);
        });
        // Built anew even for the unedited case, so "equal records in a new list" checks that
        // equal contents in a different list emit nothing.
        std::vector<OffloadRecord> edited = many(c.count);
        c.edit(edited);
        host.model.records = edited;
        host.changed();
        QCoreApplication::processEvents();
        EXPECT_EQ(seen, c.expected) << seen.resets << " " << seen.removed << " " << seen.inserted << " "
                                    << seen.redrawn.size();
        std::vector<int64_t> listed;
        // listedRecords with an empty search is the order the view must end in; ids and then names
        // are compared row by row.
        for (const auto& r : listedRecords(edited, "")) listed.push_back(r.id);
        EXPECT_EQ(shownIds(view), listed);
        for (int row = 0; row < table->rows(); ++row)
            EXPECT_EQ(table->index(row, MovedTable::nameColumn).data().toString().toStdString(),
                      ItemName::display(listedRecords(edited, "")[size_t(row)].originalPath));
    }
}

// Drops keep only local file paths, and the move is handed to the host after the drop event
// returns.
TEST(MovedFilesViewTest, DropsHandLocalPathsToTheMove) {
    QMimeData textOnly;
    textOnly.setText("hello");
    // No URLs at all gives nullopt, not an empty list.
    EXPECT_EQ(droppedPaths(textOnly), std::nullopt);
    QMimeData mixed;
    mixed.setUrls({QUrl("https://example.com/x"), QUrl::fromLocalFile("/home/u/a b.txt"),
                   QUrl::fromLocalFile("/home/u/c")});
    // The web URL is dropped; the local paths keep their order and the space in "a b.txt".
    EXPECT_EQ(droppedPaths(mixed), (std::vector<std::string>{"/home/u/a b.txt", "/home/u/c"}));

    FakeHost host;
    MovedFilesView view(host);
    // Shown with a size so the point (50, 50) lies inside the table's viewport.
    view.resize(600, 400);
    view.show();
    // A drop goes to the widget that took the drag as it entered.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.table()->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    // While it hovers, the frame with the drive-with-a-plus plate names where it goes.
    EXPECT_TRUE(view.dropOverlay()->isVisible());
    // The overlay names the drive through driveDisplayName of the host's model.
    EXPECT_EQ(view.dropOverlay()->text().toStdString(), "Move to " + driveDisplayName(host.model));
    EXPECT_TRUE(view.dropOverlay()->rect().contains(view.dropOverlay()->plateRect()));
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mixed, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.table()->viewport(), &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_FALSE(view.dropOverlay()->isVisible());
    // The drop only queues the move; the host sees it once the event loop runs.
    EXPECT_TRUE(host.moved.empty());  // after the drop has returned
    QCoreApplication::processEvents();
    EXPECT_EQ(host.moved, (std::vector<std::vector<std::string>>{{"/home/u/a b.txt", "/home/u/c"}}));
    // A drag carrying text only is refused as it enters.
    QDragEnterEvent refused(QPoint(50, 50), Qt::CopyAction, &textOnly, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(view.table()->viewport(), &refused);
    EXPECT_FALSE(refused.isAccepted());
}

// Markup in a name is shown literally and kept out of the tooltip.
TEST(MovedFilesViewTest, NamesStayPlainText) {
    FakeHost host;
    host.model.records = {record(1, "<b>bold", Phase::linkMissing)};
    MovedFilesView view(host);
    view.setSelection({1});
    const QModelIndex name = view.model()->index(0, MovedTable::nameColumn);
    EXPECT_EQ(name.data().toString(), "<b>bold");
    // The tooltip does not carry the raw tag, so it can't render as markup.
    EXPECT_FALSE(name.data(Qt::ToolTipRole).toString().contains("<b>"));
    EXPECT_EQ(view.statusLabel()->textFormat(), Qt::PlainText);
}

// A drive with b.txt, folder A (one.txt and Sub/two.txt), an empty folder and the app folder
// holding x; its top level lists four entries. This Drive hides keldwick::Drive inside the unnamed
// namespace, so the tests below name the other one in full.
struct Drive {
    test::TempDir dir;
    Drive() {
        test::writeFile(dir / "b.txt", "b");
        test::writeFile(dir / "A/one.txt", "1");
        test::writeFile(dir / "A/Sub/two.txt", "2");
        test::makeDirs(dir / "Empty");
        test::makeDirs(DriveLayout::appFolder(dir.path()) + "/x");
    }
};

// True at once when nothing is loading; otherwise waits up to five seconds for listed. The spy is
// made before isLoading is read, so a listing that ends in between is still caught.
bool waitListed(DriveContentsView& view) {
    QSignalSpy spy(&view, &DriveContentsView::listed);
    return view.isLoading() ? spy.wait(5000) : true;
}

TEST(DriveContentsViewTest, BrowsesTheDrive) {
    Drive drive;
    FakeHost host;
    host.model.driveRoot = drive.dir.path();
    DriveContentsView view(host);
    // Nothing listed yet: a bar that moves without saying how far, and no words.
    ASSERT_TRUE(view.isLoading());
    EXPECT_FALSE(view.loadingIndicator()->isHidden());
    // A QProgressBar whose maximum is 0 (with minimum 0) shows busy motion instead of a fraction.
    EXPECT_EQ(view.loadingIndicator()->maximum(), 0);
    EXPECT_FALSE(view.loadingIndicator()->isTextVisible());
    EXPECT_EQ(view.overlay(), nullptr);
    ASSERT_TRUE(waitListed(view));
    EXPECT_TRUE(view.loadingIndicator()->isHidden());
    // The footer count uses the placeholder colour role.
    EXPECT_EQ(view.countLabel()->foregroundRole(), QPalette::PlaceholderText);  // the footer is secondary
    // At the drive's top level there is nowhere to go back to.
    EXPECT_FALSE(view.backButton()->isEnabled());
    std::vector<std::string> names;
    for (const auto& item : view.items()) names.push_back(item.name());
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b.txt", "Empty", DriveLayout::folderName(drive.dir.path())}));

    // Opening a single folder navigates into it and starts a new listing.
    view.open({drive.dir / "A"});
    ASSERT_TRUE(waitListed(view));
    view.open({drive.dir / "A/Sub"});
    ASSERT_TRUE(waitListed(view));
    // A/Sub holds only two.txt.
    EXPECT_EQ(view.countLabel()->text(), "1 item");
    EXPECT_EQ(view.crumbButtons().size(), 3u);  // the drive, A, Sub
    view.back();
    ASSERT_TRUE(waitListed(view));
    EXPECT_EQ(view.folder(), drive.dir / "A");
    // With several paths nothing navigates: each goes to host.opened and the folder stays A.
    view.open({drive.dir / "A/one.txt", drive.dir / "A/Sub"});  // several: each opens, no navigation
    EXPECT_EQ(host.opened, (std::vector<std::string>{drive.dir / "A/one.txt", drive.dir / "A/Sub"}));
    view.reveal({});
    // An empty reveal still reaches the host, as one empty list.
    EXPECT_EQ(host.shown, (std::vector<std::vector<std::string>>{{}}));

    view.setFolder(drive.dir / "Empty");
    ASSERT_TRUE(waitListed(view));
    EXPECT_EQ(view.countLabel()->text(), "0 items");
    EXPECT_EQ(view.overlay()->titleLabel()->text(), "This folder is empty");
    view.setSearch("x");
    EXPECT_EQ(view.overlay()->titleLabel()->text(), EmptyStateView::noResultsTitle("x"));

    // A file given as the folder ends in failure and the "Can't open" overlay.
    view.setFolder(drive.dir / "b.txt");  // not a folder
    ASSERT_TRUE(waitListed(view));
    ASSERT_TRUE(view.failure());
    EXPECT_EQ(view.overlay()->titleLabel()->text(), "Can't open this folder");
    view.setFolder(DriveLayout::appFolder(drive.dir.path()) + "/x");
    ASSERT_TRUE(waitListed(view));
    EXPECT_FALSE(view.failure());
    // Inside the app folder the listing succeeds and the note's container is shown.
    EXPECT_FALSE(view.note()->parentWidget()->isHidden());

    // Dragging rows out offers their files.
    view.setSearch("");
    view.setFolder(std::nullopt);
    ASSERT_TRUE(waitListed(view));
    // Two indexes from the same row (columns 0 and 2) give one URL; row 1 at the top level is
    // b.txt.
    std::unique_ptr<QMimeData> dragged(view.model()->mimeData({view.model()->index(1, 0), view.model()->index(1, 2)}));
    EXPECT_EQ(dragged->urls(), QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(drive.dir / "b.txt"))});

    // Unplugged and back: the top level again.
    view.setFolder(drive.dir / "A");
    // Losing the drive sends the view back to the top level at once, with no wait for a listing.
    host.model.driveRoot.reset();
    host.changed();
    EXPECT_EQ(view.folder(), std::nullopt);
    host.model.driveRoot = drive.dir.path();
    host.changed();
    ASSERT_TRUE(waitListed(view));
    // With the drive back, the top level is listed again with its four entries.
    EXPECT_EQ(view.items().size(), 4u);
}

// Under LANG=de_DE the toolkit's and ICU's default locales are German: the table still
// speaks the windows' English.
TEST(DriveContentsViewTest, TheTableSpeaksEnglishUnderAGermanLocale) {
    // The toolkit's and ICU's defaults are kept so the end of the test can restore them; every
    // check is an EXPECT, so the restore is always reached.
    const QLocale before;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Locale icuBefore = icu::Locale::getDefault();
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    icu::Locale::setDefault(icu::Locale("de_DE"), status);
    // Sets the interface locale the windows use, after the defaults were turned German.
    useInterfaceLocale();

    DriveTable table;
    table.setItems({DriveItem{"/media/u/Archive/notes.txt", false, 1'234'567, Date{1'727'524'800}}});
    const auto text = [&](int row, int column) {
        return table.data(table.index(row, column)).toString().toStdString();
    };
    EXPECT_EQ(text(0, DriveTable::kindColumn), "plain text document");
    EXPECT_EQ(text(0, DriveTable::sizeColumn), "1.23 MB");
    // Only the start is checked; the modified text may go on past the date.
    EXPECT_TRUE(text(0, DriveTable::modifiedColumn).starts_with("28 Sept 2024")) << text(0, DriveTable::modifiedColumn);

    QLocale::setDefault(before);
    icu::Locale::setDefault(icuBefore, status);
}

// Of two listings asked for in turn, only the later one's result is kept.
TEST(DriveContentsViewTest, AStaleListingIsDropped) {
    FakeHost host;
    host.model.driveRoot = "/drive";
    QSemaphore release;
    // The lister blocks on "/drive/slow" until released, so its result arrives after the fast one.
    host.lister = [&release](const std::string& folder) {
        DriveItem item;
        item.path = folder + "/only";
        if (folder == "/drive/slow") release.acquire();
        return std::vector<DriveItem>{item};
    };
    DriveContentsView view(host);
    ASSERT_TRUE(waitListed(view));
    view.setFolder("/drive/slow");
    view.setFolder("/drive/fast");
    ASSERT_TRUE(waitListed(view));
    release.release();
    // Waits for the pool to finish the slow listing; processEvents then delivers its result, which
    // must be dropped.
    ThreadPoolExecutor::shared()->finishWithin(std::chrono::seconds(30));
    QCoreApplication::processEvents();
    ASSERT_EQ(view.items().size(), 1u);
    EXPECT_EQ(view.items()[0].path, "/drive/fast/only");
}

// A view closed while its listing runs is never written to (the sanitizer sees a stray write).
TEST(DriveContentsViewTest, AListingEndingAfterTheViewIsGoneIsDropped) {
    FakeHost host;
    host.model.driveRoot = "/drive";
    QSemaphore release;
    host.lister = [&release](const std::string&) {
        release.acquire();
        return std::vector<DriveItem>{DriveItem{}};
    };
    // Held by unique_ptr so the view can be destroyed while its listing is still blocked.
    auto view = std::make_unique<DriveContentsView>(host);
    EXPECT_TRUE(view->isLoading());
    view.reset();
    release.release();
    // No expectation follows: the test passes if draining the pool and the events touches nothing
    // of the destroyed view.
    ThreadPoolExecutor::shared()->finishWithin(std::chrono::seconds(30));
    QCoreApplication::processEvents();
}

TEST(FilesWindowTest, CtrlFGoesToTheSearchFromAnywhereInTheWindow) {
    FakeHost host;
    host.model.records = {record(1, "a.iso", Phase::offloaded)};
    // On the heap with WA_DeleteOnClose, so close() deletes it. QWidget::show is called by
    // qualified name, bypassing any show that FilesWindow itself declares.
    auto* window = new FilesWindow(host);
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->QWidget::show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    window->searchField()->setText("old");
    window->moved()->findChild<QTableView*>()->setFocus();
    // The shortcut is pressed on the table, which holds the focus.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(QApplication::focusWidget(), window->searchField());
    EXPECT_EQ(window->searchField()->selectedText(), "old");  // typing replaces the last search
    window->close();
}

// The toolbar can't be hidden: no "Show" entry by right-click or the Menu key, none in the
// window's own menu; and were it hidden, its search would stop filtering.
TEST(FilesWindowTest, TheToolbarCantBeHiddenAndItsSearchGoesWithIt) {
    FakeHost host;
    host.model.records = {record(1, "a.iso", Phase::offloaded), record(2, "b.zip", Phase::offloaded)};
    FilesWindow window(host);
    window.show();
    QCoreApplication::processEvents();
    // No popup menu from the main window, so right-clicking toolbars offers no entries.
    EXPECT_EQ(window.createPopupMenu(), nullptr);
    auto* toolbar = window.findChild<QToolBar*>();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_FALSE(toolbar->isMovable());
    EXPECT_FALSE(toolbar->toggleViewAction()->isVisible());
    for (QWidget* target : {static_cast<QWidget*>(window.movedTab()), static_cast<QWidget*>(toolbar)}) {
        // A Menu-key context event on the moved tab and on the toolbar must open no popup.
        QContextMenuEvent byKey(QContextMenuEvent::Keyboard, QPoint(4, 4), target->mapToGlobal(QPoint(4, 4)));
        QCoreApplication::sendEvent(target, &byKey);
        QCoreApplication::processEvents();
        EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
    }

    auto shown = [&] { return window.moved()->model()->rowCount(); };
    ASSERT_EQ(shown(), 2);
    window.searchField()->setText("a.iso");
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), 1);
    // Hiding the toolbar stops the filter while its text remains; showing it again brings the
    // filter back.
    toolbar->hide();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), 2);
    toolbar->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(shown(), 1);
}

TEST(FilesWindowTest, TabsLiveInTheModel) {
    FakeHost host;
    // An empty lister, so the Everything tab lists nothing.
    host.lister = [](const std::string&) { return std::vector<DriveItem>{}; };
    {
        FilesWindow window(host);
        EXPECT_GE(window.minimumSize().width(), 820);
        EXPECT_GE(window.minimumSize().height(), 460);
        ASSERT_NE(window.moved(), nullptr);
        EXPECT_EQ(window.everythingTab()->text(), "Everything on Vault");
        // Without a chosen drive the tab names "your drive" instead of the drive's name.
        host.model.settings.drive.reset();
        host.changed();
        EXPECT_EQ(window.everythingTab()->text(), "Everything on your drive");
        window.searchField()->setText("abc");
        // Clicking the tab records it in host.model and clears the search, whose placeholder then
        // speaks of the folder.
        window.everythingTab()->click();
        EXPECT_EQ(host.model.filesTab, FilesTab::everything);
        ASSERT_NE(window.everything(), nullptr);
        EXPECT_EQ(window.searchField()->text(), "");
        EXPECT_EQ(window.searchField()->placeholderText(), "Search this folder");
    }
    EXPECT_EQ(host.calls, std::vector<std::string>{"clearFilesProblem"});  // the moved tab went
    FilesWindow again(host);
    // A new window opens on the tab kept in the model.
    EXPECT_EQ(again.everything() != nullptr, true);
    EXPECT_TRUE(again.everythingTab()->isChecked());
}

// The files problem is cleared when the window closes, never as it is destroyed: a
// model announcing the change then would reach a window half torn down.
TEST(FilesWindowTest, ClosingClearsTheProblemAndDestroyingReachesNothing) {
    // Closing clears the problem through the host; destroying a shown window calls nothing.
    FakeHost host;
    host.lister = [](const std::string&) { return std::vector<DriveItem>{}; };
    host.model.filesProblem = "Couldn't move “a”.";
    {
        FilesWindow window(host);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.close();
        // The close reaches the host's clearFilesProblem, which empties the model's problem.
        EXPECT_FALSE(host.model.filesProblem);
        EXPECT_EQ(host.calls, std::vector<std::string>{"clearFilesProblem"});
    }
    // From here on calls must stay empty: through the second window's destruction, a window opened
    // from the registry and a later change to the problem.
    host.calls.clear();
    host.model.filesProblem = "Couldn't move “b”.";
    {
        FilesWindow window(host);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }  // destroyed while shown, as at quitting
    WindowRegistry registry;
    registry.add(AppWindow::offloaded, filesWindowEntry(host));
    ASSERT_TRUE(registry.open(AppWindow::offloaded));
    host.model.filesProblem = "Couldn't move “c”.";
    QTest::qWait(10);
    EXPECT_TRUE(host.calls.empty());
}

}  // namespace
}  // namespace keldwick

namespace keldwick {
namespace {

// The moved files at a large font, with the long drive name: what each text needs is
// measured against the room it gets.
TEST(FilesLayoutTest, ALargeFontGrowsTheRowsAndColumnsAndALongNameKeepsOffTheButtons) {
    // The font is restored after the scope, once the window is gone.
    const QFont before = QApplication::font();
    QFont large = before;
    large.setPointSizeF(before.pointSizeF() * 1.8);
    QApplication::setFont(large);
    {
        test::FakeFilesHost host;
        // Named in full because the Drive fixture above hides keldwick::Drive here.
        host.model.settings.drive = keldwick::Drive{"ID", test::longDriveName};
        const double minute = 60, day = 86400;
        int64_t id = 0;
        // A spread of ages, from minutes to over two years, each row the same large size, so the
        // moved and size columns get a range of texts to fit.
        for (double ago : {6 * minute, 59 * minute, 23 * 3600.0, day, 40 * day, 330 * day, 800 * day}) {
            ++id;
            OffloadRecord r = record(id, "Report " + std::to_string(id) + ".ods", Phase::offloaded);
            r.size = 888'880'000;
            r.createdAt = host.now().adding(-ago);
            host.model.records.push_back(r);
        }
        FilesWindow window(host);
        window.resize(FilesWindow::defaultWidth, FilesWindow::defaultHeight);
        window.show();
        QCoreApplication::processEvents();
        MovedFilesView* view = window.moved();
        ASSERT_NE(view, nullptr);
        QTableView* table = view->table();
        const QFontMetrics metrics = table->fontMetrics();
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            // Each row is at least the font's height plus 4 pixels.
            EXPECT_GE(table->rowHeight(row), metrics.height() + 4) << row;
            for (int column : {int(MovedTable::sizeColumn), int(MovedTable::movedColumn)}) {
                const QString text = table->model()->index(row, column).data().toString();
                // A cell's text has its padding on either side.
                EXPECT_LE(metrics.horizontalAdvance(text) + 8, table->columnWidth(column))
                    << text.toStdString() << " in a column " << table->columnWidth(column) << " px wide";
            }
        }
        // The footer's summary names the long drive: shortened, never under the buttons.
        QLabel* status = view->statusLabel();
        EXPECT_LE(status->fontMetrics().horizontalAdvance(status->text()), status->contentsRect().width());
        for (QPushButton* button : view->findChildren<QPushButton*>()) {
            // Only visible buttons sharing the status label's parent can overlap it.
            if (!button->isVisible() || button->parentWidget() != status->parentWidget()) continue;
            EXPECT_FALSE(status->geometry().intersects(button->geometry())) << button->text().toStdString();
            EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
        }
        // The long name is either in the text whole or in the tooltip, compared HTML-escaped.
        EXPECT_TRUE(status->toolTip().contains(QString::fromUtf8(test::longDriveName).toHtmlEscaped()) ||
                    status->text().contains(QString::fromUtf8(test::longDriveName)));
        // cutTexts lists texts in the window that are cut off; none may be.
        const QStringList cut = test::cutTexts(&window);
        EXPECT_TRUE(cut.isEmpty()) << cut.join("; ").toStdString();
    }
    QApplication::setFont(before);
}

// A problem in the footer is read whole: wrapped beside the buttons, never cut mid-word.
TEST(FilesLayoutTest, ALongProblemShowsWholeInTheFooter) {
    test::FakeFilesHost host;
    host.model.settings.drive = keldwick::Drive{"ID", "Vault"};
    host.model.records = {record(1, "Report.ods", Phase::offloaded)};
    const std::string problem =
        "Brought back 0 items (0 bytes) to your computer. 5 items stay on your drive: there isn't room for them on "
        "your computer. There isn't enough room on your computer (needs 136 MB, has 11.3 MB free beyond the 1.07 GB "
        "Keldwick keeps free on it).";
    host.model.filesProblem = problem;
    FilesWindow window(host);
    window.resize(FilesWindow::defaultWidth, FilesWindow::defaultHeight);
    window.show();
    QCoreApplication::processEvents();
    MovedFilesView* view = window.moved();
    ASSERT_NE(view, nullptr);
    QLabel* shown = view->problemLabel();
    ASSERT_TRUE(shown->isVisible());
    // The problem takes the status summary's place in the footer.
    EXPECT_FALSE(view->statusLabel()->isVisible());
    EXPECT_EQ(shown->text().toStdString(), problem);
    EXPECT_EQ(shown->textFormat(), Qt::PlainText);
    EXPECT_TRUE(shown->wordWrap());
    // The label is at least as tall as its wrapped text needs at its width.
    EXPECT_GE(shown->height(), shown->heightForWidth(shown->width())) << "every wrapped line has its room";
    // Behind the warning symbol, with the same words as its help.
    QWidget* row = view->problemRow();
    EXPECT_EQ(row->accessibleDescription().toStdString(), problem);
    EXPECT_FALSE(row->toolTip().isEmpty());
    bool symbol = false;
    // The warning symbol is any label in the row that holds a pixmap.
    for (auto* label : row->findChildren<QLabel*>()) symbol = symbol || !label->pixmap().isNull();
    EXPECT_TRUE(symbol);
    for (QPushButton* button : view->findChildren<QPushButton*>()) {
        if (!button->isVisible() || button->parentWidget() != row->parentWidget()) continue;
        EXPECT_FALSE(row->geometry().intersects(button->geometry())) << button->text().toStdString();
    }
    const QStringList cut = test::cutTexts(&window);
    EXPECT_TRUE(cut.isEmpty()) << cut.join("; ").toStdString();

    // With the problem gone and the view updated, the summary comes back in its place.
    host.model.filesProblem.reset();
    view->update();
    EXPECT_FALSE(shown->isVisible());
    EXPECT_TRUE(view->statusLabel()->isVisible());
}

}  // namespace
}  // namespace keldwick
