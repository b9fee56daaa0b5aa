/*
 * Wires the model to the desktop services and runs its start sequence once, on the main thread: a
 * second instance is refused, then the notifier, volume watcher and eject guard are hooked,
 * notices are posted for set-aside settings, onboarding is opened when setup is incomplete, and
 * the first status is read on a worker. After that reading, the wake watch starts and recovery
 * runs, and recovery's completion schedules the first check. hooked_ records whether hookServices
 * ran, so the destructor clears only callbacks that were installed; each callback captures this
 * and would otherwise call into a controller that is gone.
 */
#include "model/StartupController.h"

#include <QLoggingCategory>
#include <memory>

#include "model/MainThread.h"
#include "model/StatusTexts.h"

Q_LOGGING_CATEGORY(keldwickStartupLog, "com.orvandel.Keldwick.startup")

namespace keldwick {

StartupController::StartupController(ModelStore& store, const AppServices& services, DriveController& drives,
                                     OperationsController& operations, CheckController& checks, Steps& steps)
    : store_(store), services_(services), drives_(drives), operations_(operations), checks_(checks), steps_(steps) {}

StartupController::~StartupController() {
    // Without hooking, when start was refused or never called, there are no callbacks of this
    // controller to clear.
    if (!hooked_) return;
    // From now on the services call into nothing, and every unmount goes ahead.
    services_.notifier->onOpen = nullptr;
    services_.watcher->onVolumesChanged = nullptr;
    services_.watcher->onDiskChanged = nullptr;
    services_.watcher->onWake = nullptr;
    services_.ejectGuard->shouldRefuse = nullptr;
    services_.ejectGuard->postNotice = nullptr;
}

void StartupController::start(bool holdsInstanceLock) {
    assertMainThread();
    const ModelState& state = store_.state();
    if (state.started) return;
    // started is set before the lock check, so a refused start is also never retried by a later
    // call.
    store_.set<ModelField::started>(true);

    if (!holdsInstanceLock) {
        const MenuStatus alert = alreadyRunningAlert(state.hasTray);
        services_.alerts->present(alert.headline, alert.detail.value_or(""));
        // terminate may be empty; then start only shows the alert and returns, leaving the
        // services unhooked.
        if (services_.terminate) services_.terminate();
        return;
    }
    hookServices();

    // Settings and preferences are set aside separately, so both notices can be posted in one
    // start.
    if (state.settingsSetAside) {
        const MenuStatus setAside = settingsSetAsideStatus();
        steps_.post(Notice{setAside.headline, setAside.detail.value_or(""), NoticeTarget::menu, std::nullopt});
    }
    if (services_.preferences && services_.preferences->wasSetAside()) {
        const MenuStatus setAside = preferencesSetAsideStatus(services_.preferences->location(), state.home);
        steps_.post(Notice{setAside.headline, setAside.detail.value_or(""), NoticeTarget::menu, std::nullopt});
    }
    if (!state.settings.onboardingComplete) steps_.requestWindow(AppWindow::onboarding);

    // The first status and the journal are read after the tray icon shows, on a worker;
    // the wake watch follows the drive found, recovery what the journal holds.
    steps_.refresh([this] { afterFirstReading(); });
}

void StartupController::afterFirstReading() {
    drives_.watchDriveWake();
    // The first check is scheduled inside recovery's completion, so it cannot be scheduled before
    // recovery ends.
    operations_.recoverInterrupted([this] {
        checks_.scheduleCheck(CheckController::firstCheckDelay);
        steps_.startUpDone();
        // Start-up work ends with the check that follows recovery; said once, so that one
        // watching the program (its benchmark) knows it is at rest from then on.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = QObject::connect(&store_, &ModelStore::changed, &store_, [&store = store_, once](ModelFields fields) {
            // This runs for the first store change that touches isChecking and leaves it false;
            // the shared Connection lets the lambda disconnect itself after logging once.
            if (!fields.has(ModelField::isChecking) || store.state().isChecking) return;
            QObject::disconnect(*once);
            qCInfo(keldwickStartupLog) << "Start-up recovery and the first check are done";
        });
    });
}

void StartupController::hookServices() {
    // Set before any callback is installed, so the destructor clears them even if a later step
    // here throws.
    hooked_ = true;
    auto& notifier = *services_.notifier;
    // Enabled is copied once, at hook time; this code does not pass on later changes to the
    // setting.
    notifier.isEnabled = store_.state().settings.notificationsEnabled;
    notifier.onOpen = [this](NoticeTarget target) { steps_.openTarget(target); };

    auto& watcher = *services_.watcher;
    watcher.onVolumesChanged = [this] { drives_.volumesChanged(); };
    watcher.onDiskChanged = [this](const std::string& kernelName, const std::optional<DiskVolume>& volume) {
        drives_.diskChanged(kernelName, volume);
    };
    watcher.onWake = [this] { checks_.scheduleCheck(CheckController::afterWakeCheckDelay); };
    // The watcher starts only after its three callbacks are in place, so no event meets an unset
    // callback.
    watcher.start();

    auto& guard = *services_.ejectGuard;
    guard.shouldRefuse = [this](const std::string& path) { return operations_.shouldRefuseEject(path); };
    guard.postNotice = [this](const std::string& text) {
        steps_.post(Notice{"Keldwick is using " + driveDisplayName(store_.state()), text, NoticeTarget::menu, std::nullopt});
    };
    // The guard likewise starts after shouldRefuse and postNotice are set.
    guard.start();
}

}  // namespace keldwick
