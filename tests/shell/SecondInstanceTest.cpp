// The real program launched twice by one user in two sessions (two session buses, one
// support folder): the second launch can't hand over, says so and ends with a status of
// its own, having touched nothing of the running one's.

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>
#include <string>
#include <gtest/gtest.h>

#include "desktop/PrivateBus.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

QString q(const std::string& path) { return QFile::decodeName(QByteArray::fromStdString(path)); }

// Whether the process has a file whose path ends with `name` open.
bool holdsOpen(qint64 pid, const std::string& name) {
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.size() >= name.size() && target.compare(target.size() - name.size(), name.size(), name) == 0)
            return true;
    }
    return false;
}

struct Launch {
    QProcess process;
    QByteArray errors;

    Launch(const QProcessEnvironment& env, const QStringList& arguments = {}) {
        process.setProcessEnvironment(env);
        QObject::connect(&process, &QProcess::readyReadStandardError, [this] { errors += process.readAllStandardError(); });
        process.start(QStringLiteral(KELDWICK_BUILD_DIR "/app/keldwick"), arguments);
    }
    ~Launch() {
        if (process.state() == QProcess::NotRunning) return;
        process.kill();
        process.waitForFinished();
    }
    bool endsWithin(int ms) {
        return QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, ms);
    }
    // Started as usual: it has its journal open.
    bool opensJournal() {
        return QTest::qWaitFor([&] { return holdsOpen(process.processId(), "/journal.sqlite"); }, 60'000);
    }
    // Ends on a termination, as at a logout.
    bool terminate(int ms = 60'000) {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        return endsWithin(ms);
    }
};

// A launch in the session of the bus at `address`, its home and data under `dir`, with
// no display but the toolkit's offscreen one.
QProcessEnvironment sessionEnvironment(const QString& address, const test::TempDir& dir) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("HOME", q(dir / "home"));
    env.insert("XDG_DATA_HOME", q(dir / "data"));
    env.insert("XDG_CONFIG_HOME", q(dir / "config"));
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    return env;
}

TEST(SecondInstanceTest, ALaunchInAnotherSessionEndsBeforeTouchingTheRunningInstancesFiles) {
    test::PrivateBus firstSession;
    test::PrivateBus secondSession;
    if (firstSession.skipReason()) GTEST_SKIP() << *firstSession.skipReason();
    test::TempDir dir;
    const std::string support = dir / "data/Keldwick";
    test::makeDirs(dir / "home");

    Launch running(sessionEnvironment(firstSession.address(), dir));
    ASSERT_TRUE(running.opensJournal());
    // Whichever instance reads a damaged settings file sets it aside.
    test::writeFile(support + "/settings.json", "{ damaged");

    Launch second(sessionEnvironment(secondSession.address(), dir));
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.errors.contains("Keldwick is already running"); }, 60'000))
        << second.errors.toStdString();
    // The alert is up: nothing of the first instance's was read or opened.
    EXPECT_FALSE(holdsOpen(second.process.processId(), "/journal.sqlite"));
    EXPECT_EQ(test::readFile(support + "/settings.json"), "{ damaged");
    EXPECT_FALSE(QFileInfo::exists(q(support + "/settings.json.corrupt")));

    // A logout closes the alert as dismissing it does.
    ASSERT_TRUE(second.terminate(30'000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 3);
    EXPECT_EQ(running.process.state(), QProcess::Running);
    EXPECT_TRUE(holdsOpen(running.process.processId(), "/journal.sqlite"));

    EXPECT_TRUE(running.terminate());
}

// A move handed to the running instance whose items stay ends the launch with a line for
// each, saying why, in the terminal and a status that isn't 0; the running instance goes on.
TEST(SecondInstanceTest, ARefusedMoveSaysWhyInTheTerminalAndEndsNonZero) {
    test::PrivateBus session;
    if (session.skipReason()) GTEST_SKIP() << *session.skipReason();
    test::TempDir dir;
    test::makeDirs(dir / "home");
    const QProcessEnvironment env = sessionEnvironment(session.address(), dir);
    Launch running(env);
    ASSERT_TRUE(running.opensJournal());

    struct Case {
        const char* name;
        QStringList arguments;
        std::string reason;  // in what the launch printed
    };
    const Case cases[] = {
        // No drive was ever chosen, so none can take it, whatever the path: choosing one is
        // what the user can do about it.
        {"no drive chosen", {"--move", q(dir / "home/does not exist.bin")},
         "\u201Cdoes not exist.bin\u201D stays on your computer. Choose a drive for Keldwick."},
        {"nothing on this computer", {"--move-uris", "smb://server/share/x"},
         "None of these items is on this computer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Launch handing(env, c.arguments);
        ASSERT_TRUE(handing.endsWithin(60'000)) << handing.errors.toStdString();
        EXPECT_EQ(handing.process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(handing.process.exitCode(), 1);
        EXPECT_TRUE(handing.errors.contains(QByteArray::fromStdString(c.reason))) << handing.errors.toStdString();
    }
    EXPECT_EQ(running.process.state(), QProcess::Running);
    EXPECT_TRUE(running.terminate());
}

// The toolkit's settings file as a FIFO, or as a file of 50 MB: the program starts as
// usual (it opens its journal and answers a termination), the file set aside unopened.
TEST(SecondInstanceTest, AToolkitSettingsFileThatIsNoFileDoesNotHoldUpTheStart) {
    test::PrivateBus session;
    if (session.skipReason()) GTEST_SKIP() << *session.skipReason();
    for (const char* kind : {"fifo", "50 MB"}) {
        SCOPED_TRACE(kind);
        test::TempDir dir;
        test::makeDirs(dir / "home");
        const std::string conf = dir / "config/Keldwick/Keldwick.conf";
        test::makeDirs(dir / "config/Keldwick");
        if (std::string(kind) == "fifo") {
            ASSERT_EQ(::mkfifo(conf.c_str(), 0600), 0);
        } else {
            test::writeFile(conf, "[General]\n");
            ASSERT_EQ(::truncate(conf.c_str(), 50'000'000), 0);
        }
        Launch program(sessionEnvironment(session.address(), dir));
        ASSERT_TRUE(program.opensJournal()) << program.errors.toStdString();
        EXPECT_TRUE(QFileInfo::exists(q(conf + ".corrupt")));
        EXPECT_TRUE(program.terminate()) << program.errors.toStdString();
    }
}

}  // namespace
}  // namespace keldwick
