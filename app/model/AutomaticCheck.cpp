/*
 * Turns the model's state and a given time into the periodic check's decisions. These are gates
 * for clearing caches, for holding back a scan after a stall or a declined first run, and for
 * acting on findings, plus the stall, ask-first and nothing-to-show notices. Every function
 * returns a value and writes nothing to the state. The builders share one path: scanBuilder
 * appends the optional failure rule last, automaticCheckBuilder caps threads, keepFailedOut relies
 * on that last position, and planBuilder leaves the rule out.
 */
#include "model/AutomaticCheck.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <thread>

#include "foundation/OpenFileChecking.h"
#include "foundation/PathUtil.h"
#include "foundation/Saturating.h"
#include "foundation/AndroidDevices.h"
#include "model/SpaceCalls.h"
#include "model/StatusTexts.h"
#include "scanning/NeverTouch.h"

namespace keldwick {

double ageOf(Date date, Date now) {
    const double age = now.timeIntervalSince(date);
    // A date ahead of now maps to infinity, so it compares as older than any window. For example,
    // a stall stamped an hour in the future is not below kStallWindow.
    return age < 0 ? std::numeric_limits<double>::infinity() : age;
}

bool automaticCacheClearDue(const ModelState& state, Date now) {
    const AppSettings& s = state.settings;
    if (!s.onboardingComplete || !s.clearCachesWhenLow || s.isPaused) return false;
    if (s.dryRunMode || !canOffload(state)) return false;
    if (state.activity != Activity::idle) return false;
    if (!state.computerFreeBytes || !s.isBelowKeepFree(*state.computerFreeBytes)) return false;
    // With no earlier clearing it is due at once; otherwise strictly more than 86,400 seconds must
    // have passed, so a clearing exactly a day old still waits.
    return !state.lastAutomaticCacheClear || ageOf(*state.lastAutomaticCacheClear, now) > kAutomaticCacheClearInterval;
}

AutomationInputs automationInputs(const ModelState& state) {
    AutomationInputs inputs;
    inputs.settings = state.settings;
    inputs.freeBytes = state.computerFreeBytes;
    inputs.driveConnected = state.driveRoot.has_value();
    inputs.canOffload = canOffload(state);
    inputs.canReadHome = state.canReadHome;
    // A preview makes the check busy only while it scans or when it is the first automatic run;
    // any other open preview does not.
    inputs.isBusy = state.activity != Activity::idle ||
                    (state.preview && (state.preview->kind == PreviewKind::firstAutomatic || state.preview->isScanning));
    return inputs;
}

bool declineHoldsBack(const ModelState& state, std::optional<Date> firstRunDeclinedAt, Date now) {
    return !state.settings.automaticRunsApproved && firstRunDeclinedAt && ageOf(*firstRunDeclinedAt, now) < kDeclineHold;
}

bool stallHoldsBackScan(const ModelState& state, Date now) {
    if (!state.stall || ageOf(state.stall->date, now) >= kStallWindow) return false;
    // Unmeasured free space counts as 0, which releases the hold. For example, after a stall at
    // 5,000,000,000 bytes, a reading of 4,500,000,000 is above 4,000,000,000 and holds back, while
    // 3,900,000,000 does not.
    return state.computerFreeBytes.value_or(0) > Saturating::subtract(state.stall->freeBytes, kStallRescanDrop);
}

StallOutcome stallOutcome(const ModelState& state, bool foundCandidates, Date now) {
    const Stall kind = foundCandidates ? Stall::driveFull : Stall::nothingToMove;
    // The stall is always restamped with now and the current free space. The last notice is kept
    // as it was and no notice is set, and that is what returns while a same-kind notice is under a
    // day old.
    StallOutcome outcome{StallState{kind, now, state.computerFreeBytes.value_or(0)}, state.lastStallNotice, std::nullopt};
    const auto& last = state.lastStallNotice;
    // A notice of the other kind is due at once, so a switch between full and nothing-to-move is
    // never held back.
    if (last && last->kind == kind && ageOf(last->date, now) < kStallNoticeInterval) return outcome;

    outcome.lastStallNotice = StallNotice{kind, now};
    if (kind == Stall::driveFull) {
        outcome.notice = Notice{driveDisplayName(state) + " is full",
                                "Keldwick can't move more files to it until there's room. Delete what you no longer "
                                "need from it, or use a bigger drive.",
                                NoticeTarget::offloaded, "drive-full"};
    } else if (state.settings.managedFolders.empty()) {
        // With no managed folders, the notice sends the user to Settings instead of explaining
        // what stayed behind.
        outcome.notice = Notice{"Your computer is still low on space", "Choose the folders Keldwick may look in, in Settings.",
                                NoticeTarget::menu, "nothing-to-move"};
    } else {
        // The panel's own entry first; the file manager's only where it is installed for
        // this program, else the command line.
        const std::string panel = "choose Move Files to " + driveDisplayName(state) + "\u2026 in Keldwick's panel";
        // moveEntry, when set, names the file manager's entry; without it the user is told to use
        // the terminal command.
        const std::string how = state.moveEntry
                                    ? "right-click it in the file manager and choose " + *state.moveEntry + "."
                                    : "run \u201Ckeldwick --move\u201D with its path in a terminal.";
        const std::string found = hasMovedAnything(state)
                                      ? "Keldwick has moved everything it can: the rest is recent, in use or protected."
                                      : "Nothing in your folders can move: it's recent, in use or protected.";
        outcome.notice = Notice{"Your computer is still low on space",
                                found + " To move something anyway, " + panel + ", or " + how,
                                NoticeTarget::menu, "nothing-to-move"};
    }
    return outcome;
}

bool mayActOnFindings(const ModelState& state) {
    return !state.settings.isPaused && state.driveRoot && (canOffload(state) || state.settings.dryRunMode) &&
           state.activity == Activity::idle;
}

Notice askFirstNotice(const ModelState& state, int64_t cachesCleared) {
    // Caches cleared on their own are no file moved, but the user hears of them all the same.
    const std::string cleared = cachesCleared > 0 ? cachesClearedMessage(cachesCleared) + " " : "";
    return Notice{"Your computer is low on space",
                  cleared + "Keldwick can free up space by moving old files to " + driveDisplayName(state) +
                      ". Click to see which ones \u2014 nothing moves until you say so.",
                  NoticeTarget::preview, "ask-first"};
}

Notice nothingToShowNotice(const ModelState& state, int64_t cachesCleared) {
    // Unmeasured free space counts as not below, so the text says the space is back.
    const bool below = state.computerFreeBytes && state.settings.isBelowKeepFree(*state.computerFreeBytes);
    std::string body;
    if (!below) {
        body = (cachesCleared > 0 ? cachesClearedMessage(cachesCleared) + " " : "") +
               "Your computer has the free space you asked for now, so Keldwick has nothing to move.";
    } else {
        body = "Everything in your folders was used recently, is protected, or is too small to be worth moving.";
    }
    return Notice{"Nothing to move right now", body, NoticeTarget::menu, "nothing-to-move"};
}

RuleList scanRules(const ModelState& state) {
    return NeverTouch::rules(state.home, state.pins, state.recentlyRestored, pathsNeedingAttention(state),
                             NeverTouch::systemFolders());
}

std::vector<std::string> recentlyFailedPaths(const std::vector<OffloadRecord>& allRecords,
                                             const std::map<std::string, Date>& failedMoves, Date now) {
    // Journal failures come first, then the model's own failures newer than now minus
    // retryAfterFailure (strictly newer). A path in both lists appears twice.
    std::vector<std::string> paths = Automation::recentlyFailed(allRecords, now);
    const Date cutOff = now.adding(-Automation::retryAfterFailure);
    for (const auto& [path, date] : failedMoves) {
        if (date > cutOff) paths.push_back(path);
    }
    return paths;
}

namespace {

PlanBuilder builderFor(const ModelState& state, const PlanSources& sources, const AppSettings& settings,
                       std::vector<std::string> folders, RuleList rules, bool includingRecent) {
    PlanBuilder builder(std::move(folders), std::move(rules), settings.policy(includingRecent),
                        std::make_shared<ProcessOpenFileChecker>());
    builder.clock = sources.clock;
    builder.availableBytes = sources.availableBytes;
    if (settings.moveProjectsAndEmulators) builder.emulatorDevices = AndroidDevices::devicesFolder(state.home);
    builder.fixedFolders = NeverTouch::standardFolders(state.home);
    // hardware_concurrency may report 0 when unknown, so at least one thread is used.
    builder.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return builder;
}

}  // namespace

PlanBuilder scanBuilder(const ModelState& state, const PlanSources& sources, bool includingRecent,
                        const std::optional<std::vector<std::string>>& failedPaths) {
    RuleList rules = scanRules(state);
    // Appended after every scan rule; keepFailedOut relies on this last position.
    if (failedPaths) rules.push_back(Automation::failureRule(*failedPaths));
    return builderFor(state, sources, state.settings, state.settings.managedFolders, std::move(rules),
                      includingRecent);
}

PlanBuilder automaticCheckBuilder(const ModelState& state, const PlanSources& sources,
                                  const std::vector<std::string>& failedPaths) {
    PlanBuilder builder = scanBuilder(state, sources, true, failedPaths);
    // Only lowers the count, so a one-core machine still scans on one thread.
    builder.threads = std::min(builder.threads, automaticScanThreads);
    return builder;
}

// Overwrites the last rule unchecked, so the builder must have been made with failedPaths;
// otherwise a scan rule is replaced.
void keepFailedOut(PlanBuilder& builder, const std::vector<std::string>& failedPaths) {
    // scanBuilder puts the failure rule last.
    builder.rules.back() = Automation::failureRule(failedPaths);
}

PlanBuilder planBuilder(const ModelState& state, const PlanSources& sources, const std::vector<std::string>& folders,
                        const DriveProfile& profile) {
    AppSettings settings = state.settings;
    // A copy of the settings carries the profile, leaving the model's settings untouched.
    settings.driveProfile = profile;
    return builderFor(state, sources, settings, folders, scanRules(state), false);
}

std::string pinForm(const std::string& path) {
    const std::string parent = PathUtil::parent(path);
    // Only the parent is resolved, kept as given when that fails. For example, pinning a link
    // inside a linked folder resolves the folder but keeps the link's own name.
    return PathUtil::join(PathUtil::canonical(parent).value_or(parent), PathUtil::name(path));
}

}  // namespace keldwick
