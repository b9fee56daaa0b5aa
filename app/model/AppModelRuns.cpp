// The preview the user approves plans in, and moving hand-picked items.

#include <unordered_set>

#include "drives/VolumeInfo.h"
#include "foundation/Log.h"
#include "foundation/PathUtil.h"
#include "foundation/XdgUserDirs.h"
#include "model/AppModel.h"
#include "model/AutomaticCheck.h"
#include "model/ChosenMove.h"
#include "model/PreviewRequest.h"
#include "model/RunOutcome.h"
#include "model/StatusTexts.h"

namespace keldwick {

void AppModel::refreshPreview() {
    assertMainThread();
    if (!preview_ || !shouldRefreshPreview(state_)) return;
    // The switch the user set in this preview stays as they set it.
    const bool keepAsking = preview_->keepAsking();
    openPreview(preview_->kind(), std::nullopt, std::nullopt, false);
    if (preview_) preview_->setKeepAsking(keepAsking);
}

void AppModel::setPreview(std::shared_ptr<PreviewModel> preview) {
    if (preview_) QObject::disconnect(preview_.get(), nullptr, this, nullptr);
    preview_ = std::move(preview);
    auto shown = preview_ ? std::optional(preview_->state()) : std::nullopt;
    if (preview_) {
        auto follow = [this] { modelStore_.set<ModelField::preview>(std::optional(preview_->state())); };
        connect(preview_.get(), &PreviewModel::planChanged, this, follow);
        connect(preview_.get(), &PreviewModel::isScanningChanged, this, follow);
        connect(preview_.get(), &PreviewModel::keepAskingChanged, this, follow);
    }
    // A new preview is news even when it reads like the old one: the window shows this one.
    modelStore_.edit(ModelField::preview, [&](ModelState& state) { state.preview = std::move(shown); });
}

void AppModel::openPreview(PreviewKind kind, std::optional<int64_t> goal, std::optional<ScanFindings> findings,
                           bool showWindow) {
    assertMainThread();
    // A scan before the pins are read would offer what the user pinned.
    if (!state_.journalRead) {
        afterJournalRead([this, kind, goal, findings = std::move(findings), showWindow]() mutable {
            openPreview(kind, goal, std::move(findings), showWindow);
        });
        return;
    }
    if (!state_.driveRoot) {
        if (showWindow) requestWindow(AppWindow::preview);
        return;
    }
    const PreviewGoal aim = previewGoal(state_, kind, goal);
    auto preview = std::make_shared<PreviewModel>(kind, aim.goalBytes, state_.settings.dryRunMode);
    // "Ask me every time" starts from what the user chose in Settings, unticked until they
    // chose; approving with it unticked approves automatic runs.
    preview->setKeepAsking(state_.settings.askFirstChoice.value_or(false));
    // The replaced preview's scan runs on and fills in only that preview.
    setPreview(preview);
    if (showWindow) requestWindow(AppWindow::preview);
    if (findings) {
        preview->apply(std::move(findings->report), findings->driveRoom);
        return;
    }
    PlanBuilder builder =
        scanBuilder(state_, PlanSources{services_.clock, services_.facts.availableBytes}, aim.includingRecent);
    // Quitting stops the scan: the executor sets its flag.
    auto cancel = std::make_shared<CancellationFlag>();
    builder.cancel = cancel;
    preview->scan(std::move(builder), *state_.driveRoot,
                  [background = services_.background, cancel](std::function<void()> work) {
                      background->runCancellable(WorkPriority::user, std::move(work), cancel);
                  });
}

// Takes its own share of the preview: approving drops the model's, which may be the one
// the caller handed in.
void AppModel::approvePreview(std::shared_ptr<PreviewModel> preview, Done done) {
    assertMainThread();
    if (!preview || !canApprovePreview(state_, preview->state())) {
        if (done) done();
        return;
    }
    // All of this happens before the window closes, so its close handler never reads an
    // approval as a decline.
    if (approvalApprovesAutomaticRuns(preview->state())) settings_.approveAutomaticRuns();
    if (preview == preview_) setPreview(nullptr);
    operations_.runPlan(*preview->plan(), preview->dryRun(), false, nullptr, [done](std::optional<RunSummary>) {
        if (done) done();
    });
}

void AppModel::previewClosed(const PreviewModel* closed) {
    assertMainThread();
    // A window closing late must not drop a newer preview, nor one already approved.
    if (!preview_ || preview_.get() != closed) return;
    if (closingPreviewDeclines(state_)) settings_.setFirstRunDeclinedAt(now());
    setPreview(nullptr);
}

void AppModel::clearFilesProblem() {
    assertMainThread();
    modelStore_.set<ModelField::filesProblem>(std::nullopt);
}

void AppModel::moveToDrive(const std::vector<std::string>& paths, std::function<void(std::optional<std::string>)> done,
                           std::function<void(std::optional<std::string>)> judged) {
    assertMainThread();
    takeChosen(ChosenRequest{paths, WhenBusy::refuse, std::move(done), std::move(judged), {}, std::nullopt});
}

void AppModel::handOver(std::vector<std::string> paths, std::function<void(std::vector<std::string>)> settled) {
    assertMainThread();
    if (paths.empty()) {
        if (settled) settled({});
        return;
    }
    // Kept from the moment it arrives: what it waits for (start-up, other work, a journal
    // another program holds) may outlast the program.
    const PendingMoves::Id id = pendingMoves_.keep(paths);
    handOverKept(id, std::move(paths), std::move(settled));
}

void AppModel::handOverKept(PendingMoves::Id id, std::vector<std::string> paths,
                            std::function<void(std::vector<std::string>)> settled) {
    // Judged once start-up recovery is done: it may settle some of the items, and a
    // hand-over that reached the program as it started must not meet it as busy work.
    if (!startUpDone_) {
        ++movesAwaitingRead_;
        afterStartUp_.push_back([this, id, paths = std::move(paths), settled = std::move(settled)]() mutable {
            --movesAwaitingRead_;
            handOverKept(id, std::move(paths), std::move(settled));
        });
        return;
    }
    takeChosen(ChosenRequest{std::move(paths), WhenBusy::wait, {}, {}, std::move(settled), id});
}

void AppModel::startUpDone() {
    assertMainThread();
    if (startUpDone_) return;
    startUpDone_ = true;
    resumePendingMoves();
    auto waiting = std::move(afterStartUp_);
    afterStartUp_.clear();
    for (auto& then : waiting) then();
}

void AppModel::resumePendingMoves() {
    auto left = std::move(leftPending_);
    leftPending_.clear();
    std::unordered_set<std::string> onDrive;
    for (const auto& record : state_.records)
        if (record.phase == Phase::offloaded) onDrive.insert(record.originalPath);
    for (auto& [id, paths] : left) {
        // What moved before the program quit is on the drive now: done, not refused.
        std::erase_if(paths, [&](const std::string& path) { return onDrive.count(path) > 0; });
        if (paths.empty()) {
            pendingMoves_.settle(id);
            continue;
        }
        Log::notice("app", "Moving what was asked for before Keldwick last quit: " + std::to_string(paths.size()) +
                               (paths.size() == 1 ? " item." : " items."));
        takeChosen(ChosenRequest{std::move(paths), WhenBusy::wait, {}, {},
                                 [this](std::vector<std::string> stays) {
                                     // Nobody waits for these any more: a notice tells what stays.
                                     if (stays.empty()) return;
                                     const Notice notice = resumedMoveNotice(stays);
                                     modelStore_.set<ModelField::filesProblem>(std::optional(notice.body));
                                     post(notice);
                                 },
                                 id});
    }
}

void AppModel::takeChosen(ChosenRequest request) {
    // Judged by the pins and records, once they are read; kept until then.
    if (!state_.journalRead) {
        ++movesAwaitingRead_;
        afterJournalRead([this, request = std::move(request)]() mutable {
            --movesAwaitingRead_;
            takeChosen(std::move(request));
        });
        return;
    }
    auto finish = [done = std::move(request.done)](std::optional<std::string> message) {
        if (done) done(std::move(message));
    };
    auto judge = [&request](std::optional<std::string> refusal) {
        if (request.judged) request.judged(std::move(refusal));
    };
    const bool native = state_.driveRoot && VolumeInfo::storesMetadataNatively(*state_.driveRoot);
    ChosenMovePlan chosen = planChosenMove(state_, request.paths, native, now(), request.whenBusy);
    // A move of the user's own choice is kept too once it is to go, for as long as it waits.
    if (chosen.plan && !request.pending) {
        std::vector<std::string> going;
        for (const auto& item : chosen.plan->items) going.push_back(item.path);
        request.pending = pendingMoves_.keep(std::move(going));
    }
    auto settle = [this, pending = request.pending, settled = std::move(request.settled)](
                      std::vector<std::string> stays) {
        if (pending) pendingMoves_.settle(*pending);
        if (settled) settled(std::move(stays));
    };
    if (chosen.report) {
        const std::string message = reportChosenProblem(*chosen.report);
        judge(message);
        finish(message);
        settle(problemLines(request.paths, *chosen.report));
        return;
    }
    if (!chosen.plan) {
        judge(std::nullopt);
        finish(std::nullopt);
        settle({});
        return;
    }
    judge(chosen.firstProblem);
    std::vector<std::string> stays = refusalLines(chosen.refusals);
    queuedMoves_.push_back(QueuedMove{std::move(chosen), std::move(finish), std::move(settle), std::move(stays)});
    startQueuedMove();
}

void AppModel::startQueuedMove() {
    assertMainThread();
    if (queuedMoveStarted_ || queuedMoves_.empty()) return;
    if (state_.activity != Activity::idle) {
        // After the work that runs now, whatever it is.
        if (!idleWait_) {
            idleWait_ = connect(&modelStore_, &ModelStore::changed, this, [this](ModelFields fields) {
                if (!fields.has(ModelField::activity) || state_.activity != Activity::idle) return;
                disconnect(idleWait_);
                idleWait_ = {};
                startQueuedMove();
            });
        }
        return;
    }
    queuedMoveStarted_ = true;
    journalRetry_.reset();
    // The journal is asked off the main thread: the windows never wait for the program
    // that holds it.
    work_.run<bool>(
        WorkPriority::user, [probe = services_.journalTakesWrites, path = journal_->path()] { return probe(path); },
        [this](EngineOutcome<bool> free) {
            queuedMoveStarted_ = false;
            if (free.succeeded() && !*free.value) {
                waitForJournal();
                return;
            }
            stopWaitingForJournal();
            runFirstQueuedMove();
        });
}

void AppModel::runFirstQueuedMove() {
    // Other work started while the journal was asked: the move waits for it.
    if (state_.activity != Activity::idle || queuedMoves_.empty()) {
        startQueuedMove();
        return;
    }
    QueuedMove move = std::move(queuedMoves_.front());
    queuedMoves_.pop_front();
    // What changed while it waited (the drive unplugged, say) is told, not dropped.
    if (auto refusal = chosenMoveRefusal(state_)) {
        move.finish(reportChosenProblem(*refusal));
        std::vector<std::string> paths;
        for (const auto& item : move.chosen.plan->items) paths.push_back(item.path);
        for (auto& line : problemLines(paths, *refusal)) move.stays.push_back(std::move(line));
        move.settled(std::move(move.stays));
        startQueuedMove();
        return;
    }
    queuedMoveStarted_ = true;
    // Chosen items are checked with their own rules; the model's engine stays as it is.
    auto engine = makeEngine(chosenRules(state_));
    const OffloadPlan plan = *move.chosen.plan;
    const std::optional<std::string> stayed = move.chosen.firstProblem;
    operations_.runPlan(
        plan, state_.settings.dryRunMode, false, std::move(engine),
        [this, plan, move = std::move(move)](std::optional<RunSummary> summary) mutable {
            queuedMoveStarted_ = false;
            // Stopped by quitting, not by the user: what didn't move goes at the next start,
            // and whoever waits hears that the program left.
            if (quitting_ && summary && summary->cancelled) return;
            for (auto& line : runLines(plan, summary, state_.lastRun, failedOnABusyJournal))
                move.stays.push_back(std::move(line));
            // Items the journal held up move again, first, once it is free; the rest of the
            // run is told now.
            auto finish = std::move(move.finish);
            bool retrying = false;
            if (summary) {
                if (auto retry = busyJournalRetry(plan, *summary)) {
                    std::erase_if(summary->failures, failedOnABusyJournal);
                    ChosenMovePlan again{std::nullopt, std::move(retry), std::nullopt};
                    queuedMoves_.push_front(
                        QueuedMove{std::move(again), finish, std::move(move.settled), std::move(move.stays)});
                    finish = {};
                    retrying = true;
                }
            }
            auto message = chosenMoveMessage(move.chosen, summary, state_.lastRun);
            if (message) modelStore_.set<ModelField::filesProblem>(message);
            if (finish) finish(std::move(message));
            if (!retrying && move.settled) move.settled(std::move(move.stays));
            startQueuedMove();
        },
        0, stayed, failedOnABusyJournal);
}

void AppModel::waitForJournal() {
    showJournalWait();
    journalRetry_ = services_.timers->after(journalRetrySeconds, [this] { startQueuedMove(); });
}

void AppModel::showJournalWait() {
    if (!state_.journalWait) {
        modelStore_.set<ModelField::journalWait>(std::optional(now()));
        journalWaitNotice_ = services_.timers->after(journalWaitNoticeSeconds, [this] {
            const Notice notice = journalWaitNotice(journal_->path());
            Log::notice("app", notice.body);
            post(notice);
        });
    }
}

void AppModel::stopWaitingForJournal() {
    journalRetry_.reset();
    journalWaitNotice_.reset();
    modelStore_.set<ModelField::journalWait>(std::nullopt);
}

std::string AppModel::reportChosenProblem(const ChosenProblem& problem) {
    const FilesProblemReport report = chosenProblemReport(problem);
    modelStore_.set<ModelField::filesProblem>(report.filesProblem);
    if (report.notice) post(*report.notice);
    return problem.message;
}

void AppModel::chooseFilesToMove() {
    assertMainThread();
    const ChooseFilesTexts texts = chooseFilesTexts(driveDisplayName(state_));
    PickRequest request;
    request.files = true;
    request.folders = true;
    request.multiple = true;
    request.startIn = XdgUserDirs::desktop(state_.home);
    request.title = texts.title;
    request.button = texts.prompt;
    request.message = texts.message;
    request.hiddenFilesToggle = true;
    auto chosen = services_.filePicker->pick(request);
    if (!chosen) return;
    // The panel has closed; the move starts from the event loop, its problems already
    // recorded in filesProblem and notices.
    QMetaObject::invokeMethod(
        this,
        [this, paths = std::move(*chosen)] {
            moveToDrive(paths);
        },
        Qt::QueuedConnection);
}

}  // namespace keldwick
