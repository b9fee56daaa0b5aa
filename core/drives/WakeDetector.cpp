/*
 * Implements WakeDetector::update, comparing each asleep reading with the previous one to tell
 * waking from asleep.
 */
#include "drives/WakeDetector.h"

namespace keldwick {

DriveWakeState WakeDetector::update(const std::optional<DrivePowerState>& state, Date now) {
    if (!state || !state->isAsleep()) {
        wakingSince.reset();
        previous = state;
        return DriveWakeState::awake;
    }

    // A higher devicePowerState than before, or less time since activity when both readings have
    // it, is a sign of waking.
    bool signOfWaking = false;
    if (previous) {
        if (previous->devicePowerState < state->devicePowerState) signOfWaking = true;
        if (previous->millisecondsSinceActivity && state->millisecondsSinceActivity &&
            *state->millisecondsSinceActivity < *previous->millisecondsSinceActivity) {
            signOfWaking = true;
        }
    }
    // Later signs don't restart the timeout window.
    if (signOfWaking && !wakingSince) wakingSince = now;

    previous = state;
    if (wakingSince && now.timeIntervalSince(*wakingSince) < timeout) return DriveWakeState::waking;
    wakingSince.reset();
    return DriveWakeState::asleep;
}

}  // namespace keldwick
