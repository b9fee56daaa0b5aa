#include "engine/RepairOnFailure.h"

#include <cstring>
#include <exception>

#include "drives/DriveTrust.h"
#include "engine/RecoveryManager.h"
#include "foundation/EngineError.h"
#include "platform/POSIXFailure.h"

namespace keldwick {

bool driveWentAway(const std::exception& failure, const LocatedDrive& located) {
    if (dynamic_cast<const CancellationError*>(&failure)) return false;
    // The engine's own judgement stands: a drive refused or replaced is told as such.
    if (const auto* error = dynamic_cast<const EngineError*>(&failure)) {
        // A copy is missing only from a drive that is there: an unplugged stick's mount
        // vanishes (ENOENT) and a dead FUSE daemon's lists nothing.
        if (error->kind() == EngineError::Kind::driveCopyMissing || error->kind() == EngineError::Kind::sourceMissing)
            return !located.answers();
        return error->kind() == EngineError::Kind::driveUnavailable;
    }
    if (const auto* call = dynamic_cast<const POSIXFailure*>(&failure))
        if (DriveTrust::meansUnreachable(call->code())) return !located.answers();
    return located.isGone();
}

std::string failureText(const std::exception& failure) {
    // SQLite's own words ("database is locked") tell the user nothing of what to do.
    if (Journal::heldElsewhere(failure)) return Journal::heldElsewhereText;
    if (const auto* call = dynamic_cast<const POSIXFailure*>(&failure))
        return call->operation() + " failed: " + std::strerror(call->code());
    return failure.what();
}

namespace {

// Whether the record is still in a phase that recovery settles. A journal that can't be
// read may still hold it so.
bool leftInFlight(const EngineContext& context, int64_t recordID) {
    try {
        const auto record = context.journal->record(recordID);
        return record && isInFlight(record->phase);
    } catch (const std::exception&) {
        return true;
    }
}

}  // namespace

void runRepairingOnFailure(const EngineContext& context, const LocatedDrive& located, int64_t recordID,
                           const std::string& lead, const std::function<void()>& steps,
                           const std::shared_ptr<const HomeFolder>& home) {
    try {
        steps();
    } catch (const std::exception& failure) {
        if (driveWentAway(failure, located)) throw EngineError::driveUnavailable();
        context.journal->log(lead + ": " + failureText(failure), EventLevel::warning, recordID);
        if (!located.isStillThere()) throw;
        try {
            RecoveryManager repair(context);
            repair.holdHome(home);
            repair.recoverRecord(recordID, failure);
        } catch (const std::exception&) {
            // Logged by the repair itself.
        }
        // A step stopped while another program held the journal: its repair may not have
        // been written either, and the record, left in its phase, would stand in later
        // moves' way until the next start. The next operation settles it first.
        if (Journal::heldElsewhere(failure) || leftInFlight(context, recordID)) context.journal->noteCutShort(recordID);
        throw;
    }
}

}  // namespace keldwick
