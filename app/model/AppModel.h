#pragma once
// The program's one model: it lives on the main thread (every entry asserts it), holds the
// observed state the menu and the windows show (a ModelState) and the objects behind it
// (journal, engine, settings store, tasks), and runs everything the program does.
//
// Observers connect to the store's one change signal, which names the fields that moved;
// a field is announced only when its value really changed (a write compares first), so a
// refresh that finds nothing new notifies no one. Appending a window request always
// notifies (its token is fresh).
//
// Asynchronous operations take a continuation that is called on the main thread when
// they end, and never if the model is gone by then. Engine work leaves the main thread
// only as a job of operations(); everything else the model does runs on the main thread,
// with its waits as injected timers.
//
// The settings, the drives, the operations on the engine, the automatic check and the start
// have controllers of their own (settings(), drives(), operations(), checks(), and the
// start's), which the model wires to what follows from them. The rest is spread over
// AppModel*.cpp by concern: the state and window requests (AppModel.cpp), start, refresh
// and pins (AppModelStartup.cpp), the preview and hand-picked moves (AppModelRuns.cpp),
// and caches (AppModelCaches.cpp).

#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "drives/DriveProfile.h"
#include "foundation/InstanceLock.h"
#include "foundation/Journal.h"
#include "model/AppEnvironment.h"
#include "model/AppServices.h"
#include "model/BackgroundWork.h"
#include "model/CheckController.h"
#include "model/ChosenMove.h"
#include "model/DriveController.h"
#include "model/LatestJob.h"
#include "model/MainThread.h"
#include "model/MainThreadRelay.h"
#include "model/ModelState.h"
#include "model/ModelStore.h"
#include "model/OperationsController.h"
#include "model/OnboardingModel.h"
#include "model/PendingMoves.h"
#include "model/PreviewModel.h"
#include "model/RefreshReading.h"
#include "model/RunOutcome.h"
#include "model/ScanFindings.h"
#include "model/SettingsController.h"
#include "model/SpaceCalls.h"
#include "model/StartupController.h"
#include "scanning/PlanBuilder.h"

