/*
 * Holds one table row per fault point, with its name and the range of phases a record may stand in
 * there, and answers every lookup from that table. A compile-time check proves the table sound.
 * Rows must follow enumeration order with distinct names. Each range must cover only in-flight
 * phases of one road (move or restore, judged by the phase's repair). Move rows must come before
 * restore rows, and every in-flight phase must be covered. Because each row sits at its
 * enumerator's index, factsOf indexes directly, and the move and restore lists are filtered from
 * the table once and cached.
 */
#include "engine/FaultPoint.h"

#include <stdexcept>

#include "foundation/EnumNames.h"

namespace keldwick {

namespace {

using enum FaultPoint;

// Row i must describe the enumerator with value i; reordering either the enum or this table breaks
// the build through pointsSound.
constexpr FaultPointFacts kPoints[] = {
    {offloadRecorded, "offloadRecorded", Phase::offloadCopying, Phase::offloadCopying},
    {offloadMidCopy, "offloadMidCopy", Phase::offloadCopying, Phase::offloadCopying},
    {offloadCopied, "offloadCopied", Phase::offloadCopying, Phase::offloadCopying},
    {offloadVerified, "offloadVerified", Phase::offloadVerified, Phase::offloadVerified},
    {offloadLinkStaged, "offloadLinkStaged", Phase::offloadSwapping, Phase::offloadSwapping},
    // A file's record is still swapping here; a folder's is already cleaning up.
    {offloadSwapped, "offloadSwapped", Phase::offloadSwapping, Phase::offloadCleanup},
    {restoreRecorded, "restoreRecorded", Phase::restoreCopying, Phase::restoreCopying},
    {restoreMidCopy, "restoreMidCopy", Phase::restoreCopying, Phase::restoreCopying},
    {restoreVerified, "restoreVerified", Phase::restoreCopying, Phase::restoreCopying},
    {restoreLinkRemoved, "restoreLinkRemoved", Phase::restoreSwapping, Phase::restoreSwapping},
    {restoreSwapped, "restoreSwapped", Phase::restoreSwapping, Phase::restoreSwapping},
    {restoreDriveCopyDeleted, "restoreDriveCopyDeleted", Phase::restoreCleanup, Phase::restoreCleanup},
};

// A move's repairs; the others are a restore's.
constexpr bool repairsAMove(PhaseRepair repair) {
    return repair == PhaseRepair::rollBackOffload || repair == PhaseRepair::resolveOffloadSwap ||
           repair == PhaseRepair::finishOffloadCleanup;
}

// Inclusive on both ends, by Phase's declaration order: a point whose first equals its last guards
// that phase alone.
constexpr bool guards(const FaultPointFacts& facts, Phase phase) { return facts.first <= phase && phase <= facts.last; }

// A point's road is taken from its first phase only; pointsSound then requires every phase in its
// range to agree.
constexpr bool onAMove(const FaultPointFacts& facts) { return repairsAMove(factsOf(facts.first).repair); }

// Every point is listed in its place with a name of its own; it guards working phases of
// one road only; a move's points come before a restore's; every working phase is guarded.
constexpr bool pointsSound() {
    if (std::size(kPoints) != EnumNames::count<FaultPoint>()) return false;
    for (size_t i = 0; i < std::size(kPoints); ++i) {
        const FaultPointFacts& facts = kPoints[i];
        // A row with first > last would guard nothing, so it is refused.
        if (facts.point != static_cast<FaultPoint>(i) || facts.name.empty() || facts.first > facts.last) return false;
        for (size_t j = 0; j < i; ++j)
            if (kPoints[j].name == facts.name) return false;
        for (Phase phase : allPhases)
            if (guards(facts, phase) && (!isInFlight(phase) || repairsAMove(factsOf(phase).repair) != onAMove(facts)))
                return false;
        // Comparing each row only with the one before forbids a move row right after a restore
        // row, which is enough to make the move rows a prefix.
        if (i > 0 && onAMove(facts) && !onAMove(kPoints[i - 1])) return false;
    }
    for (Phase phase : allPhases) {
        if (!isInFlight(phase)) continue;
        bool guarded = false;
        for (const FaultPointFacts& facts : kPoints) guarded = guarded || guards(facts, phase);
        if (!guarded) return false;
    }
    return true;
}
static_assert(pointsSound(), "every point listed once, guarding the working phases of one road");

std::vector<FaultPoint> pointsWhere(bool onMove) {
    std::vector<FaultPoint> points;
    for (const FaultPointFacts& facts : kPoints)
        if (onAMove(facts) == onMove) points.push_back(facts.point);
    return points;
}

}  // namespace

const FaultPointFacts& factsOf(FaultPoint point) {
    const auto index = static_cast<size_t>(point);
    // Casting an integer outside the enumeration to FaultPoint leads here; such a value throws
    // instead of reading past the table.
    if (index >= std::size(kPoints)) throw std::logic_error("a fault point outside the enumeration");
    return kPoints[index];
}

std::string toString(FaultPoint point) { return std::string(factsOf(point).name); }

// Linear and case-sensitive; names are distinct, so at most one row matches.
std::optional<FaultPoint> parseFaultPoint(const std::string& raw) {
    for (const FaultPointFacts& facts : kPoints)
        if (facts.name == raw) return facts.point;
    return std::nullopt;
}

namespace FaultPoints {

const std::vector<FaultPoint>& allCases() {
    // Built on the first call and kept; later calls return the same vector.
    static const std::vector<FaultPoint> all = [] {
        std::vector<FaultPoint> points;
        for (const FaultPointFacts& facts : kPoints) points.push_back(facts.point);
        return points;
    }();
    return all;
}

const std::vector<FaultPoint>& offloadPoints() {
    static const std::vector<FaultPoint> points = pointsWhere(true);
    return points;
}

const std::vector<FaultPoint>& restorePoints() {
    static const std::vector<FaultPoint> points = pointsWhere(false);
    return points;
}

}  // namespace FaultPoints

}  // namespace keldwick
