#pragma once
// The failure road both executors share once their record exists: a step that fails is
// logged, the record is repaired from its phase at once, and the failure goes on to the
// caller.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "engine/EngineContext.h"
#include "engine/HomeFolder.h"
#include "engine/LocatedDrive.h"

namespace keldwick {

// Runs `steps`. When they throw an error (a std::exception), logs "<lead>: <error>" as a
// warning on the record, repairs the record from its phase (only while the drive is still
// where `located` found it: otherwise a repair could judge the folder it was mounted at,
// and the record waits for a recovery that finds the drive), and rethrows that error. A
// repair that fails reports its own trouble; the steps' error is what the caller needs.
// Anything else thrown (a simulated crash) passes untouched, as after a real crash.
// `home`, once the steps set it, is the item's folder as they held it: the repair acts in
// that folder too, not in whatever its path names by then.
// A failure that means the drive went away, not that the item failed, is neither logged
// nor repaired (a repair would meet the same missing drive): it goes on as
// EngineError::driveUnavailable, told once by the run, and the record waits for the
// recovery that finds the drive again.
void runRepairingOnFailure(const EngineContext& context, const LocatedDrive& located, int64_t recordID,
                           const std::string& lead, const std::function<void()>& steps,
                           const std::shared_ptr<const HomeFolder>& home);

// Whether `failure`, met while working with the drive held as `located`, means the drive
// went away: it said so (driveUnavailable), or a call failed as a volume that stopped
// answering does (EIO, ENODEV, ENXIO, ENOTCONN, ESHUTDOWN) and the drive doesn't answer
// when asked again, or another failure came from outside the engine while the drive is no
// longer where it was located, or a copy or item was found missing while the drive doesn't
// answer. Never a cancellation nor another engine error.
bool driveWentAway(const std::exception& failure, const LocatedDrive& located);

// The reason `failure` gives in a message that names its item: an engine error's own
// sentence; a system call's failure without the path it acted on, which names a working
// file or a folder held through /proc and means nothing to the user.
std::string failureText(const std::exception& failure);

}  // namespace keldwick
