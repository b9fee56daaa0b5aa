// The program: a tray icon over the model. A second launch hands over to the running
// instance, which shows its panel or moves the items a file manager named.

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QSystemTrayIcon>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "desktop/DesktopColorScheme.h"
#include "desktop/DesktopMotion.h"
#include "desktop/FileManagerEntry.h"
#include "desktop/LoginItem.h"
#include "desktop/PortalSettings.h"
#include "desktop/SelfInstall.h"
#include "desktop/Updater.h"
#include "files/AppModelFilesHost.h"
#include "files/FilesWindow.h"
#include "foundation/InstanceLock.h"
#include "foundation/PathUtil.h"
#include "foundation/PrivateFolder.h"
#include "foundation/UserFolders.h"
#include "tray/TrayGlyph.h"
#include "model/AppModel.h"
#include "model/QuitWait.h"
#include "onboarding/AppModelOnboardingHost.h"
#include "onboarding/OnboardingWindow.h"
#include "onboarding/PermissionWindow.h"
#include "preview/AppModelPreviewHost.h"
#include "preview/PreviewWindow.h"
#include "settings/AppModelSettingsHost.h"
#include "settings/SettingsWindow.h"
#include "shell/DesktopServices.h"
#include "shell/InstanceBus.h"
#include "shell/Launch.h"
#include "model/LogSink.h"
#include "model/StatusTexts.h"
#include "shell/ProgramWiring.h"
#include "shell/Session.h"
#include "shell/TerminationSignal.h"
#include "shell/WindowAppearance.h"
#include "systemdata/AppModelSystemDataHost.h"
#include "systemdata/SystemDataWindow.h"
#include "ui/ButtonPadding.h"
#include "ui/DialogPorts.h"
#include "ui/InterfaceLocale.h"
#include "ui/ScrollAreaChildren.h"
#include "ui/ShownMenus.h"
#include "ui/Symbols.h"

using namespace keldwick;

