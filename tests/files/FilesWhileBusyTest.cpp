// The files window while a move or a restore reports its progress: a crumb clicked goes
// where it says, and the focus, the selection, the current row, the place scrolled to and
// the search typed all stay where the user left them.

#include <QLineEdit>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "files/DriveContentsView.h"
#include "files/FakeFilesHost.h"
#include "files/FilesWindow.h"
#include "files/MovedFilesView.h"
#include "files/MovedTable.h"
#include "support/KeyboardWalk.h"
#include "support/TempDir.h"
#include "support/Ticker.h"

namespace keldwick {
namespace {

OffloadRecord record(int64_t id) {
    OffloadRecord r;
    r.id = id;
    r.originalPath = "/home/u/Documents/file" + std::to_string(id) + ".iso";
    r.driveID = "ID";
    r.driveRelativePath = "Keldwick/file" + std::to_string(id) + ".iso";
    r.phase = Phase::offloaded;
    r.size = 1000 * id;
    return r;
}

struct FilesWhileBusyTest : ::testing::Test {
    test::FakeFilesHost host;
    test::TempDir drive;
    // A move's progress, as the model reports it: one change every tick.
    std::function<void()> progress = [this] {
        EngineProgress p;
        p.itemBytesDone = host.model.progress ? host.model.progress->itemBytesDone + 1 : 0;
        host.model.progress = p;
        host.changed();
    };

    void SetUp() override {
        test::makeDirs(drive / "Folder/Inner");
        host.model.driveRoot = drive.path();
        for (int64_t id = 1; id <= 60; ++id) host.model.records.push_back(record(id));
    }
};

TEST_F(FilesWhileBusyTest, CrumbsClickedAndFocusedHoldThroughTicks) {
    host.model.filesTab = FilesTab::everything;
    FilesWindow window(host);
    ASSERT_TRUE(test::activateForKeys(window));
    DriveContentsView& view = *window.everything();
    QSignalSpy listed(&view, &DriveContentsView::listed);
    view.setFolder(drive / "Folder/Inner");
    ASSERT_TRUE(listed.wait(5000));
    ASSERT_EQ(view.crumbButtons().size(), 3u);  // the drive, Folder, Inner
    test::Ticker ticker(progress);

    // Focus on a crumb stays on it.
    view.crumbButtons()[1]->setFocus(Qt::TabFocusReason);
    ticker.settle();
    ticker.settle();
    EXPECT_EQ(QApplication::focusWidget(), view.crumbButtons()[1]);

    struct Click {
        size_t crumb;
        std::optional<std::string> lands;
        size_t crumbsAfter;
    };
    for (const Click& click : {Click{1, drive / "Folder", 2}, Click{0, std::nullopt, 1}}) {
        SCOPED_TRACE(click.crumb);
        ASSERT_TRUE(ticker.click(view.crumbButtons()[click.crumb]));
        EXPECT_EQ(view.folder(), click.lands);
        ASSERT_TRUE(view.isLoading() ? listed.wait(5000) : true);
        EXPECT_EQ(view.crumbButtons().size(), click.crumbsAfter);
    }
    // A renamed drive is shown at once.
    host.model.settings.drive->name = "Renamed";
    ticker.settle();
    EXPECT_EQ(view.crumbButtons()[0]->text(), "Renamed");
}

TEST_F(FilesWhileBusyTest, SelectionCurrentRowScrollAndSearchHoldThroughTicks) {
    FilesWindow window(host);
    window.resize(900, 400);  // the 60 rows scroll
    ASSERT_TRUE(test::activateForKeys(window));
    MovedFilesView& view = *window.moved();
    QTableView* table = view.table();
    test::Ticker ticker(progress);

    table->setFocus(Qt::TabFocusReason);
    table->setCurrentIndex(table->model()->index(40, 0));
    table->scrollTo(table->currentIndex());
    ticker.settle();
    const int scrolled = table->verticalScrollBar()->value();
    ASSERT_GT(scrolled, 0);
    const std::set<int64_t> chosen = view.selection();
    ASSERT_EQ(chosen.size(), 1u);

    // Another record comes home meanwhile: the list is made again around the user's place.
    RecordList::Records rest(host.model.records.begin() + 1, host.model.records.end());
    host.model.records = RecordList(std::move(rest));
    ticker.settle();
    ticker.settle();
    EXPECT_EQ(view.selection(), chosen);
    EXPECT_EQ(table->model()->data(table->currentIndex()).toString().toStdString(),
              table->model()->data(table->selectionModel()->selectedRows().value(0)).toString().toStdString());
    EXPECT_EQ(table->verticalScrollBar()->value(), scrolled);
    EXPECT_TRUE(table->hasFocus());

    // The search, typed key by key, is kept as typed.
    window.searchField()->setFocus(Qt::ShortcutFocusReason);
    ticker.type(QStringLiteral("file4"));
    EXPECT_EQ(window.searchField()->text(), QStringLiteral("file4"));
    EXPECT_EQ(table->model()->rowCount(), 11);  // file4 and file40…file49
}

}  // namespace
}  // namespace keldwick
