/*
 * Builds each named settings change as a closure that edits an AppSettings in place, applies one
 * change to a copy of the old settings, and works out from the old and new settings which
 * follow-ups the model should start. applySettingsChange runs the closure first, then drops the
 * remembered volume UUID if the drive id moved, then normalizes. A closure may therefore leave
 * values out of range, and normalize sees the values the change and the UUID rule left.
 * settingsFollowUps asks AppSettings::followUpsOfChanges which kinds of settings differ and maps
 * those kinds onto flags and one reschedule choice.
 */
#include "model/SettingsWrite.h"

#include <algorithm>
#include <cmath>

#include "foundation/Saturating.h"

namespace keldwick {

namespace SettingsChanges {

SettingsChange approveAutomaticRuns() {
    return [](AppSettings& s) {
        s.automaticRunsApproved = true;
        // The preview's switch started from the user's choice, so approving means they
        // changed it there.
        if (s.askFirstChoice) s.askFirstChoice = false;
    };
}

SettingsChange togglePaused(bool moveAutomatically) {
    return [moveAutomatically](AppSettings& s) { s.isPaused = !moveAutomatically; };
}

// The switch value is stored twice: as the user's own choice, and negated as the approval, so the
// two always disagree after this change.
SettingsChange toggleAutomaticRunsApproved(bool askFirst) {
    return [askFirst](AppSettings& s) {
        s.automaticRunsApproved = !askFirst;
        s.askFirstChoice = askFirst;
    };
}

SettingsChange setThresholdBytes(int64_t bytes) {
    return [bytes](AppSettings& s) {
        s.thresholdBytes = bytes;
        // The target is recomputed from the new threshold on every call, so a threshold set here
        // never keeps a target that belonged to an older level.
        s.targetBytes = AppSettings::target(bytes);
    };
}

SettingsChange setGigabytes(double gigabytes, int64_t AppSettings::*field) {
    return [gigabytes, field](AppSettings& s) {
        // A NaN returns before any write, so the field keeps its earlier value.
        if (std::isnan(gigabytes)) return;
        // Truncation goes toward zero: 2.9 becomes 2 and -2.9 becomes -2, so 2.9 stores 2 ×
        // AppSettings::gigabyte.
        const double whole = std::trunc(gigabytes);
        // Beyond this many gigabytes the byte count no longer fits (infinities included).
        constexpr double limit = 9'223'372'036.0;
        // The double is compared before the cast because converting an out-of-range double,
        // infinities included, to int64_t is undefined.
        if (whole >= limit) {
            s.*field = Saturating::max;
        } else if (whole <= -limit) {
            s.*field = Saturating::min;
        } else {
            // Values just under the limit can still overflow in the product, which
            // Saturating::multiply clamps to the range ends.
            s.*field = Saturating::multiply(static_cast<int64_t>(whole), AppSettings::gigabyte);
        }
    };
}

SettingsChange appendManagedFolders(std::vector<std::string> paths) {
    return [paths = std::move(paths)](AppSettings& s) {
        for (const auto& path : paths) {
            // The lookup runs against the list as it grows, so a repeat inside paths itself is
            // skipped too: {"a", "a"} appends "a" once.
            if (std::find(s.managedFolders.begin(), s.managedFolders.end(), path) == s.managedFolders.end()) {
                s.managedFolders.push_back(path);
            }
        }
    };
}

SettingsChange removeManagedFolder(std::string path) {
    return [path = std::move(path)](AppSettings& s) { std::erase(s.managedFolders, path); };
}

SettingsChange setDriveVolumeUUID(std::optional<std::string> uuid) {
    return [uuid = std::move(uuid)](AppSettings& s) { s.driveVolumeUUID = uuid; };
}

SettingsChange completeOnboarding(Drive drive, DriveProfile profile, std::vector<std::string> folders,
                                  int64_t thresholdBytes, int64_t targetBytes) {
    return [=](AppSettings& s) {
        s.drive = drive;
        s.driveProfile = profile;
        // Folders replace the list wholesale rather than being appended.
        s.managedFolders = folders;
        s.thresholdBytes = thresholdBytes;
        s.targetBytes = targetBytes;
        // Setting onboardingComplete in the same change lets settingsFollowUps see setup as
        // complete for this very write.
        s.onboardingComplete = true;
    };
}

}  // namespace SettingsChanges

namespace {

// No drive gives nullopt, so choosing a first drive or removing the drive also counts as an id
// change at the comparison below.
std::optional<std::string> driveID(const AppSettings& settings) {
    if (!settings.drive) return std::nullopt;
    return settings.drive->id;
}


}  // namespace

AppSettings applySettingsChange(const AppSettings& old, const SettingsChange& change) {
    AppSettings settings = old;
    change(settings);
    // The UUID is reset after the change, so a change that sets both a new drive and a UUID loses
    // the UUID.
    if (driveID(settings) != driveID(old)) settings.driveVolumeUUID.reset();
    settings.normalize();
    return settings;
}

SettingsFollowUps settingsFollowUps(const AppSettings& old, const AppSettings& now, bool started) {
    const std::vector<SettingFollowUp> changed = AppSettings::followUpsOfChanges(old, now);
    auto any = [&changed](std::initializer_list<SettingFollowUp> kinds) {
        return std::ranges::any_of(kinds, [&changed](SettingFollowUp kind) {
            return std::ranges::find(changed, kind) != changed.end();
        });
    };
    using Kind = SettingFollowUp;
    SettingsFollowUps followUps;
    followUps.driveChanged = any({Kind::drive});
    followUps.rebuildEngine = any({Kind::drive, Kind::engine});
    // Decisive changes also win over an interval change: both together give CheckReschedule::soon.
    const bool decisive = any({Kind::decide, Kind::engine, Kind::drive});
    followUps.clearStall = decisive;
    // Only a choice turned on and differing from before counts; turning ask-first off never sets
    // this flag.
    followUps.askFirstChosen = now.askFirstChoice && now.askFirstChoice != old.askFirstChoice;
    // Before setup is complete or before the model has started, reschedule stays none whatever
    // changed.
    if (now.onboardingComplete && started) {
        if (decisive) {
            followUps.reschedule = CheckReschedule::soon;
        } else if (any({Kind::interval})) {
            followUps.reschedule = CheckReschedule::regularInterval;
        }
    }
    return followUps;
}

}  // namespace keldwick
