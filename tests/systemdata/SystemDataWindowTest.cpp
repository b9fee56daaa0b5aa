/*
 * Drives SystemDataWindow against a scripted host that holds each request's callback until a test
 * answers it. Each test therefore sets the order in which cache sizes, movable items, installed
 * apps and the results of clearing or moving arrive. A fixture opens the window with a question
 * callback that records the title and agrees. Results are read back through the window's widgets
 * and view(). The tests check that movable items wait for the caches, that ticks, rows and focus
 * hold through model updates, that clearing measures again before asking and after finishing, that
 * a move's outcome follows what is on disk, and that answers arriving after the window is closed
 * are dropped.
 */
#include "systemdata/SystemDataWindow.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QApplication>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>
#include <map>
#include <unistd.h>

#include "support/KeyboardWalk.h"
#include "support/TempDir.h"
#include "support/Ticker.h"
#include "support/FakeWindowHost.h"
#include "systemdata/SystemDataHost.h"

namespace keldwick {
namespace {

// Answers each call only when the test says so, as a background thread would later.
class FakeHost final : public test::FakeWindowHost<SystemDataHost> {
public:
    // Each request's callback is appended, so size() counts the requests made and back() answers
    // the newest one; tests call these later to answer.
    std::vector<std::function<void(std::vector<CacheLocation>)>> cacheCalls;
    std::vector<std::function<void(std::vector<MovableData>)>> movableCalls;
    std::vector<std::vector<CacheLocation>> cleared;
    // Only the latest clearing callback is kept, since each clearCaches call replaces it, while
    // cleared keeps every list that was asked for.
    std::function<void(CacheClearing)> clearDone;
    std::vector<std::string> moved;
    std::function<void(std::optional<std::string>)> moveDone;

