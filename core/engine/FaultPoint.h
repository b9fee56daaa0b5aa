#pragma once
// The step boundaries of a move and of a restore, named by the step just completed.
// Tests stop the engine at one of them as a crash would; the names are stored and
// compared as the exact strings below.
//
// Each point is listed with the phases a record may stand in when the engine reaches it:
// the phases whose repair a crash there puts to the test. The lists of a move's points
// and a restore's are taken from those phases, and the build checks that every phase
// recovery repairs is guarded by at least one point, so a new working phase comes with
// the crash tests that cover it.

#include <optional>
#include <string>
#include <vector>

#include "foundation/Phase.h"

namespace keldwick {

enum class FaultPoint {
    offloadRecorded,
    offloadMidCopy,
    offloadCopied,
    offloadVerified,
    offloadLinkStaged,
    offloadSwapped,
    restoreRecorded,
    restoreMidCopy,
    restoreVerified,
    restoreLinkRemoved,
    restoreSwapped,
    restoreDriveCopyDeleted,
};

// The case name, e.g. "offloadMidCopy".
std::string toString(FaultPoint point);
// The case with exactly this name (letter case included), or none.
std::optional<FaultPoint> parseFaultPoint(const std::string& raw);

struct FaultPointFacts {
    FaultPoint point;
    std::string_view name;
    // The record stands in one of the phases first..last (declaration order) at this point.
    Phase first;
    Phase last;
};

const FaultPointFacts& factsOf(FaultPoint point);

namespace FaultPoints {
// Every point in order; those guarding a move's phases; those guarding a restore's.
const std::vector<FaultPoint>& allCases();
const std::vector<FaultPoint>& offloadPoints();
const std::vector<FaultPoint>& restorePoints();
}  // namespace FaultPoints

}  // namespace keldwick
