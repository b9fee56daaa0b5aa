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
    if (const auto* error = dynamic_cast<const EngineError*>(&failure))
        return error->kind() == EngineError::Kind::driveUnavailable;
    if (const auto* call = dynamic_cast<const POSIXFailure*>(&failure))
        if (DriveTrust::meansUnreachable(call->code())) return !located.answers();
    return located.isGone();
}

std::string failureText(const std::exception& failure) {
    if (const auto* call = dynamic_cast<const POSIXFailure*>(&failure))
        return call->operation() + " failed: " + std::strerror(call->code());
    return failure.what();
}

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
        throw;
    }
}

}  // namespace keldwick
