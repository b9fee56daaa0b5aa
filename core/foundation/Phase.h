#pragma once
// Where a moved item stands on the roads of offload and restore. The strings are stored
// in the journal and must not change.
//
// Everything the program knows of a phase is written once, in its row of the phase table
// below: what the journal stores, whether the record still holds its place, which repair
// settles it after a crash, and how a message names it. The list of phases and the table
// are derived from the enumeration and checked at compile time, so a phase added to it
// and not given a row, or given a row that doesn't read back, stops the build: a record
// in a new phase must never be stored, read or repaired as another.

#include <array>
#include <cstddef>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>

#include "foundation/EnumNames.h"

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

namespace detail {

#pragma GCC diagnostic push
#pragma GCC diagnostic error "-Wswitch"
// The row of one phase; nothing for a value the enumeration doesn't declare. No
// `default:`, and a missing case is an error whatever the build's warning flags.
constexpr std::optional<PhaseFacts> phaseRow(Phase phase) {
    using enum PhaseRepair;
    switch (phase) {
        case Phase::offloadCopying: return PhaseFacts{phase, "offload-copying", true, rollBackOffload, "being copied to the drive"};
        case Phase::offloadVerified:
            return PhaseFacts{phase, "offload-verified", true, rollBackOffload, "copied to the drive, not yet moved"};
        case Phase::offloadSwapping:
            return PhaseFacts{phase, "offload-swapping", true, resolveOffloadSwap, "being replaced by its shortcut"};
        case Phase::offloadCleanup:
            return PhaseFacts{phase, "offload-cleanup", true, finishOffloadCleanup, "moved, its original being removed"};
        case Phase::offloaded: return PhaseFacts{phase, "offloaded", true, none, "on the drive, its shortcut in place"};
        case Phase::restoreCopying:
            return PhaseFacts{phase, "restore-copying", true, resolveRestoreCopy, "being copied back from the drive"};
        case Phase::restoreSwapping:
            return PhaseFacts{phase, "restore-swapping", true, resolveRestoreSwap, "taking its place back from its shortcut"};
        case Phase::restoreCleanup:
            return PhaseFacts{phase, "restore-cleanup", true, finishRestoreCleanup, "back, its copy on the drive being removed"};
        case Phase::restored: return PhaseFacts{phase, "restored", false, none, "brought back already"};
        case Phase::abandoned: return PhaseFacts{phase, "abandoned", false, none, "not moved, the move undone"};
        case Phase::superseded: return PhaseFacts{phase, "superseded", false, none, "replaced by a later move"};
        case Phase::returned: return PhaseFacts{phase, "returned", true, none, "on the drive, something else in its place"};
        case Phase::linkMissing: return PhaseFacts{phase, "link-missing", true, none, "on the drive, its shortcut gone"};
    }
    return std::nullopt;
}
#pragma GCC diagnostic pop

}  // namespace detail

// Every phase in declaration order, as many as the enumeration declares.
inline constexpr auto allPhases = EnumNames::allValues<Phase>();

// The table: row i is the row of phase i.
inline constexpr auto kPhaseTable = [] {
    std::array<PhaseFacts, allPhases.size()> table{};
    for (size_t i = 0; i < allPhases.size(); ++i) table[i] = detail::phaseRow(allPhases[i]).value_or(PhaseFacts{});
    return table;
}();

// The phase's row of the table. A value the enumeration doesn't declare (only a bad cast
// makes one) has no row: that is a fault in the program, and it ends it rather than be
// taken for a phase whose repair might undo a finished move.
constexpr const PhaseFacts& factsOf(Phase phase) {
    const auto index = static_cast<size_t>(phase);
    if (index >= kPhaseTable.size()) throw std::logic_error("a phase outside the enumeration");
    return kPhaseTable[index];
}

// "offload-copying" ... "link-missing".
constexpr std::string_view toString(Phase phase) { return factsOf(phase).stored; }

// Exactly one of the stored strings (case-sensitive); nothing for any other.
constexpr std::optional<Phase> parsePhase(std::string_view text) {
    for (const PhaseFacts& facts : kPhaseTable)
        if (facts.stored == text) return facts.phase;
    return std::nullopt;
}

namespace detail {
// Every phase has its own row, stored as a string that reads back as that phase alone.
constexpr bool phaseTableSound() {
    for (size_t i = 0; i < allPhases.size(); ++i) {
        const auto row = phaseRow(allPhases[i]);
        if (!row || row->phase != allPhases[i] || allPhases[i] != static_cast<Phase>(i)) return false;
        if (row->stored.empty() || row->text.empty()) return false;
        if (parsePhase(toString(allPhases[i])) != allPhases[i]) return false;
    }
    return true;
}
static_assert(phaseTableSound(), "every phase has a row that reads back as itself");
}  // namespace detail

// The working phases of both roads, which recovery finishes or undoes: those with a repair.
constexpr bool isInFlight(Phase phase) { return factsOf(phase).repair != PhaseRepair::none; }
// "restored", "abandoned" and "superseded": the record is history and keeps no tree.
constexpr bool isFinished(Phase phase) { return !factsOf(phase).live; }

// The phases with a repair, for the journal's query of what recovery takes up.
const std::set<Phase>& inFlightPhases();
// The live phases, for the journal's queries of the places records still hold.
const std::set<Phase>& livePhases();

}  // namespace keldwick
