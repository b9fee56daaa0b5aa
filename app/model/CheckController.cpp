#include "model/CheckController.h"

#include <algorithm>
#include <utility>

#include "foundation/Log.h"
#include "model/AutomaticCheck.h"
#include "model/FreedMemory.h"
#include "model/MainThread.h"

namespace keldwick {

CheckController::CheckController(ModelStore& store, const AppServices& services, SettingsController& settings,
                                 OperationsController& operations, Steps& steps, BackgroundWork work,
                                 QObject* parent)
    : QObject(parent),
      store_(store),
      state_(store.state()),
      services_(services),
      settings_(settings),
      operations_(operations),
      steps_(steps),
      work_(std::move(work)) {}

void CheckController::check(Done done) {
    assertMainThread();
    if (state_.isChecking) {
        if (!nextCheckWaiters_) nextCheckWaiters_.emplace();
        if (done) nextCheckWaiters_->push_back(std::move(done));
        return;
    }
    store_.set<ModelField::isChecking>(true);
    Done finish = [this, done] {
        store_.set<ModelField::isChecking>(false);
        if (done) done();
        if (!nextCheckWaiters_ || state_.isChecking) return;
        auto waiters = std::move(*nextCheckWaiters_);
        nextCheckWaiters_.reset();
        check([waiters = std::move(waiters)] {
            for (const auto& waiter : waiters) waiter();
        });
    };
    steps_.refresh([this, finish] { clearCachesWhenLow([this, finish] { decideAndAct(finish); }); });
}

void CheckController::startChecking(Done done, bool afterSetup) {
    assertMainThread();
    promisedToShow_ =
        afterSetup && state_.computerFreeBytes && state_.settings.isBelowKeepFree(*state_.computerFreeBytes);
    operations_.recoverInterrupted([this, done] {
        check([this, done] {
            scheduleCheckAfterCheck();
            if (done) done();
        });
    });
}

void CheckController::scheduleCheck(std::optional<double> seconds) {
    assertMainThread();
    checkTask_.reset();
    const double interval = seconds ? *seconds : state_.settings.checkIntervalMinutes * 60.0;
    store_.set<ModelField::nextCheck>(std::optional<Date>(now().adding(interval)));
    checkPending_ = true;
    checkTask_ = services_.timers->after(interval, [this] {
        checkPending_ = false;
        check([this] { scheduleCheckAfterCheck(); });
    });
}

void CheckController::scheduleCheckAfterCheck() {
    assertMainThread();
    // A level changed or a wake while the check ran asked for one soon: the check that ends
    // here may have decided on what came before, so that one stays.
    const double interval = state_.settings.checkIntervalMinutes * 60.0;
    if (checkPending_ && state_.nextCheck && state_.nextCheck->timeIntervalSince(now()) < interval) return;
    scheduleCheck();
}

void CheckController::clearCachesWhenLow(Done next) {
    clearedThisCheck_ = 0;
    if (!automaticCacheClearDue(state_, now())) {
        next();
        return;
    }
    // Stamped before anything is cleared: a clearing that fails is not retried the same day.
    steps_.stampAutomaticCacheClear();
    steps_.cacheLocations(
        [this, next](std::vector<CacheLocation> locations) {
            std::erase_if(locations, [](const CacheLocation& location) { return !location.selectedByDefault; });
            if (locations.empty()) {
                next();
                return;
            }
            steps_.clearCaches(
                std::move(locations),
                [this, next](CacheClearing cleared) {
                    clearedThisCheck_ = cleared.freed;
                    next();
                },
                WorkPriority::background);
        },
        WorkPriority::background);
}

void CheckController::decideAndAct(Done finish) {
    // Caches cleared with no run or question after them are the check's result.
    const int64_t cleared = clearedThisCheck_;
    const Done clearedAlone = [this, cleared, finish] {
        if (cleared > 0) steps_.setLastRun(cachesClearedMessage(cleared));
        finish();
    };
    // The guide's promise is this check's to keep: shown, or told why not.
    const bool promised = std::exchange(promisedToShow_, false);
    const AutomationDecision decision = Automation::decide(automationInputs(state_));
    store_.set<ModelField::decision>(decision);
    if (decision.kind != AutomationDecision::Kind::offload ||
        declineHoldsBack(state_, settings_.firstRunDeclinedAt(), now())) {
        // Blocked, the panel says why; declined, the user said no.
        if (promised && decision.kind == AutomationDecision::Kind::idle)
            steps_.post(nothingToShowNotice(state_, cleared));
        clearedAlone();
        return;
    }
    const int64_t bytesNeeded = decision.bytesNeeded;
    const std::optional<StallNotice> noticedBefore = state_.lastStallNotice;
    findings(bytesNeeded, [this, bytesNeeded, cleared, finish, clearedAlone, promised,
                           noticedBefore](std::optional<ScanFindings> found) {
        // The user may have paused, unplugged the drive or started something meanwhile.
        if (!found || !mayActOnFindings(state_)) {
            // Nothing found: the stall's notice told it, unless one was told today already.
            if (promised && !found && state_.lastStallNotice == noticedBefore)
                steps_.post(nothingToShowNotice(state_, cleared));
            clearedAlone();
            return;
        }
        if (state_.settings.automaticRunsApproved) {
            // The run tells of the clearing; one that didn't start leaves that to the check.
            operations_.runPlan(
                found->plan, state_.settings.dryRunMode, true, nullptr,
                [finish, clearedAlone](std::optional<RunSummary> ran) { ran ? finish() : clearedAlone(); }, cleared);
            return;
        }
        steps_.openPreview(PreviewKind::firstAutomatic, bytesNeeded, std::move(found), true);
        steps_.post(askFirstNotice(state_, cleared));
        clearedAlone();
    });
}

void CheckController::findings(int64_t bytesNeeded, std::function<void(std::optional<ScanFindings>)> done) {
    assertMainThread();
    if (!state_.driveRoot || stallHoldsBackScan(state_, now())) {
        done(std::nullopt);
        return;
    }
    store_.set<ModelField::activity>(Activity::scanning);
    PlanBuilder builder = automaticCheckBuilder(state_, PlanSources{services_.clock, services_.facts.availableBytes}, {});
    // Quitting stops the scan: the executor sets its flag.
    auto cancel = std::make_shared<CancellationFlag>();
    builder.cancel = cancel;
    struct Found {
        PlanBuilder::Result result;
        int64_t room = 0;
    };
    work_.run<Found>(
        WorkPriority::background,
        [builder = std::move(builder), root = *state_.driveRoot, bytesNeeded, journal = steps_.journal(),
         failedMoves = state_.failedMoves, startedAt = now()]() mutable {
            // The journal is read here, not on the main thread: it may hold many records.
            std::vector<OffloadRecord> all;
            try {
                all = journal->allRecords();
            } catch (const std::exception&) {
                all.clear();  // the rule then holds the model's own memory of failures alone
            }
            keepFailedOut(builder, recentlyFailedPaths(all, failedMoves, startedAt));
            Found found{builder.build(bytesNeeded, root), 0};
            found.room = builder.driveRoom(root);
            return found;
        },
        [this, done = std::move(done)](EngineOutcome<Found> outcome) {
            // The journal's records the worker read are freed: their memory goes back.
            releaseFreedMemorySoon();
            // A clearing that started beside the scan keeps its own activity.
            if (state_.activity == Activity::scanning) store_.set<ModelField::activity>(Activity::idle);
            if (!outcome.succeeded()) {
                Log::error("app", "The automatic check's scan failed: " + outcome.errorText());
                done(std::nullopt);
                return;
            }
            Found& found = *outcome.value;
            if (!found.result.plan.items.empty()) {
                store_.set<ModelField::stall>(std::nullopt);
                done(ScanFindings{std::move(found.result.report), std::move(found.result.plan), found.room});
                return;
            }
            const StallOutcome stall = stallOutcome(state_, !found.result.report.candidates.empty(), now());
            store_.set<ModelField::stall>(std::optional(stall.stall));
            steps_.setLastStallNotice(stall.lastStallNotice);
            if (stall.notice) steps_.post(*stall.notice);
            done(std::nullopt);
        },
        cancel);
}

}  // namespace keldwick
