/*
 * Turns a finished offload run into what the model applies: the result line, the updated memory of
 * failed moves, the stall of automatic runs, whether to rescan the preview, at most one notice and
 * the time of the last failure notice. runOutcome starts from copies of the state's stall, failure
 * memory and last failure notice, so whatever it leaves alone carries over. runErrorOutcome does
 * the same for a run the engine ended by throwing. Failure notices of automatic runs are rate
 * limited by comparing now with the stored last failure notice.
 */
#include "model/RunOutcome.h"

#include <algorithm>
#include <unordered_set>

#include "foundation/Formatting.h"
#include "model/DisplayTexts.h"
#include "model/SpaceCalls.h"
#include "model/StatusTexts.h"

namespace keldwick {

namespace {

// Seconds in a day. An automatic run's failure notice within this many seconds of the last one is
// held back.
constexpr double kFailureNoticeInterval = 86'400;

Notice failureNotice(const std::string& body) {
    return Notice{"Keldwick couldn't free up space", body, NoticeTarget::menu, std::nullopt};
}

}  // namespace

// A test run skips canOffload because it records nothing; any activity other than idle blocks both
// kinds of run.
bool canStartRun(const ModelState& state, bool dryRun) {
    return state.activity == Activity::idle && (dryRun || canOffload(state));
}

// A firstAutomatic preview is waiting for approval and must not be replaced, and one that is
// already scanning needs no second scan.
bool shouldRefreshPreview(const ModelState& state) {
    return state.preview && state.preview->kind != PreviewKind::firstAutomatic && !state.preview->isScanning;
}

RunOutcome runOutcome(const ModelState& state, const OffloadPlan& plan, const RunSummary& summary, bool automatic,
                      Date now, int64_t cachesCleared, const std::optional<std::string>& stayed) {
    RunOutcome outcome;
    outcome.stall = state.stall;
    outcome.lastFailureNotice = state.lastFailureNotice;

    outcome.failedMoves = state.failedMoves;
    // Failures are stamped before completed paths are erased, so a path listed as both failed and
    // completed ends up forgotten.
    for (const auto& failure : summary.failures) outcome.failedMoves[failure.path] = now;
    for (const auto& path : summary.completed) outcome.failedMoves.erase(path);

    if (automatic) {
        // While the free space is unknown, the stall baseline is 0.
        const int64_t free = state.computerFreeBytes.value_or(0);
        if (summary.dryRun) {
            outcome.stall = StallState{Stall::testRun, now, free};
        } else if (summary.completed.empty() && !summary.stoppedBecause) {
            outcome.stall = StallState{Stall::nothingToMove, now, free};
        } else if (plan.shortfall() > 0 && summary.completed.size() == plan.items.size() && summary.failures.empty() &&
                   !summary.cancelled && !summary.stoppedBecause) {
            // Everything found moved and still fell short: nothing is left to move, as
            // when a check finds nothing. The free space was read again after the run, so
            // it already holds what the run freed.
            outcome.stall = StallState{Stall::nothingToMove, now, free};
        }
        outcome.refreshPreview = shouldRefreshPreview(state);
    }

    // The counts come from the plan's items that completed, so a completed path missing from the
    // plan adds nothing. Example: a plan of two files and one folder, all completed, gives
    // fileFolderCountText(2, 1).
    const std::unordered_set<std::string> completed(summary.completed.begin(), summary.completed.end());
    int64_t files = 0;
    int64_t folders = 0;
    for (const auto& item : plan.items) {
        if (!completed.count(item.path)) continue;
        ++(item.isDirectory ? folders : files);
    }
    const std::string count = fileFolderCountText(files, folders);
    const std::string size = byteCountText(summary.bytes);
    const std::string drive = driveDisplayName(state);

    std::string text = summary.dryRun ? "Test run: would have moved " + count + " (" + size + ")."
                                      : "Moved " + count + " (" + size + ") to " + drive + ".";
    // Nothing moved, and items stayed for their reasons: those are the news.
    const bool nothingMoved = !summary.dryRun && summary.completed.empty() && !summary.failures.empty();
    // What stayed while others moved, told in the result line and the notice alike.
    std::string stays;
    // A test run never takes the nothing-moved wording; its failures follow the test-run line as
    // stays.
    if (nothingMoved && summary.failures.size() == 1) {
        text = "Nothing was moved. " + summary.failures.front().message;
    } else if (nothingMoved) {
        text = "Nothing was moved. " + std::to_string(summary.failures.size()) +
               " items stay on your computer, for example: " + summary.failures.front().message;
    } else if (summary.failures.size() == 1) {
        stays = " " + summary.failures.front().message;
    } else if (summary.failures.size() > 1) {
        stays = " " + std::to_string(summary.failures.size()) +
                " were skipped, for example: " + summary.failures.front().message;
    }
    // stayed always comes after the run's own failures, so when nothing moved it follows the
    // "Nothing was moved." line.
    if (stayed) stays += " " + *stayed;
    text += stays;
    if (summary.cancelled) text += " Stopped early.";
    if (summary.stoppedBecause) text += " " + driveMessage(state, *summary.stoppedBecause);
    // The same check cleared caches first: the user hears of it with the run.
    const std::string cleared = cachesCleared > 0 ? " " + cachesClearedMessage(cachesCleared) : "";
    text += cleared;
    outcome.lastRun = text;

    // The order of these branches picks the one notice: a test run first, then any completed move,
    // then a failure or a drive stop. A real run that moved nothing and neither failed nor stopped
    // posts no notice.
    if (summary.dryRun) {
        outcome.notice = Notice{"Test run finished",
                                "Keldwick would have moved " + count + " (" + size + "). Nothing was moved." + cleared,
                                NoticeTarget::menu, "test-run"};
    } else if (!summary.completed.empty()) {
        // The singular wording is chosen by the number of completed paths, not by the files and
        // folders counted above.
        const std::string where = summary.completed.size() == 1
                                      ? ". It's still in the same folder \u2014 it opens whenever the drive is "
                                        "plugged in."
                                      : ". They're still in the same folders \u2014 they open whenever the drive is "
                                        "plugged in.";
        outcome.notice = Notice{"Freed up " + size, "Moved " + count + " to " + drive + where + stays + cleared,
                                NoticeTarget::offloaded, std::nullopt};
    } else if (!summary.failures.empty() || summary.stoppedBecause) {
        // A notice time from the future (the clock was set back) counts as now, and is
        // stored as now, so it can't hold notices back for longer than one interval.
        std::optional<Date> last = state.lastFailureNotice;
        if (last && *last > now) {
            last = now;
            outcome.lastFailureNotice = now;
        }
        // Only automatic runs are limited; a run the user started always posts and resets the
        // time. Example: a last notice 3,600 s ago is limited and keeps the stored time, while one
        // 90,000 s ago posts and stores now.
        const bool limited = automatic && last && now.timeIntervalSince(*last) <= kFailureNoticeInterval;
        if (!limited) {
            outcome.lastFailureNotice = now;
            outcome.notice = failureNotice(text);
        }
    }
    return outcome;
}

// The stall, failure memory and last failure notice are kept unchanged, while the failure notice
// is posted without the daily limit and refreshPreview stays false.
RunOutcome runErrorOutcome(const ModelState& state, const std::string& message) {
    RunOutcome outcome;
    outcome.lastRun = message;
    outcome.failedMoves = state.failedMoves;
    outcome.stall = state.stall;
    outcome.lastFailureNotice = state.lastFailureNotice;
    outcome.notice = failureNotice(message);
    return outcome;
}

}  // namespace keldwick