namespace {

// What a launch that finds the program running in another session ends with.
constexpr int alreadyRunningStatus = 3;
// A launch whose items to move stay (some or all), or that the running instance never took.
constexpr int refusedMoveStatus = 1;
constexpr int undeliveredMoveStatus = 4;
// A launch whose wait for its items Ctrl+C ended, as a shell counts an interrupt.
constexpr int interruptedStatus = 128 + SIGINT;

// Tells the user the program runs already, then ends this launch. A termination signal
// (a logout) closes the alert as dismissing it does.
int refuseSecondInstance() {
    std::fputs("Keldwick is already running\n", stderr);
    std::fflush(stderr);
    TerminationSignal termination;
    QObject::connect(&termination, &TerminationSignal::received, [] { QCoreApplication::exit(alreadyRunningStatus); });
    const MenuStatus alert = alreadyRunningAlert(QSystemTrayIcon::isSystemTrayAvailable());
    MessageBoxAlerts().present(alert.headline, alert.detail.value_or(""));
    return alreadyRunningStatus;
}

// The program from its toolkit's start to its end. `relaunch` names an installed update to
// start in this one's place once everything here is closed.
int runProgram(const Launch& launch, int& toolkitCount, char** toolkitArguments, std::optional<std::string>& relaunch) {
    LogSink::install();
    QApplication app(toolkitCount, toolkitArguments);
    listShownMenus();
    boundScrollAreaChildren();
    useInterfaceLocale();
    QApplication::setApplicationName(QStringLiteral("Keldwick"));
    QGuiApplication::setDesktopFileName(QStringLiteral("keldwick"));
    // Closing a window never ends a tray program.
    QApplication::setQuitOnLastWindowClosed(false);
    Symbols::useDesktopIconTheme();
    keepButtonPadding();

    InstanceBus instance;
    // Why the running instance didn't take this launch's items, when it didn't.
    std::optional<std::string> undelivered;
    if (instance.claim() == InstanceBus::Claim::taken) {
        InstanceBus::HandOver handed;
        QEventLoop waiting;
        // A move is waited for until each item has moved or stays. Ctrl+C ends only the
        // wait: the running program has the items and goes on with them.
        bool interrupted = false;
        std::optional<TerminationSignal> interrupt;
        if (!launch.moveUris.isEmpty()) {
            interrupt.emplace(SIGINT);
            QObject::connect(&*interrupt, &TerminationSignal::received, [&] {
                interrupted = true;
                waiting.quit();
            });
        }
        instance.handOver(launch.moveUris, [&](InstanceBus::HandOver result) {
            handed = std::move(result);
            waiting.quit();
        });
        waiting.exec();
        if (interrupted) {
            std::fputs("Stopped waiting. Keldwick goes on moving the items; its panel shows how it goes.\n", stderr);
            return interruptedStatus;
        }
        switch (handed.outcome) {
            case InstanceBus::HandOver::Outcome::delivered:
                return 0;
            case InstanceBus::HandOver::Outcome::refused:
                // One line per item that stays; the running instance has told the panel too.
                std::fprintf(stderr, "%s\n", handed.text.c_str());
                return refusedMoveStatus;
            case InstanceBus::HandOver::Outcome::ownerQuit:
                std::fputs("Keldwick quit before it was done with these items. What didn't move then moves when "
                           "it starts again, or it says why not.\n",
                           stderr);
                return refusedMoveStatus;
            case InstanceBus::HandOver::Outcome::undelivered:
            case InstanceBus::HandOver::Outcome::noOwner:
                undelivered = handed.text;
                break;
        }
        // Nobody answered for the name: the single-instance lock decides.
    }
    // No hand-over (another session bus, no bus, an owner that didn't answer): an
    // instance that runs holds the lock, and this launch ends before it reads settings,
    // opens the journal, settles installs or shows a window.
    AppEnvironment environment = AppEnvironment::live();
    auto instanceLock = InstanceLock::acquire(PathUtil::join(environment.support, "keldwick.lock"));
    if (!instanceLock && !launch.moveUris.isEmpty()) {
        // Items to move that the running instance never took: the user hears that, and why.
        std::fprintf(stderr, "Keldwick is running but couldn't take the items to move: %s\n",
                     undelivered.value_or("it holds its lock in another session").c_str());
        return undeliveredMoveStatus;
    }
    if (!instanceLock) return refuseSecondInstance();
    environment.moveEntry = FileManagerEntry::place(FileManagerEntry::live());

    // A login starts the program from a place that lasts, whichever way it started before.
    renewLoginItem(QFile::encodeName(QCoreApplication::applicationFilePath()).toStdString());
    // The toolkit's settings file beside the support folder is private as well.
    PrivateFolder::secureAtStart(UserFolders::config());
    // Started once, the running version takes away what earlier versions and cut-short
    // installs left.
    const SelfInstall::Installation installation = SelfInstall::current();
    if (installation.prefix) SelfInstall::settle(*installation.prefix, installation.version);
    AppServices services = desktopServices();
    // The updater's two switches are the user's choice across starts, in the one store.
    const std::shared_ptr<Preferences> preferences = services.preferences;
    AppModel model(std::move(environment), std::move(services), std::move(instanceLock));
    Updater updater(buildConfiguration(), installation, preferences);
    ProgramWiring wiring(model, updater);
    WindowRegistry& windows = wiring.program().windows();
    // Every window carries the program's icon, installed or run from the build tree.
    windows.setIcon([] { return QIcon::fromTheme(QStringLiteral("keldwick"), TrayGlyph::programIcon()); });
    windows.add(AppWindow::preview, previewWindowEntry(wiring.host<AppModelPreviewHost>(model)));
    windows.add(AppWindow::offloaded, filesWindowEntry(wiring.host<AppModelFilesHost>(model)));
    windows.add(AppWindow::systemData, systemDataWindowEntry(wiring.host<AppModelSystemDataHost>(model)));
    auto& onboardingHost = wiring.host<AppModelOnboardingHost>(model);
    windows.add(AppWindow::onboarding, onboardingWindowEntry(onboardingHost));
    windows.add(AppWindow::permission, permissionWindowEntry(onboardingHost));
    windows.add(std::nullopt, settingsWindowEntry(wiring.host<AppModelSettingsHost>(model, updater)));
    PortalSettings portal;
    DesktopColorScheme colorScheme(portal);
    WindowAppearance appearance(colorScheme);
    DesktopMotion motion(portal);
    wiring.program().tray().followMotion(motion);
    wiring.listen(instance);
    wiring.quitOnTermination();
    wiring.start();
    // This launch is the program: the terminal it started from hears which items stay and
    // why, once start-up recovery is done and each item has moved or stays.
    const std::vector<std::string> movePaths = InstanceBus::localPaths(launch.moveUris);
    if (movePaths.empty() && !launch.moveUris.isEmpty())
        std::fputs("None of these items is on this computer, so none of them can move to the drive.\n", stderr);
    wiring.moveWhenReady(movePaths, [](const std::vector<std::string>& stays) {
        for (const std::string& line : stays) std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    });

    const int status = app.exec();
    relaunch = wiring.relaunchProgram();
    // Work still running on a worker (start-up recovery, a check's scan, a refresh reading
    // every record) must never meet the destructors of what it uses, this function's
    // objects or the process's statics. Quitting stops the executor and waits for its work
    // until the one deadline, 30 seconds from the quit request; past it the process leaves
    // without running them, with the journal's lock held so that no transaction of its own
    // is half done, and the journal and start-up recovery settle what the work was doing.
    const auto deadline = wiring.quitter().deadline().value_or(std::chrono::steady_clock::now() + QuitWait::limit);
    QuitWait wait = finishForQuit(*ThreadPoolExecutor::shared(), deadline, model.journal());
    if (!wait.finished) {
        if (!wait.journal.owns_lock() && model.journal())
            std::fprintf(stderr, "Keldwick: quitting while the journal is written; the next start settles it\n");
        if (relaunch) std::fprintf(stderr, "Keldwick: work still runs; start %s again yourself\n", relaunch->c_str());
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    // The items a file manager hands over are read before the toolkit sees the arguments,
    // which could take a name like "-style" for one of its own options.
    const Launch launch = parseLaunch(std::vector<std::string>(argv, argv + argc), QDir::currentPath().toStdString());
    // Answered without a graphical session, as from any terminal.
    if (launch.ask == Launch::Ask::help) {
        std::fputs(usageText(argc > 0 ? argv[0] : "keldwick").c_str(), stdout);
        return 0;
    }
    if (launch.ask == Launch::Ask::version) {
        std::printf("Keldwick %s\n", KELDWICK_VERSION);
        return 0;
    }
    if (auto problem = sessionProblem([](const char* name) {
            const char* value = std::getenv(name);
            return std::string(value ? value : "");
        })) {
        std::fprintf(stderr, "%s\n", problem->c_str());
        return 1;
    }
    std::vector<char*> toolkitArguments;
    for (const std::string& argument : launch.toolkitArguments) toolkitArguments.push_back(const_cast<char*>(argument.c_str()));
    int toolkitCount = static_cast<int>(toolkitArguments.size());
    toolkitArguments.push_back(nullptr);

    std::optional<std::string> relaunch;
    const int status = runProgram(launch, toolkitCount, toolkitArguments.data(), relaunch);
    if (relaunch) {
        // The instance's lock and bus name went with the objects above; the new version
        // claims them afresh.
        std::fflush(nullptr);
        ::execl(relaunch->c_str(), relaunch->c_str(), static_cast<char*>(nullptr));
        std::fprintf(stderr, "Keldwick couldn't start %s: %s\n", relaunch->c_str(), std::strerror(errno));
        return 1;
    }
    return status;
}
