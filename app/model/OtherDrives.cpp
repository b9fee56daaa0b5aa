/*
 * Works out which drives other than the chosen one hold records, and whether, where and under what
 * name each is mounted. otherDrives merges such a reading with the statuses the model already
 * holds. driveStatus answers for one record, from the chosen drive's state or from that merged
 * map.
 */
#include "model/OtherDrives.h"

#include "drives/DriveMarker.h"
#include "drives/VolumeInfo.h"
#include "model/StatusTexts.h"

namespace keldwick {

namespace {

constexpr const char* kOtherDriveName = "your other drive";

}  // namespace

std::optional<std::string> driveNameAt(const std::string& mountPath) {
    // The marker's name wins over the volume's name. A drive that has neither gets no name here,
    // and its caller falls back to "your other drive".
    if (auto drive = DriveMarker::read(mountPath)) return drive->name;
    if (auto volume = VolumeInfo::read(mountPath)) return volume->name;
    return std::nullopt;
}

MountedDrives mountedOtherDrives(const RecordList& records, const std::string& chosenID,
                                 const DriveLocating& locator, const DriveNameReader& nameAt) {
    MountedDrives drives;
    for (const auto& id : records.driveIDs()) {
        if (id == chosenID) continue;
        // The entry is created before the mount check. An unmounted drive therefore still appears,
        // holding none, which lets otherDrives list it as not connected under its known name.
        auto& mounted = drives[id];
        if (auto mountPath = locator.mountPoint(id))
            mounted = MountedDrive{nameAt(*mountPath).value_or(kOtherDriveName), *mountPath};
    }
    return drives;
}

std::map<std::string, DriveStatus> otherDrives(const MountedDrives& mounted,
                                               const std::map<std::string, DriveStatus>& known,
                                               bool readBefore) {
    std::map<std::string, DriveStatus> drives;
    for (const auto& [id, drive] : mounted) {
        // When `readBefore` is set and the drive is already known, the older reading in `mounted`
        // is ignored, so a newer applied status is not overwritten.
        if (auto newer = known.find(id); readBefore && newer != known.end()) {
            drives[id] = newer->second;
            continue;
        }
        if (drive) {
            drives[id] = DriveStatus{drive->name, true, std::nullopt, drive->root};
            continue;
        }
        // Unplugged: the earlier name is kept if one is known, connected is false, and there is no
        // root.
        auto before = known.find(id);
        drives[id] = DriveStatus{before != known.end() ? before->second.name : kOtherDriveName, false};
    }
    return drives;
}

bool chosenDriveReachable(const ModelState& state) {
    // A refused volume counts as reachable only while the refusal does not keep items waiting.
    // With no mount and no refusal, the drive is unreachable.
    return state.driveRoot.has_value() || (!state.driveRefusals.empty() && !refusalKeepsItemsWaiting(state));
}

DriveStatus driveStatus(const ModelState& state, const OffloadRecord& record) {
    if (state.settings.drive && record.driveID == state.settings.drive->id) {
        DriveStatus status{driveDisplayName(state), chosenDriveReachable(state), std::nullopt, state.driveRoot};
        // The refusal text is set only when the drive has no root, that is, when it was refused or
        // is absent.
        if (!state.driveRoot) status.refusal = refusedDriveText(state);
        return status;
    }
    if (auto known = state.otherDrives.find(record.driveID); known != state.otherDrives.end()) return known->second;
    return DriveStatus{kOtherDriveName, false};
}

}  // namespace keldwick
