/*
 * Turns the periodic check's inputs into one decision, picks the heading the preview shows, and
 * finds recently abandoned moves so scans can be kept away from them. decide tests its conditions
 * in a fixed order and returns at the first that applies. recentlyFailed gives the paths that
 * failureRule wraps in a rule a scan can use alongside its others. The equality operators compare
 * only the payload that goes with each kind.
 */
#include "scanning/Automation.h"

#include <algorithm>
#include <limits>
#include <set>

#include "scanning/PinnedRule.h"

namespace keldwick {

// Blocker and byte count are compared only for the kind they belong to, so two idle decisions are
// equal whatever payload they carry.
bool AutomationDecision::operator==(const AutomationDecision& other) const {
    if (kind != other.kind) return false;
    switch (kind) {
        case Kind::blocked: return blocker == other.blocker;
        case Kind::offload: return bytesNeeded == other.bytesNeeded;
        case Kind::idle: return true;
    }
    // Reached only for a kind value outside the enumeration.
    return true;
}

bool PreviewHeading::operator==(const PreviewHeading& other) const {
    // bytes counts only for couldFreeUp; two lowOnSpace headings are equal whatever their bytes.
    return kind == other.kind && (kind != Kind::couldFreeUp || bytes == other.bytes);
}

PreviewHeading PreviewHeading::choose(std::optional<int64_t> freeBytes, int64_t keepFreeBytes,
                                      std::optional<int64_t> planBytes) {
    // Unknown free space never gives lowOnSpace. Example: 4 GB free against a 10 GB keep-free
    // level gives lowOnSpace even with a 20 GB plan.
    if (freeBytes && *freeBytes < keepFreeBytes) return lowOnSpace();
    // A plan of 0 bytes, or no plan, falls through to the plain heading.
    if (planBytes && *planBytes >= 1) return couldFreeUp(*planBytes);
    return freeUpSpace();
}

namespace Automation {

AutomationDecision decide(const AutomationInputs& in) {
    const AppSettings& s = in.settings;
    if (!s.onboardingComplete) return AutomationDecision::blockedBy(AutomationBlocker::setupIncomplete);
    // Tested before busy, paused and the rest, so a computer with enough space, or with unreadable
    // free space, is idle rather than blocked.
    if (!in.freeBytes || !s.isBelowKeepFree(*in.freeBytes)) return AutomationDecision::idle();
    if (in.isBusy) return AutomationDecision::blockedBy(AutomationBlocker::busy);
    if (s.isPaused) return AutomationDecision::blockedBy(AutomationBlocker::paused);
    if (!in.canReadHome) return AutomationDecision::blockedBy(AutomationBlocker::noHomeAccess);
    if (!s.drive) return AutomationDecision::blockedBy(AutomationBlocker::noDrive);
    if (!in.driveConnected) return AutomationDecision::blockedBy(AutomationBlocker::driveDisconnected);
    if (!in.canOffload) return AutomationDecision::blockedBy(AutomationBlocker::journalUnavailable);
    return AutomationDecision::offload(s.bytesToFree(*in.freeBytes));
}

std::vector<std::string> recentlyFailed(const std::vector<OffloadRecord>& records, Date now) {
    std::set<std::string> settled;
    // A path with any record still in another phase, of whatever age, is never reported as failed.
    for (const auto& r : records)
        if (r.phase != Phase::restored && r.phase != Phase::abandoned && r.phase != Phase::superseded)
            settled.insert(r.originalPath);
    std::set<std::string> failed;
    for (const auto& r : records)
        if (r.phase == Phase::abandoned && now.timeIntervalSince(r.updatedAt) < retryAfterFailure &&
            !settled.count(r.originalPath))
            failed.insert(r.originalPath);
    return {failed.begin(), failed.end()};
}

std::shared_ptr<const ScanRule> failureRule(const std::vector<std::string>& paths) {
    return std::make_shared<PinnedRule>(paths, "Couldn't be moved in the last day",
                                        "Inside a folder that couldn't be moved in the last day",
                                        "Holds something that couldn't be moved in the last day");
}

}  // namespace Automation

}  // namespace keldwick
