/*
 * Builds, once each on first call, the sets of phases whose rows in kPhaseTable have a repair or
 * are live, by filtering the table's rows.
 */
#include "foundation/Phase.h"

namespace keldwick {

namespace {

std::set<Phase> phasesWhere(bool (*keep)(const PhaseFacts&)) {
    std::set<Phase> phases;
    for (const PhaseFacts& facts : kPhaseTable)
        if (keep(facts)) phases.insert(facts.phase);
    return phases;
}

}  // namespace

const std::set<Phase>& inFlightPhases() {
    // A function-local static is built once, safely across threads, and then shared.
    static const std::set<Phase> phases = phasesWhere([](const PhaseFacts& f) { return f.repair != PhaseRepair::none; });
    return phases;
}

const std::set<Phase>& livePhases() {
    static const std::set<Phase> phases = phasesWhere([](const PhaseFacts& f) { return f.live; });
    return phases;
}

}  // namespace keldwick