    // Pins the clock to one fixed instant so anything time-based reads the same on every run.
    FakeHost() { clock = Date{1'700'000'000}; }

    void cacheLocations(std::function<void(std::vector<CacheLocation>)> done) override {
        cacheCalls.push_back(std::move(done));
    }
    void clearCaches(std::vector<CacheLocation> locations, std::function<void(CacheClearing)> done) override {
        cleared.push_back(std::move(locations));
        clearDone = std::move(done);
    }
    void findMovable(std::function<void(std::vector<MovableData>)> done) override {
        movableCalls.push_back(std::move(done));
    }
    // The paths of every move are appended into one flat list, so an empty moved proves that no
    // move reached the host.
    void moveToDrive(std::vector<std::string> paths, std::function<void(std::optional<std::string>)> done) override {
        moved.insert(moved.end(), paths.begin(), paths.end());
        moveDone = std::move(done);
    }
    void installedApps(std::function<void(InstalledApps)> done) override { appCalls.push_back(std::move(done)); }
    // Records each icon name asked for; a name not in icons gets a null QIcon.
    QIcon appIcon(const std::string& icon) override {
        iconsAsked.push_back(icon);
        return icons.count(icon) ? icons[icon] : QIcon();
    }
    std::vector<std::function<void(InstalledApps)>> appCalls;
    std::map<std::string, QIcon> icons;
    std::vector<std::string> iconsAsked;
};

CacheLocation cache(const std::string& name, int64_t size, bool byDefault) {
    CacheLocation location;
    location.name = name;
    location.size = size;
    location.selectedByDefault = byDefault;
    return location;
}

// Browsers (1 GB, ticked by default) and Tools (2 GB, not).
std::vector<CacheLocation> twoCaches() {
    return {cache("Browsers", 1'000'000'000, true), cache("Tools", 2'000'000'000, false)};
}

// Every item made here is a 5 GB emulator; tests that need app files change kind afterwards.
MovableData movable(const std::string& path, const std::string& name) {
    MovableData item;
    item.path = path;
    item.name = name;
    item.kind = MovableData::Kind::emulator;
    item.size = 5'000'000'000;
    return item;
}

// SetUp marks onboarding done and points the drive root at a temporary directory, the state in
// which Move buttons can be enabled; tests that need another state change host.model afterwards.
struct SystemDataWindowTest : ::testing::Test {
    FakeHost host;
    bool asked = false;
    QString question;
    void SetUp() override {
        host.model.settings.onboardingComplete = true;
        host.model.driveRoot = drive.path();
    }
    // The question callback records that it ran and the title it was given, then answers true, so
    // a clearing goes ahead without a dialog. The caller owns the returned window.
    SystemDataWindow* open() {
        return new SystemDataWindow(host, [this](QWidget*, const QString& title) {
            asked = true;
            question = title;
            return true;
        });
    }
    // The window once both searches have answered.
    std::unique_ptr<SystemDataWindow> openWith(std::vector<CacheLocation> caches, std::vector<MovableData> items) {
        std::unique_ptr<SystemDataWindow> window(open());
        // Answers the newest requests, so this also works after earlier windows on the same host
        // have asked.
        host.cacheCalls.back()(std::move(caches));
        host.movableCalls.back()(std::move(items));
        return window;
    }
    test::TempDir drive;
    test::TempDir home;
};

TEST_F(SystemDataWindowTest, CachesAreStoredBeforeTheMovableItemsAndTicksFollowTheDefaults) {
    std::unique_ptr<SystemDataWindow> window(open());
    // Opening asks for both searches at once, and Clear stays off until the sizes are known.
    ASSERT_EQ(host.cacheCalls.size(), 1u);
    ASSERT_EQ(host.movableCalls.size(), 1u);
    EXPECT_FALSE(window->clearButton()->isEnabled());
    host.movableCalls[0]({movable("/h/avd", "avd")});
    EXPECT_FALSE(window->view().movable) << "the search ended first but waits for the caches";
    host.cacheCalls[0](twoCaches());
    ASSERT_TRUE(window->view().movable);
    ASSERT_EQ(window->cacheBoxes().size(), 2u);
    EXPECT_TRUE(window->cacheBoxes()[0]->isChecked());
    EXPECT_FALSE(window->cacheBoxes()[1]->isChecked());
    // The label sums the ticked caches: only Browsers is ticked by default, so 1,000,000,000 bytes
    // reads 1.00 GB; ticking Tools adds 2 GB for 3.00 GB.
    EXPECT_EQ(window->clearButton()->text(), QString::fromUtf8("Clear 1.00 GB\u2026"));
    window->cacheBoxes()[1]->setChecked(true);
    EXPECT_EQ(window->clearButton()->text(), QString::fromUtf8("Clear 3.00 GB\u2026"));
    ASSERT_EQ(window->moveButtons().size(), 1u);
    EXPECT_TRUE(window->moveButtons()[0]->isEnabled());
}

TEST_F(SystemDataWindowTest, WorkedByKeyboardAndReadAsPlainText) {
    auto window = openWith(twoCaches(), {movable("/h/avd", "avd <b>x</b>")});
    // The window must be active for keys to reach it; keyboardOrderProblem returns an empty string
    // when the order is fine.
    ASSERT_TRUE(test::activateForKeys(*window));
    EXPECT_EQ(test::keyboardOrderProblem(*window), "");
    // A name that looks like markup is data, read as written; the window adds none of its own.
    for (const std::string& found : test::accessibleMarkup(*window))
        EXPECT_NE(found.find("avd <b>x</b>"), std::string::npos) << found;
}

// While a move reports its progress, the rows stay the widgets they were: a tick clicked
// lands, and the focus on a row's Move button stays there.
TEST_F(SystemDataWindowTest, TicksAndRowsHoldThroughTheModelsChanges) {
    auto window = openWith(twoCaches(), {movable("/h/avd", "avd"), movable("/h/other", "other")});
    ASSERT_TRUE(test::activateForKeys(*window));
    // Each tick bumps the computer's free bytes by one (starting from 0 when unmeasured) and
    // signals a change, so the window keeps receiving model updates during the clicks below.
    test::Ticker ticker([&] {
        host.model.computerFreeBytes = host.model.computerFreeBytes.value_or(0) + 1;
        host.changed();
    });
    // Copies of the widget pointers are taken before the updates; the window must hand back these
    // very objects afterwards.
    const std::vector<QCheckBox*> boxes = window->cacheBoxes();
    const std::vector<QPushButton*> buttons = window->moveButtons();

    // The click lands six pixels in and halfway down the Tools box while updates keep arriving;
    // the sum then covers 1 GB plus 2 GB.
    ASSERT_TRUE(ticker.click(boxes[1], QPoint(6, boxes[1]->height() / 2)));
    EXPECT_TRUE(boxes[1]->isChecked());
    EXPECT_EQ(window->clearButton()->text(), QString::fromUtf8("Clear 3.00 GB\u2026"));
    buttons[1]->setFocus(Qt::TabFocusReason);
    // Settling twice lets further ticks pass before the widgets and the focus are compared.
    ticker.settle();
    ticker.settle();
    EXPECT_EQ(window->cacheBoxes(), boxes);
    EXPECT_EQ(window->moveButtons(), buttons);
    EXPECT_EQ(QApplication::focusWidget(), buttons[1]);
}

TEST_F(SystemDataWindowTest, ClearingTheChosenCachesReportsWhatStayedAndMeasuresAgain) {
    std::unique_ptr<SystemDataWindow> window(open());
    host.cacheCalls[0](twoCaches());
    // Clicking does not ask at once: it first requests a fresh measurement, which is the second
    // cache call.
    window->clearButton()->click();
    ASSERT_EQ(host.cacheCalls.size(), 2u);
    host.cacheCalls[1](twoCaches());
    // The question comes only once the fresh sizes arrive, and only the ticked Browsers entry is
    // sent to be cleared.
    EXPECT_TRUE(asked);
    ASSERT_EQ(host.cleared.size(), 1u);
    ASSERT_EQ(host.cleared[0].size(), 1u);
    EXPECT_EQ(host.cleared[0][0].name, "Browsers");
    EXPECT_FALSE(window->clearButton()->isEnabled()) << "one clearing at a time";
    EXPECT_EQ(window->footerLabel()->text(), QString::fromUtf8(kClearingCaches));
    // The result reports 900,000,000 freed bytes and one location kept, worded as 900 MB with a
    // singular item.
    host.clearDone({900'000'000, 1});
    EXPECT_EQ(window->footerLabel()->text(),
              QString::fromUtf8("Freed 900 MB. 1 item was open in an app, so it stayed."));
    // A finished clearing measures again. The tick follows the name Browsers into the new list,
    // and the label shows its new 100 MB.
    ASSERT_EQ(host.cacheCalls.size(), 3u);
    host.cacheCalls[2]({cache("Browsers", 100'000'000, true), cache("Tools", 2'000'000'000, false)});
    EXPECT_EQ(window->view().chosen, (std::set<std::string>{"Browsers"}));
    EXPECT_EQ(window->clearButton()->text(), QString::fromUtf8("Clear 100 MB\u2026"));
}

// The caches grew since the window opened (or shrank to nothing): the question names what
// clearing would free when it is asked, and nothing is asked with nothing to clear.
TEST_F(SystemDataWindowTest, TheQuestionNamesTheSizeMeasuredWhenItIsAsked) {
    std::unique_ptr<SystemDataWindow> window(open());
    // The first reading is 4,100 bytes; clicking disables Clear and shows kAddingUp until the
    // second reading arrives.
    host.cacheCalls[0]({cache("Browsers", 4'100, true)});
    window->clearButton()->click();
    EXPECT_FALSE(asked) << "not before the caches are measured again";
    EXPECT_FALSE(window->clearButton()->isEnabled());
    EXPECT_EQ(window->footerLabel()->text(), QString::fromUtf8(kAddingUp));
    ASSERT_EQ(host.cacheCalls.size(), 2u);
    host.cacheCalls[1]({cache("Browsers", 5'000'000, true)});
    // The question and the cleared list carry the second reading, 5,000,000 bytes shown as 5.00
    // MB, not the 4,100 bytes measured first.
    EXPECT_EQ(question, QString::fromUtf8("Delete 5.00 MB of caches?"));
    ASSERT_EQ(host.cleared.size(), 1u);
    EXPECT_EQ(host.cleared[0][0].size, 5'000'000);
    host.clearDone({5'000'000, 0});
    host.cacheCalls[2]({cache("Browsers", 3'000, true)});

    asked = false;
    // A second clearing whose fresh measurement is an empty list neither asks nor calls
    // clearCaches, so cleared keeps its single entry.
    window->clearButton()->click();
    host.cacheCalls[3]({});
    EXPECT_FALSE(asked);
    EXPECT_EQ(host.cleared.size(), 1u);
}

// The real question, not the test's: Return or Escape as it opens clears nothing.
TEST_F(SystemDataWindowTest, KeysPressedAsTheQuestionOpensClearNothing) {
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape}) {
        // Built without a question callback, so the window shows its own modal question;
        // cacheCalls keeps growing across the loop, hence back().
        std::unique_ptr<SystemDataWindow> window(new SystemDataWindow(host));
        host.cacheCalls.back()({cache("Browsers", 1'000'000'000, true)});
        window->clearButton()->click();
        QString title;
        // The zero-delay timer fires inside the modal question's event loop, which starts once the
        // fresh sizes arrive below. It records the title and presses the key on the focused
        // widget, or on the box itself when nothing has focus.
        QTimer::singleShot(0, [&] {
            QWidget* box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            QTest::keyClick(box->focusWidget() ? box->focusWidget() : box, key);
        });
        // Measured again, then asked.
        host.cacheCalls.back()({cache("Browsers", 1'000'000'000, true)});
        // Whichever key was pressed, the question closed without anything being cleared.
        EXPECT_EQ(title, QString::fromUtf8("Delete 1.00 GB of caches?")) << key;
        EXPECT_TRUE(host.cleared.empty()) << key;
    }
}

TEST_F(SystemDataWindowTest, MovingOneItem) {
    // The link target is created on the drive so that a case can turn the item's path into a link
    // pointing there.
    const std::string target = drive / "Keldwick/avd";
    test::makeDirs(target);
    struct Case {
        const char* what;
        bool link;
        std::optional<std::string> returned;
        QString message;
        size_t rowsLeft;
    };
    const std::vector<Case> cases = {
        {"a link into the drive", true, std::string("noted"), QString::fromUtf8("Moved \u201Cavd\u201D to your drive."), 0},
        {"left in place", false, std::nullopt, QString::fromUtf8("Couldn't move \u201Cavd\u201D."), 1},
        {"refused", false, std::string("Try again once it's done."), QStringLiteral("Try again once it's done."), 1},
    };
    // Each case opens a fresh window on the same host. The message follows whether the path is a
    // link into the drive once the host answers: with a link, even a returned text reads as moved
    // and the row goes, and without one the returned text or a generic failure shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = home / "avd";
        ::unlink(path.c_str());
        // Cleared so that the assertion below proves this case's click reached the host.
        host.moveDone = nullptr;
        auto window = openWith({}, {movable(path, "avd")});
        window->moveButtons()[0]->click();
        ASSERT_TRUE(host.moveDone);
        // While the move runs, its button is off and the footer names the item.
        EXPECT_FALSE(window->moveButtons()[0]->isEnabled());
        EXPECT_EQ(window->footerLabel()->text(), QString::fromUtf8("Moving \u201Cavd\u201D to your drive\u2026"));
        if (c.link) {
            // Created before the host answers, as a finished move would leave the path.
            ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
        }
        host.moveDone(c.returned);
        EXPECT_EQ(window->footerLabel()->text(), c.message);
        EXPECT_EQ(window->view().movable->size(), c.rowsLeft);
    }
}

TEST_F(SystemDataWindowTest, AppFilesWearTheirAppsIconOnceTheAppsAreRead) {
    QPixmap red(32, 32);
    red.fill(Qt::red);
    host.icons["steam-icon"] = QIcon(red);
    MovableData steam = movable(home / "Steam", "Steam"), unknown = movable(home / "Obscure", "Obscure");
    // Both items are app files, but only Steam matches an installed app below.
    steam.kind = unknown.kind = MovableData::Kind::appFiles;
    auto window = openWith({}, {steam, unknown, movable(home / "avd", "avd")});
    ASSERT_EQ(window->moveButtons().size(), 3u);
    // Takes the pixmap of the first direct QLabel child of the row that holds the button.
    auto iconOf = [&](size_t row) {
        return window->moveButtons()[row]->parentWidget()->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly)
            ->pixmap();
    };
    // The apps are still being read: every row shows its kind's symbol.
    EXPECT_TRUE(host.iconsAsked.empty());
    // Kind symbols are drawn at 24 by 24.
    EXPECT_EQ(iconOf(0).size(), QSize(24, 24));

    ASSERT_EQ(host.appCalls.size(), 1u);
    host.appCalls.back()(InstalledApps({{"steam", "Steam", "", "", "steam-icon"}, {"avd", "avd", "", "", "avd-icon"}}));
    // Only app files wear an app's icon; an emulator named like an app keeps its symbol.
    EXPECT_EQ(host.iconsAsked, (std::vector<std::string>{"steam-icon"}));
    // A matched app's icon is drawn at 28 by 28, and its centre pixel at (14, 14) is the red fill
    // given for steam-icon.
    EXPECT_EQ(iconOf(0).size(), QSize(28, 28));
    EXPECT_EQ(iconOf(0).toImage().pixelColor(14, 14), QColor(Qt::red));
    // Obscure matches no app and avd is an emulator, so both keep their 24 by 24 symbols.
    EXPECT_EQ(iconOf(1).size(), QSize(24, 24));
    EXPECT_EQ(iconOf(2).size(), QSize(24, 24));
}

TEST_F(SystemDataWindowTest, UnpluggedDriveAndOpenItemsKeepMoveOff) {
    // With no drive root, the subtitle asks for the drive and every Move button is off.
    host.model.driveRoot.reset();
    MovableData busy = movable("/h/b", "b");
    busy.openIn = "Emulator";
    auto window = openWith({}, {movable("/h/a", "a"), busy});
    EXPECT_EQ(window->movableSubtitleLabel()->text(), QStringLiteral("Plug in your drive to move these."));
    EXPECT_FALSE(window->moveButtons()[0]->isEnabled());
    host.model.driveRoot = drive.path();
    // Restoring the root and emitting stateChanged enables the idle row, while the row open in an
    // app stays off.
    emit host.stateChanged();
    EXPECT_TRUE(window->moveButtons()[0]->isEnabled());
    EXPECT_FALSE(window->moveButtons()[1]->isEnabled());
    // Clicking a disabled button emits nothing, so no path reaches moveToDrive.
    window->moveButtons()[1]->click();
    EXPECT_TRUE(host.moved.empty());
}

TEST_F(SystemDataWindowTest, AnswersAfterClosingAreDropped) {
    // The window is deleted before either search answers. Answering afterwards must touch nothing,
    // and the test passes by not crashing.
    SystemDataWindow* window = open();
    delete window;
    host.cacheCalls[0]({cache("Browsers", 1, true)});
    host.movableCalls[0]({});
    SUCCEED();
}

}  // namespace
}  // namespace keldwick
