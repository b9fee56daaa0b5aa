#include "model/AppModel.h"

#include "foundation/Formatting.h"
#include "foundation/ItemName.h"
#include "foundation/Log.h"
#include "foundation/PathUtil.h"
#include "foundation/PrivateFolder.h"
#include "model/StatusTexts.h"

namespace keldwick {

namespace {

constexpr const char* lastRunMark = "lastRun";
constexpr const char* cacheClearMark = "lastAutomaticCacheClear";

std::string stallNoticeMark(Stall kind) {
    switch (kind) {
        case Stall::nothingToMove: return "lastStallNotice.nothingToMove";
        case Stall::driveFull: return "lastStallNotice.driveFull";
        case Stall::testRun: return "lastStallNotice.testRun";
    }
    return "lastStallNotice";
}

}  // namespace

AppModel::AppModel(AppEnvironment environment, AppServices services, QObject* parent)
    : AppModel(std::move(environment), std::move(services), nullptr, parent) {}

AppModel::AppModel(AppEnvironment environment, AppServices services, std::unique_ptr<InstanceLock> instanceLock,
                   QObject* parent)
    : QObject(parent),
      services_(std::move(services)),
      support_(std::move(environment.support)),
      locator_(std::move(environment.locator)),
      relay_(this),
      work_(services_.background, relay_.shared()),
      settings_(modelStore_, PathUtil::join(support_, "settings.json"), services_.notifier, services_.preferences,
                services_.loginItem),
      drives_(modelStore_, services_, locator_, settings_, work_),
      onboarding_(modelStore_, PlanSources{services_.clock, services_.facts.availableBytes}, settings_, drives_, work_,
                  services_.filePicker, services_.facts.sandbox),
      operations_(modelStore_, services_, *this),
      checks_(modelStore_, services_, settings_, operations_, *this, work_),
      startup_(modelStore_, services_, drives_, operations_, checks_, *this),
      pendingMoves_(PathUtil::join(support_, "pending-moves"), services_.background) {
    assertMainThread();
    modelStore_.edit({}, [&](ModelState& state) {
        state.home = std::move(environment.home);
        state.moveEntry = std::move(environment.moveEntry);
        state.engineBase.machineID = std::move(environment.machineID);
        state.engineBase.machineFolder = std::move(environment.machineFolder);
    });
    PrivateFolder::secureAtStart(support_);

    // The lock comes before the settings and the journal: a second instance must not
    // read what the first one is writing, nor open, migrate or recover its journal. It
    // only shows its alert at start().
    instanceLock_ = std::move(instanceLock);
    if (!instanceLock_) instanceLock_ = InstanceLock::acquire(PathUtil::join(support_, "keldwick.lock"));
    if (instanceLock_) {
        settings_.load();
        // Read before anything is handed over: the first write replaces the file.
        leftPending_ = pendingMoves_.load();
        try {
            const std::string journalPath = PathUtil::join(support_, "journal.sqlite");
            PrivateFolder::createFile(journalPath);
            journal_ = Journal::open(journalPath, services_.clock);
        } catch (const std::exception& e) {
            modelStore_.edit({}, [&](ModelState& state) { state.journalProblem = e.what(); });
        }
    }
    if (!journal_) journal_ = Journal::inMemory(services_.clock);

    // The pins, the recently restored items and the marks come with the first refresh, on a
    // worker: a large or busy journal never holds back the tray icon. Until they land this
    // engine is used by nothing (see afterJournalRead).
    engine_ = makeEngine();

    connect(&settings_, &SettingsController::followUps, this, &AppModel::followSettings);
    connect(&drives_, &DriveController::connected, this, [this] {
        afterJournalRead([this] {
            operations_.recoverWhenIdle([this] {
                checks_.check();
            });
        });
    });
    connect(&drives_, &DriveController::accessGranted, this, [this] { checks_.scheduleCheck(rescheduleSoonSeconds); });
    connect(&onboarding_, &OnboardingModel::finished, this, [this] { checks_.startChecking({}, true); });
}

void AppModel::followSettings(const SettingsFollowUps& followUps) {
    if (followUps.driveChanged) drives_.forgetLocations();
    if (followUps.rebuildEngine) setEngine(makeEngine());
    if (followUps.driveChanged) {
        drives_.refreshDrive();
        drives_.watchDriveWake();
    }
    if (followUps.clearStall) modelStore_.set<ModelField::stall>(std::nullopt);
    if (followUps.askFirstChosen && preview_) preview_->setKeepAsking(*state_.settings.askFirstChoice);
    switch (followUps.reschedule) {
        case CheckReschedule::soon:
            checks_.scheduleCheck(rescheduleSoonSeconds);
            break;
        case CheckReschedule::regularInterval:
            checks_.scheduleCheck();
            break;
        case CheckReschedule::none:
            break;
    }
}

JournalMarks AppModel::readMarks(Journal& journal) {
    JournalMarks marks;
    try {
        if (auto run = journal.mark(lastRunMark)) {
            marks.lastRun = run->value;
            marks.lastRunDate = run->at;
        }
        if (auto cleared = journal.mark(cacheClearMark)) marks.lastAutomaticCacheClear = cleared->at;
        for (Stall kind : {Stall::nothingToMove, Stall::driveFull, Stall::testRun}) {
            auto posted = journal.mark(stallNoticeMark(kind));
            if (posted && (!marks.lastStallNotice || marks.lastStallNotice->date < posted->at))
                marks.lastStallNotice = StallNotice{kind, posted->at};
        }
    } catch (const std::exception& error) {
        Log::error("app", std::string("Couldn't read the last run from the journal: ") + error.what());
    }
    return marks;
}

void AppModel::applyMarks(const JournalMarks& marks) {
    // A mark set since the reading began is newer than the one read.
    if (!state_.lastRun && marks.lastRun) {
        modelStore_.set<ModelField::lastRun>(marks.lastRun);
        modelStore_.set<ModelField::lastRunDate>(marks.lastRunDate);
    }
    if (!state_.lastAutomaticCacheClear)
        modelStore_.set<ModelField::lastAutomaticCacheClear>(marks.lastAutomaticCacheClear);
    if (!state_.lastStallNotice) modelStore_.set<ModelField::lastStallNotice>(marks.lastStallNotice);
}

void AppModel::saveMark(const std::string& name, const JournalMark& mark) {
    {
        std::lock_guard<std::mutex> hold(pendingMarks_->lock);
        pendingMarks_->marks[name] = mark;
        ++pendingMarks_->writing;
    }
    // Written off the main thread: another program holding the journal must not freeze the
    // windows. Writers take the journal's lock before the newest pending mark, so two
    // writes of one name never land older after newer.
    services_.background->run(WorkPriority::user, [journal = journal_, pending = pendingMarks_, name] {
        std::optional<JournalMark> newest;
        {
            std::lock_guard<std::recursive_mutex> writing(journal->lock());
            {
                std::lock_guard<std::mutex> hold(pending->lock);
                auto found = pending->marks.find(name);
                if (found != pending->marks.end()) {
                    newest = std::move(found->second);
                    pending->marks.erase(found);
                }
            }
            try {
                if (newest) journal->setMark(name, *newest);
            } catch (const std::exception& error) {
                // Only the memory across a restart is lost; the run itself stands.
                Log::error("app", "Couldn't keep " + name + " in the journal: " + error.what());
            }
        }
        std::lock_guard<std::mutex> hold(pending->lock);
        --pending->writing;
        pending->written.notify_all();
    });
}

void AppModel::setLastRun(std::string text) {
    const Date at = now();
    saveMark(lastRunMark, {at, text});
    modelStore_.set<ModelField::lastRun>(std::optional(std::move(text)));
    modelStore_.set<ModelField::lastRunDate>(std::optional(at));
}

void AppModel::setLastStallNotice(std::optional<StallNotice> notice) {
    if (notice && notice != state_.lastStallNotice) saveMark(stallNoticeMark(notice->kind), {notice->date, ""});
    modelStore_.set<ModelField::lastStallNotice>(std::move(notice));
}

void AppModel::stampAutomaticCacheClear() {
    const Date at = now();
    saveMark(cacheClearMark, {at, ""});
    modelStore_.set<ModelField::lastAutomaticCacheClear>(std::optional(at));
}

// Work still running keeps its engine and journal (shared); what it hands back from now
// on is dropped, its relay closed with the model. The marks handed to workers are waited
// for (a while): a model made after this one, as at a restart, reads them. The program's
// quit has waited for its workers already.
AppModel::~AppModel() {
    // Moves the user asked for that never started (the journal was held to the end) stay on
    // this computer; the log says which.
    for (const QueuedMove& move : queuedMoves_) {
        for (const Candidate& item : move.chosen.plan->items)
            Log::notice("app", "Keldwick quit before it could move " + keldwick::quoted(ItemName::display(item.path)) +
                                   "; it stays on this computer.");
    }
    std::unique_lock<std::mutex> hold(pendingMarks_->lock);
    pendingMarks_->written.wait_for(hold, std::chrono::seconds(10), [this] { return pendingMarks_->writing == 0; });
}

bool AppModel::isBusy() const { return keldwick::isBusy(state_.activity); }

void AppModel::requestWindow(AppWindow window) {
    assertMainThread();
    modelStore_.edit(ModelField::windowRequests,
                     [&](ModelState& state) { state.windowRequests.push_back(WindowRequest::make(window)); });
}

void AppModel::showSettings(std::optional<SettingsTab> tab) {
    assertMainThread();
    if (tab) modelStore_.set<ModelField::settingsTab>(*tab);
    modelStore_.edit(ModelField::windowRequests,
                     [](ModelState& state) { state.windowRequests.push_back(WindowRequest::make(std::nullopt)); });
}

void AppModel::setSettingsTab(SettingsTab tab) {
    assertMainThread();
    modelStore_.set<ModelField::settingsTab>(tab);
}

void AppModel::clearWindowRequests() {
    assertMainThread();
    modelStore_.set<ModelField::windowRequests>(std::vector<WindowRequest>{});
}

void AppModel::setHasTray(bool hasTray) {
    assertMainThread();
    modelStore_.set<ModelField::hasTray>(hasTray);
}

void AppModel::setFilesTab(FilesTab tab) {
    assertMainThread();
    modelStore_.set<ModelField::filesTab>(tab);
}

void AppModel::openTarget(NoticeTarget target) {
    assertMainThread();
    switch (target) {
        case NoticeTarget::preview:
            requestWindow(AppWindow::preview);
            break;
        case NoticeTarget::suggested:
            openPreview(PreviewKind::suggested, std::nullopt, std::nullopt, true);
            break;
        case NoticeTarget::offloaded:
            requestWindow(AppWindow::offloaded);
            break;
        case NoticeTarget::menu:
            emit panelRequested();
            break;
    }
}

void AppModel::setEngine(std::shared_ptr<EngineOperations> engine) {
    if (engine == engine_) return;
    engine_ = std::move(engine);
    modelStore_.announce(ModelField::engine);
}

void AppModel::post(const Notice& notice) {
    postNotice(*services_.notifier, notice);
}

}  // namespace keldwick
