#include "foundation/Phase.h"

#include <cstddef>

namespace keldwick {

namespace {

// The row of one phase. No `default:`: a phase missing here stops the build.
constexpr PhaseFacts row(Phase phase) {
    using enum PhaseRepair;
    switch (phase) {
        case Phase::offloadCopying: return {phase, "offload-copying", true, rollBackOffload, "being copied to the drive"};
        case Phase::offloadVerified:
            return {phase, "offload-verified", true, rollBackOffload, "copied to the drive, not yet moved"};
        case Phase::offloadSwapping:
            return {phase, "offload-swapping", true, resolveOffloadSwap, "being replaced by its shortcut"};
        case Phase::offloadCleanup:
            return {phase, "offload-cleanup", true, finishOffloadCleanup, "moved, its original being removed"};
        case Phase::offloaded: return {phase, "offloaded", true, none, "on the drive, its shortcut in place"};
        case Phase::restoreCopying:
            return {phase, "restore-copying", true, resolveRestoreCopy, "being copied back from the drive"};
        case Phase::restoreSwapping:
            return {phase, "restore-swapping", true, resolveRestoreSwap, "taking its place back from its shortcut"};
        case Phase::restoreCleanup:
            return {phase, "restore-cleanup", true, finishRestoreCleanup, "back, its copy on the drive being removed"};
        case Phase::restored: return {phase, "restored", false, none, "brought back already"};
        case Phase::abandoned: return {phase, "abandoned", false, none, "not moved, the move undone"};
        case Phase::superseded: return {phase, "superseded", false, none, "replaced by a later move"};
        case Phase::returned: return {phase, "returned", true, none, "on the drive, something else in its place"};
        case Phase::linkMissing: return {phase, "link-missing", true, none, "on the drive, its shortcut gone"};
    }
    // Only a value outside the enumeration gets here; factsOf never asks for one.
    return {Phase::offloadCopying, "offload-copying", true, rollBackOffload, "being copied to the drive"};
}

constexpr std::array<PhaseFacts, allPhases.size()> kTable = [] {
    std::array<PhaseFacts, allPhases.size()> table{};
    for (size_t i = 0; i < allPhases.size(); ++i) table[i] = row(allPhases[i]);
    return table;
}();

constexpr bool tableInOrder() {
    for (size_t i = 0; i < kTable.size(); ++i)
        if (static_cast<size_t>(kTable[i].phase) != i || allPhases[i] != kTable[i].phase) return false;
    return true;
}
static_assert(tableInOrder(), "allPhases lists every phase once, in declaration order");

std::set<Phase> phasesWhere(bool (*keep)(const PhaseFacts&)) {
    std::set<Phase> phases;
    for (const PhaseFacts& facts : kTable)
        if (keep(facts)) phases.insert(facts.phase);
    return phases;
}

}  // namespace

const PhaseFacts& factsOf(Phase phase) {
    const auto index = static_cast<size_t>(phase);
    return index < kTable.size() ? kTable[index] : kTable[0];
}

std::string_view toString(Phase phase) { return factsOf(phase).stored; }

std::optional<Phase> parsePhase(std::string_view text) {
    for (const PhaseFacts& facts : kTable)
        if (facts.stored == text) return facts.phase;
    return std::nullopt;
}

bool isInFlight(Phase phase) { return factsOf(phase).repair != PhaseRepair::none; }

bool isFinished(Phase phase) { return !factsOf(phase).live; }

const std::set<Phase>& inFlightPhases() {
    static const std::set<Phase> phases = phasesWhere([](const PhaseFacts& f) { return f.repair != PhaseRepair::none; });
    return phases;
}

const std::set<Phase>& livePhases() {
    static const std::set<Phase> phases = phasesWhere([](const PhaseFacts& f) { return f.live; });
    return phases;
}

}  // namespace keldwick
