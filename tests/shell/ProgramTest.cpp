/*
 * Each test drives a Program through ModelHooks whose every hook appends a label to calls_ and
 * whose state is read from the fixture's state_. A test changes state_, tells the program
 * (modelChanged, windowRequestsChanged, run), then checks the recorded labels or the open panel.
 * Where the program reacts later, the event loop is spun with QTest::qWaitFor or qWait before
 * checking. The cases cover starting with and without a tray, commands, Stop under frequent
 * progress reports, queued windows, the session check, and which URIs the bus turns into local
 * paths.
 */
#include "shell/Program.h"

#include <QCheckBox>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "desktop/PrivateBus.h"
#include "tray/TrayIcon.h"
#include "tray/TrayPanel.h"
#include "model/ModelStateFixtures.h"
#include "shell/InstanceBus.h"
#include "shell/Session.h"

namespace keldwick {
namespace {

class ProgramTest : public ::testing::Test {
protected:
    // Every hook captures this, so a Program built from these hooks must not outlive the fixture.
    ModelHooks hooks() {
        ModelHooks h;
        // The hook returns a reference to state_, so a change a test makes is seen on the
        // program's next read.
        h.state = [this]() -> const ModelState& { return state_; };
        // A fixed time keeps any time-derived text the same on every run.
        h.now = [] { return Date{800'000'000}; };
        h.start = [this](bool) { calls_.push_back("start"); };
        h.refresh = [this] { calls_.push_back("refresh"); };
        h.clearWindowRequests = [this] { state_.windowRequests.clear(); };
        h.requestWindow = [this](AppWindow w) { calls_.push_back("window " + std::string(toString(w))); };
        h.showSettings = [this] { calls_.push_back("settings"); };
        h.setMoveAutomatically = [this](bool on) { calls_.push_back(on ? "automatic on" : "automatic off"); };
        h.cancel = [this] { calls_.push_back("cancel"); };
        h.freeUpSpace = [this] { calls_.push_back("free up space"); };
        h.chooseFilesToMove = [this] { calls_.push_back("choose files"); };
        h.quit = [this] { calls_.push_back("quit"); };
        return h;
    }

    ModelState state_ = test::readyState();
    std::vector<std::string> calls_;
};

TEST_F(ProgramTest, StartsTheModelOnceAfterTheIconAndRefreshesOnEachOpening) {
    Program program(hooks());
    // Two starts record only one "start", and the one "refresh" comes after it.
    program.start(false);  // no tray: the panel is the window
    program.start(false);
    EXPECT_EQ(calls_, (std::vector<std::string>{"start", "refresh"}));
    ASSERT_NE(program.openPanel(), nullptr);
    EXPECT_TRUE(program.openPanel()->isVisible());
    EXPECT_EQ(program.openPanel()->shown().header.subtitle, "Keeps 20 GB free on this computer");

    // The panel follows the model while open.
    state_.settings.isPaused = true;
    // modelChanged is the only way the program learns of the change; the panel may update later,
    // hence the wait of up to 2 s.
    program.modelChanged();
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return program.openPanel()->shown().header.subtitle == "Paused: nothing moves on its own"; }, 2000));

    // A second launch adds another "refresh" on top of the earlier calls.
    program.showPanel();  // a second launch
    EXPECT_EQ(calls_.back(), "refresh");
}

// With a tray the model starts once the host has drawn the icon, and once only, also where
// the icon's window can't be watched or is never drawn.
TEST_F(ProgramTest, WithATrayStartsTheModelOnceAfterTheIcon) {
    Program program(hooks());
    program.start(true);
    program.start(true);
    // First wait for any call at all, then wait past the icon-drawn wait again, so that a late
    // fallback start would show up as a second "start".
    ASSERT_TRUE(QTest::qWaitFor([&] { return !calls_.empty(); }, TrayIcon::iconDrawnWaitMs + 2000));
    QTest::qWait(TrayIcon::iconDrawnWaitMs + 100);
    EXPECT_EQ(std::count(calls_.begin(), calls_.end(), "start"), 1);
}

