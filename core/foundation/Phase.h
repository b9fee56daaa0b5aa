#pragma once
// Where a moved item stands on the roads of offload and restore. The strings are stored
// in the journal and must not change.
//
// Everything the program knows of a phase is written once, in its row of the phase table
// (Phase.cpp): what the journal stores, whether the record still holds its place, which
// repair settles it after a crash, and how a message names it. The table is filled by a
// switch without `default:`, so a phase added here and left out there doesn't compile.

#include <array>
#include <optional>
#include <set>
#include <string_view>

namespace keldwick {

enum class Phase {
    offloadCopying,
    offloadVerified,
    offloadSwapping,
    offloadCleanup,
    offloaded,
    restoreCopying,
    restoreSwapping,
    restoreCleanup,
    restored,
    abandoned,
    superseded,
    returned,
    linkMissing,
};

// Every phase in declaration order.
inline constexpr std::array<Phase, 13> allPhases = {
    Phase::offloadCopying,  Phase::offloadVerified, Phase::offloadSwapping, Phase::offloadCleanup,
    Phase::offloaded,       Phase::restoreCopying,  Phase::restoreSwapping, Phase::restoreCleanup,
    Phase::restored,        Phase::abandoned,       Phase::superseded,      Phase::returned,
    Phase::linkMissing,
};

// The repair that settles a record left in a phase, by recovery or after a failed step.
enum class PhaseRepair {
    none,                  // settled already: recovery leaves the record as it is
    rollBackOffload,       // the drive's copy goes, the item stays where it was
    resolveOffloadSwap,    // whichever of item and link stands in the place decides
    finishOffloadCleanup,  // the link stands: the set-aside original goes
    resolveRestoreCopy,    // the copy coming back goes, the item stays on the drive
    resolveRestoreSwap,    // whichever of item and link stands in the place decides
    finishRestoreCleanup,  // the item is back: the drive's copy goes
};

struct PhaseFacts {
    Phase phase;
    // What the journal stores; never changes.
    std::string_view stored;
    // The record still holds its place in the home and its copy on the drive: a new move
    // there must not clash with it. Only "restored", "abandoned" and "superseded" don't.
    bool live;
    PhaseRepair repair;
    // Where the item stands, in words a message puts in brackets after the item's name.
    std::string_view text;
};

// The phase's row of the table.
const PhaseFacts& factsOf(Phase phase);

// "offload-copying" ... "link-missing".
std::string_view toString(Phase phase);
// Exactly one of the thirteen strings (case-sensitive); nothing for any other.
std::optional<Phase> parsePhase(std::string_view text);

// The working phases of both roads, which recovery finishes or undoes: those with a repair.
bool isInFlight(Phase phase);
// "restored", "abandoned" and "superseded": the record is history and keeps no tree.
bool isFinished(Phase phase);

// The phases with a repair, for the journal's query of what recovery takes up.
const std::set<Phase>& inFlightPhases();
// The live phases, for the journal's queries of the places records still hold.
const std::set<Phase>& livePhases();

}  // namespace keldwick