namespace keldwick {

class AppModel final : public QObject,
                       private OperationsController::Steps,
                       private CheckController::Steps,
                       private StartupController::Steps {
    Q_OBJECT

public:
    using Done = std::function<void()>;

    // Builds the model: takes the single-instance lock, then loads the settings and opens
    // the journal in the support folder (only with the lock: a second instance never
    // touches them), and builds the engine. A journal that can't be opened is replaced by one in
    // memory, and journalProblem says why; nothing moves then.
    AppModel(AppEnvironment environment, AppServices services, QObject* parent = nullptr);
    // With the single-instance lock the launch took already (none: the model tries).
    AppModel(AppEnvironment environment, AppServices services, std::unique_ptr<InstanceLock> instanceLock,
             QObject* parent = nullptr);
    ~AppModel() override;

    // ---- State ----
    const ModelState& state() const { return state_; }
    // The state's owner and its one change signal.
    ModelStore& store() { return modelStore_; }
    const std::string& home() const { return state_.home; }
    const std::string& support() const { return support_; }
    const std::shared_ptr<Journal>& journal() const override { return journal_; }
    const std::shared_ptr<EngineOperations>& engine() const override { return engine_; }
    AppServices& services() { return services_; }
    // Work off the main thread whose result comes back only while the model lives.
    const BackgroundWork& work() const { return work_; }
    // The settings' one write path and the preferences beside them.
    SettingsController& settings() { return settings_; }
    // The chosen drive, the volumes around it and home access.
    DriveController& drives() { return drives_; }
    // Runs, restores, drive copies deleted and recovery, each a job.
    OperationsController& operations() { return operations_; }
    // The automatic check and its timer.
    CheckController& checks() { return checks_; }
    // The first-run guide's choices, kept for the program's life.
    OnboardingModel& onboarding() { return onboarding_; }
    bool holdsInstanceLock() const { return instanceLock_ != nullptr; }

    // Moving, restoring or recovering: quitting waits for these.
    bool isBusy() const;

    // ---- Windows ----
    void requestWindow(AppWindow window) override;
    // Opens the settings window, on `tab` when given, else on the tab it showed last.
    void showSettings(std::optional<SettingsTab> tab = std::nullopt);
    // The settings window's tab changed: it reopens on that tab.
    void setSettingsTab(SettingsTab tab);
    // The tray icon opened every queued window.
    void clearWindowRequests();
    void setFilesTab(FilesTab tab);

    // ---- Start-up, refresh, drive events ----
    // Once: refuses a second instance, or hooks up the desktop services, asks for
    // onboarding when setup is not complete and reads the first status and the journal on
    // a worker; once they land it watches the drive's wake state, runs start-up recovery
    // and schedules the first check 10 s later.
    void start();
    // Whether the desktop has a tray, known once the program shows its icon (before
    // start): the texts that point at the tray follow it.
    void setHasTray(bool hasTray);
    // Reloads free space, home access, the drive, records, other drives, pins and
    // recently restored paths; rebuilds the engine when the recently restored paths changed.
    // The disk is read on a background thread and the values are applied on the main
    // thread; only the latest refresh applies (one overtaken by a newer one is dropped).
    // `done` is called once a refresh started at or after this call has applied and the
    // journal has been read once since start (a first reading that fails is tried again
    // every few seconds), never if the model is gone by then. A journal that can't be read keeps the records and pins
    // shown before and is reported in journalProblem until a read succeeds.
    void refresh(Done done = {}) override;
    // Reads this computer's free space again off the main thread, for a question whose
    // figures or choice it decides; `done` once it is in the state (the state keeps what it
    // had where it can't be read). Only the newest reading answers.
    void readFreeSpace(Done done);
    // A new engine for the chosen drive with `rules` (the scan rules when none).
    std::shared_ptr<EngineOperations> makeEngine(std::optional<RuleList> rules = std::nullopt);
    void openTarget(NoticeTarget target) override;

    // ---- Scans ----
    RuleList scanRules() const;

    // ---- Pins ----
    // Keeps items on the computer from now on, each pinned with its folder resolved; the
    // engine gets the new rules and the stall is forgotten, once the journal has them (off
    // the main thread).
    void pin(const std::vector<std::string>& paths) override;
    // Removes the pin, then reads the pins again, both off the main thread; the list shown
    // stays until the new one lands. `done` gets the journal's error, if any.
    void unpin(const std::string& path, std::function<void(std::optional<std::string>)> done = {});

    // ---- The preview ----
    // After an automatic run: an open preview that waits for nothing scans again.
    void refreshPreview() override;
    // The preview the preview window shows; none when closed. Opening one replaces it.
    std::shared_ptr<PreviewModel> preview() const { return preview_; }
    // Makes the one preview: its goal and scope by kind, then the given findings or a scan.
    // Without a drive only the window is asked for.
    void openPreview(PreviewKind kind, std::optional<int64_t> goal, std::optional<ScanFindings> findings,
                     bool showWindow) override;
    // Runs the preview's plan. Approving and dropping the preview happen at once, before
    // the window closes, so a first automatic run approved is never taken for a decline.
    void approvePreview(std::shared_ptr<PreviewModel> preview, Done done = {});
    // The window of `closed` went away: when that is still the open preview, a first
    // automatic run not approved is a decline, and the preview is dropped.
    void previewClosed(const PreviewModel* closed);
    void clearFilesProblem();

    // ---- Hand-picked moves ----
    // Moves the paths like a run with the rules for chosen items. `judged` hears at once,
    // before any wait, why some or all of them stay (none when all of them go). What goes
    // is kept until it has moved: while another program holds the journal open for
    // writing, journalWait says so and the journal is asked again every few seconds (the
    // user is told once after a minute); while other work runs, it waits for that; then
    // the hand-picked moves run one after another, in the order asked. `done` gives the
    // problem to show (a refusal or the run's first failure), none when there is nothing
    // to say.
    void moveToDrive(const std::vector<std::string>& paths,
                     std::function<void(std::optional<std::string>)> done = {},
                     std::function<void(std::optional<std::string>)> judged = {});
    // Hand-picked moves not yet started.
    size_t queuedMoves() const { return queuedMoves_.size(); }
    // Items handed over from outside the program (a launch's, a file manager's) move as
    // hand-picked items do, but are never refused as busy: they are judged once start-up
    // recovery is done and move after the work that runs. `settled` hears, once each item
    // has moved or stays, one line for each that stays, with why (none when all moved).
    void handOver(std::vector<std::string> paths, std::function<void(std::vector<std::string>)> settled = {});
    // Hand-overs, and hand-picked moves judged to go, not yet done: kept in the support
    // folder's pending-moves, where the journal's lock can't stop them, so that quitting
    // before they move loses none. The next start moves what they hold once its recovery is
    // done, or says in a notice which items stay and why.
    size_t pendingMoves() const { return pendingMoves_.size(); }
    // The program is quitting and has asked the running operation to stop: a hand-picked
    // move cut short by that stays kept for the next start, rather than told as stopped.
    void quitting() { quitting_ = true; }
    // The open panel, then the move of what was chosen.
    void chooseFilesToMove();

    // ---- Caches and system data (measured and cleared on a background thread) ----
    void cacheLocations(std::function<void(std::vector<CacheLocation>)> done,
                        WorkPriority priority = WorkPriority::user) override;
    // Shows "clearing" when nothing else runs; then refreshes and logs what was freed.
    void clearCaches(std::vector<CacheLocation> locations, std::function<void(CacheClearing)> done = {},
                     WorkPriority priority = WorkPriority::user) override;
    void movableSystemData(std::function<void(std::vector<MovableData>)> done);

signals:
    // A notice whose target is the panel was clicked: the program shows the panel.
    void panelRequested();

private:
    void setEngine(std::shared_ptr<EngineOperations> engine);
    Date now() const { return services_.clock->now(); }
    void post(const Notice& notice) override;
    // Runs `then` once the journal has been read since start: at once when it has, else
    // after the reading under way (one is started when none is).
    void afterJournalRead(Done then);
    void retryFirstRead();
    RefreshSources refreshSources() const;
    void applyRefresh(RefreshReading reading);
    // What a settings write calls for beyond the settings.
    void followSettings(const SettingsFollowUps& followUps);
    void noteJournalRead(const std::optional<std::string>& error);
    // Pins `adding` and unpins `removing` in the journal, then reads its pins into the
    // state (the list shown stays when they can't be read), gives the engine the new rules
    // and forgets the stall; `done` hears the first failure.
    void writePins(std::vector<std::string> adding, std::optional<std::string> removing,
                   std::function<void(std::optional<std::string>)> done);
    void setPreview(std::shared_ptr<PreviewModel> preview);
    std::string reportChosenProblem(const ChosenProblem& problem);
    // A hand-picked move or a hand-over, from its judgement to its items' outcome.
    struct ChosenRequest {
        std::vector<std::string> paths;
        WhenBusy whenBusy = WhenBusy::refuse;
        std::function<void(std::optional<std::string>)> done;
        std::function<void(std::optional<std::string>)> judged;
        std::function<void(std::vector<std::string>)> settled;
        std::optional<PendingMoves::Id> pending;  // its entry in pending-moves, once kept
    };
    void takeChosen(ChosenRequest request);
    void handOverKept(PendingMoves::Id id, std::vector<std::string> paths,
                      std::function<void(std::vector<std::string>)> settled);
    // Start-up recovery is done: what a former run left to move goes first, then the
    // hand-overs that waited.
    void startUpDone() override;
    void resumePendingMoves();
    // The first queued move, once nothing else runs and the journal takes writes.
    void startQueuedMove();
    void runFirstQueuedMove();
    void waitForJournal();
    // The panel says a move waits for the journal; the user hears of it after a minute.
    void showJournalWait();
    void stopWaitingForJournal();
    // The last run's line, the once-a-day notices and clearings are kept in the journal, so
    // a restart neither forgets the line nor repeats what was limited to once a day.
    void setLastRun(std::string text) override;
    void setLastStallNotice(std::optional<StallNotice> notice) override;
    void stampAutomaticCacheClear() override;
    static JournalMarks readMarks(Journal& journal);
    void applyMarks(const JournalMarks& marks);
    void saveMark(const std::string& name, const JournalMark& mark);

    AppServices services_;
    ModelStore modelStore_;
    const ModelState& state_ = modelStore_.state();  // read here, written through modelStore_
    std::string support_;
    std::shared_ptr<DriveLocating> locator_;
    std::unique_ptr<InstanceLock> instanceLock_;
    std::shared_ptr<Journal> journal_;
    std::shared_ptr<EngineOperations> engine_;
    // The journal's stamp when the listed records were read, and the restored ones read
    // with them: a refresh while the stamp holds reads no record again.
    std::optional<Journal::ChangeStamp> recordsStamp_;
    RecordList restored_;
    std::vector<Done> refreshWaiters_;    // called when the latest refresh applies
    bool journalProblemIsRead_ = false;   // journalProblem tells of a failed read, not of opening
    OwnedRelay relay_;
    BackgroundWork work_;
    LatestJob refreshJob_{work_};  // the newest refresh reading
    LatestJob freeSpaceJob_{work_};  // the newest reading of the free space alone
    SettingsController settings_;
    DriveController drives_;
    OnboardingModel onboarding_;
    OperationsController operations_;
    CheckController checks_;
    StartupController startup_;
    std::shared_ptr<PreviewModel> preview_;
    // Hand-picked moves waiting to run; the first one's journal check or run is under way
    // while queuedMoveStarted_.
    struct QueuedMove {
        ChosenMovePlan chosen;
        std::function<void(std::optional<std::string>)> finish;
        // Hears the lines of the items that stay once every item has moved or stays.
        std::function<void(std::vector<std::string>)> settled;
        std::vector<std::string> stays;  // the lines told so far
    };
    std::deque<QueuedMove> queuedMoves_;
    bool queuedMoveStarted_ = false;
    QMetaObject::Connection idleWait_;
    std::unique_ptr<Timer> journalRetry_;
    std::unique_ptr<Timer> journalWaitNotice_;
    std::unique_ptr<Timer> firstReadRetry_;  // the first reading of the journal failed
    int movesAwaitingRead_ = 0;              // hand-picked moves kept until it succeeds
    bool startUpDone_ = false;               // start-up recovery has ended
    bool quitting_ = false;
    std::vector<Done> afterStartUp_;         // hand-overs waiting for it
    // Marks not yet written, by name: the newest of each is what a writer takes.
    struct PendingMarks {
        std::mutex lock;
        std::condition_variable written;
        std::map<std::string, JournalMark> marks;
        int writing = 0;  // writes handed to workers and not yet ended
    };
    std::shared_ptr<PendingMarks> pendingMarks_ = std::make_shared<PendingMarks>();
    PendingMoves pendingMoves_;
    // What a former run left in pending-moves, moved once start-up recovery is done.
    std::vector<std::pair<PendingMoves::Id, std::vector<std::string>>> leftPending_;
};

}  // namespace keldwick