TEST_F(ProgramTest, CommandsReachTheModel) {
    Program program(hooks());
    program.start(false);
    calls_.clear();
    struct Case {
        PanelCommand command;
        const char* call;
    };
    const Case cases[] = {
        {PanelCommand::stop, "cancel"},
        {PanelCommand::setUp, "window onboarding"},
        {PanelCommand::givePermission, "window permission"},
        {PanelCommand::freeUpSpace, "free up space"},
        {PanelCommand::moveFiles, "choose files"},
        {PanelCommand::systemData, "window systemData"},
        {PanelCommand::showFiles, "window offloaded"},
        {PanelCommand::settings, "settings"},
        {PanelCommand::quit, "quit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // A command may reach the model only after the event loop runs, so each case waits for its
        // call, then expects exactly that one.
        program.run(c.command);
        ASSERT_TRUE(QTest::qWaitFor([&] { return !calls_.empty(); }, 2000));
        EXPECT_EQ(calls_, std::vector<std::string>{c.call});
        calls_.clear();
    }
    // Without an updater the update command does nothing, and says nothing is missing.
    program.run(PanelCommand::update);
    // Nothing is expected to arrive, so a short fixed wait stands in for waiting on a condition.
    QTest::qWait(20);
    EXPECT_TRUE(calls_.empty());

    // The click records "automatic off", so the ready state is expected to have automatic moves
    // on.
    program.openPanel()->automaticSwitch()->click();
    EXPECT_EQ(calls_, std::vector<std::string>{"automatic off"});
}

TEST_F(ProgramTest, StopCanBePressedAndKeepsTheFocusWhileACopyReportsProgress) {
    // No byte count yet: the bar starts indeterminate and takes the count in place.
    state_.activity = Activity::moving;
    state_.progress = EngineProgress{"big.iso", 0, 1, 0, 0};
    Program program(hooks());
    program.start(false);
    TrayPanel* panel = program.openPanel();
    ASSERT_NE(panel, nullptr);
    // A QPointer becomes null if a panel rebuild deletes the button, so each ASSERT_TRUE(stop)
    // catches that instead of using a dangling pointer.
    QPointer<QPushButton> stop;
    for (QPushButton* button : panel->findChildren<QPushButton*>())
        if (button->text() == "Stop") stop = button;
    ASSERT_TRUE(stop);
    auto* bar = panel->findChild<QProgressBar*>();
    ASSERT_NE(bar, nullptr);
    // A 4 MiB chunk reported every 20 ms, each announced by the model.
    QTimer reports;
    QObject::connect(&reports, &QTimer::timeout, [&] {
        // The total is set on every tick, so the first tick turns the indeterminate bar into one
        // with a count.
        state_.progress->itemBytesTotal = 4'000'000'000;
        // 4 << 20 is 4,194,304 bytes, so after 100 ms about five ticks have added roughly 21 MB,
        // well short of the 4,000,000,000 total.
        state_.progress->itemBytesDone += 4 << 20;
        program.modelChanged();
    });
    reports.start(20);
    const auto cancels = [&] { return std::count(calls_.begin(), calls_.end(), "cancel"); };

    // The pointer: pressed, and released 100 ms later.
    QTest::mousePress(stop, Qt::LeftButton);
    QTest::qWait(100);
    ASSERT_TRUE(stop);
    QTest::mouseRelease(stop, Qt::LeftButton);
    // The cancel is counted only after the release, with reports arriving between the press and
    // the release.
    EXPECT_EQ(cancels(), 1);

    // The keyboard: Space on Stop, the focus kept across reports.
    stop->setFocus();
    QTest::qWait(100);
    ASSERT_TRUE(stop);
    // Focus must still be on the same button after about five more reports.
    ASSERT_EQ(panel->focusWidget(), stop.data());
    QTest::keyClick(panel->focusWidget(), Qt::Key_Space);
    EXPECT_EQ(cancels(), 2);
    // The bar was found before the reports began, so a value above zero means it was updated in
    // place, not replaced.
    EXPECT_GT(bar->value(), 0);  // the same bar followed the copy
    EXPECT_EQ(stop->accessibleName(), "Stop");
}

TEST_F(ProgramTest, QueuedWindowsOpenThroughTheRegistry) {
    Program program(hooks());
    program.start(false);
    int made = 0;
    program.windows().add(AppWindow::systemData, {QStringLiteral("System Data"), QSize(600, 520), [&] {
                                                      ++made;
                                                      return new QWidget;
                                                  }});
    // Two requests for the same window must call the factory only once and leave one visible
    // window.
    state_.windowRequests = {WindowRequest::make(AppWindow::systemData), WindowRequest::make(AppWindow::systemData)};
    program.windowRequestsChanged();
    EXPECT_EQ(made, 1);
    EXPECT_TRUE(state_.windowRequests.empty());
    QWidget* window = program.windows().window(AppWindow::systemData);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    delete window;
}

TEST(SessionTest, AGraphicalSessionIsNeeded) {
    struct Case {
        const char* display;
        const char* wayland;
        const char* platform;
        bool fine;
    };
    const Case cases[] = {
        {":0", "", "", true},
        {"", "wayland-0", "", true},
        {"", "", "offscreen", true},
        {"", "", "", false},
    };
    for (const Case& c : cases) {
        // The lambda answers each variable name from the case; any other name reads as empty.
        const auto problem = sessionProblem([&](const char* name) -> std::string {
            if (std::string(name) == "DISPLAY") return c.display;
            if (std::string(name) == "WAYLAND_DISPLAY") return c.wayland;
            if (std::string(name) == "QT_QPA_PLATFORM") return c.platform;
            return "";
        });
        // Only the case with all three values empty is refused; QT_QPA_PLATFORM=offscreen alone is
        // enough.
        EXPECT_EQ(!problem.has_value(), c.fine);
        if (problem) {
            EXPECT_EQ(*problem, "keldwick needs a graphical session: no DISPLAY or WAYLAND_DISPLAY");
        }
    }
}

TEST(InstanceBusTest, FileManagersHandOverLocalItemsOnly) {
    struct Case {
        const char* name;
        QStringList uris;
        std::vector<std::string> paths;
    };
    const Case cases[] = {
        {"three files in order",
         {"file:///home/u/b.iso", "file:///home/u/a%20b.mov", "file://localhost/home/u/c"},
         {"/home/u/b.iso", "/home/u/a b.mov", "/home/u/c"}},
        {"a newline in a name stays one path", {"file:///home/u/two%0Alines"}, {"/home/u/two\nlines"}},
        {"other schemes are left out",
         {"sftp://host/x", "trash:///y", "file:///home/u/z", "/home/u/plain"},
         {"/home/u/z"}},
        {"another host's file", {"file://server/share/f"}, {}},
        {"nothing", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only file URIs with no host or localhost are kept, percent-decoded (%20 becomes a space,
        // %0A a newline) and in their given order; other schemes, bare paths and other hosts are
        // dropped.
        EXPECT_EQ(InstanceBus::localPaths(c.uris), c.paths);
    }

    test::PrivateBus bus;
    if (bus.skipReason()) GTEST_SKIP() << *bus.skipReason();
    InstanceBus owner(bus.connect());
    std::vector<std::vector<std::string>> moves;
    // The slot takes only the paths, so no answer is given to either call.
    QObject::connect(&owner, &InstanceBus::moveRequested, [&](const std::vector<std::string>& p) { moves.push_back(p); });
    ASSERT_EQ(owner.claim(), InstanceBus::Claim::owner);
    QDBusConnection caller = bus.connect();
    // The trash-only call goes first; only the second call's paths may arrive, so a call with no
    // local items must not emit moveRequested.
    for (const QStringList& uris : {QStringList{"trash:///a"}, QStringList{"file:///home/u/a", "file:///home/u/b"}}) {
        QDBusMessage call = QDBusMessage::createMethodCall(InstanceBus::serviceName, InstanceBus::objectPath,
                                                           InstanceBus::serviceName, QStringLiteral("MoveToDrive"));
        call << uris;
        caller.asyncCall(call);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return !moves.empty(); }, 5000));
    // The extra 50 ms lets a late second emission show up before the comparison.
    QTest::qWait(50);
    EXPECT_EQ(moves, (std::vector<std::vector<std::string>>{{"/home/u/a", "/home/u/b"}}));
}

}  // namespace
}  // namespace keldwick
