#pragma once
// Finds the drive by its marker among the mounted volumes, and remembers where it was.
// Only a disk volume whose Keldwick folder and marker the user can trust is taken: a
// marker copied onto a tmpfs or a volume of another user is refused and reported.
//
// A remembered location is trusted only while the same mount is still there: the mount's
// identity is the kernel's unique mount id (statx STATX_MNT_ID_UNIQUE), which changes with
// every unmount and mount, even of the same volume at the same path. (The file-system id of
// statfs can't serve: FUSE mounts, exFAT and NTFS among them, all report 0.) On kernels
// without unique mount ids the identity is the mount id, device number and file-system id,
// and when that file-system id is 0 the marker is read again before a remembered location
// is trusted.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "drives/Drive.h"
#include "drives/DriveLocating.h"
#include "drives/DriveTrust.h"
#include "platform/MountTable.h"
#include "platform/SystemRoots.h"

namespace keldwick {

struct MountIdentity {
    uint64_t mountID = 0;
    bool isUnique = false;  // mountID is never reused (kernel 6.8 and later)
    uint64_t device = 0;
    uint64_t fileSystemID = 0;

    // Another volume mounted at the same path may look the same.
    bool isWeak() const { return !isUnique && fileSystemID == 0; }
    bool operator==(const MountIdentity&) const = default;
};

// A volume the locator may search, and why it can't be the drive when it can't.
struct VolumeCandidate {
    std::string mountPath;
    // Not a disk volume (DriveTrust::volumeRefusal), or one of a format Keldwick won't
    // move files to (DriveTrust::formatRefusal).
    std::optional<DriveRefusal> refusal;
};

// What the locator asks of the system; tests hand in their own.
class VolumeSource {
public:
    virtual ~VolumeSource() = default;
    // The local, shown, non-startup volumes, in mount-table order.
    virtual std::vector<VolumeCandidate> candidates() const = 0;
    // The identity of the mount whose root is exactly `path`; nothing when `path` is not
    // itself a mount point or can't be examined.
    virtual std::optional<MountIdentity> identity(const std::string& path) const = 0;
    // The marker on the volume at `root` and whether its owner and modes can be trusted
    // (DriveTrust::judgeMount, as the drive chooser asks it, narrowing the user's own
    // folder when it holds `wantedID`; the locator passes "" for a volume it refuses anyway).
    virtual DriveTrust::Examined marker(const std::string& root, const std::string& wantedID) const = 0;
    // A value that changes whenever a volume is mounted or unmounted: a remembered location
    // is trusted only while it is the same, so a copy of the drive plugged in after the
    // drive was found is noticed. Constant by default.
    virtual uint64_t mountsVersion() const { return 0; }
    // Forgets whatever was remembered of what the mounted volumes hold, so that a marker
    // written since on a volume that stayed mounted (a drive just marked) is read.
    virtual void forgetMarkers() const {}
};

// The real system: the mount table, statx/statfs and the marker files, judged for `user`.
class SystemVolumeSource final : public VolumeSource {
public:
    explicit SystemVolumeSource(platform::SystemRoots roots = platform::SystemRoots::system(),
                                DriveTrust::User user = DriveTrust::User::current())
        : roots_(std::move(roots)), user_(user), tableWatch_(roots_.mountinfo) {}
    // The mount table is read again only when the kernel says it changed (a recorded table,
    // not /proc's, each time), so a search for a drive already found reads nothing; the
    // candidates are worked out again only when its text changed, and then only for the
    // mounts that are new: which mounts are on a block device takes a
    // look into sysfs per mount, the table changes whenever anything on the machine mounts
    // (containers, snaps, loop devices), and a search for a drive that is away runs once per
    // item of a recovery pass.
    std::vector<VolumeCandidate> candidates() const override;
    std::optional<MountIdentity> identity(const std::string& path) const override;
    // A mount whose volume answered that it holds no marker is not asked again while it
    // stays mounted (the same mount id and entry): every search would otherwise ask each
    // mounted volume, FUSE daemons included, again. Volumes that hold one are read each time.
    DriveTrust::Examined marker(const std::string& root, const std::string& wantedID) const override;
    // A hash of the mount table's text, read again only when it changed.
    uint64_t mountsVersion() const override;
    void forgetMarkers() const override;

private:
    struct SeenMount {
        platform::MountEntry entry;
        bool onBlockDevice = false;
        // The last look found no marker on it.
        std::optional<DriveTrust::Examined> withoutMarker;
    };
    platform::SystemRoots roots_;
    DriveTrust::User user_;
    // The mount table's text as last read, and its hash. Locked.
    const std::string& tableLocked() const;
    mutable std::mutex cacheLock_;
    mutable platform::MountTableWatch tableWatch_;
    mutable std::string tableText_;
    mutable uint64_t tableHash_ = 0;
    mutable std::optional<std::string> cachedTable_;
    mutable std::vector<VolumeCandidate> cachedCandidates_;
    // The candidate mounts of the last table read, by mount point.
    mutable std::map<std::string, SeenMount> cachedMounts_;
    // Raised by forgetMarkers, so that a look begun before it isn't remembered after it.
    mutable uint64_t markerTurn_ = 0;
};

class VolumeDriveLocator final : public DriveLocating {
public:
    explicit VolumeDriveLocator(std::shared_ptr<const VolumeSource> source = std::make_shared<SystemVolumeSource>());

    // An empty id gives nothing at once. Otherwise, under the lock: a remembered location
    // whose mount is unchanged, while no volume was mounted or unmounted since
    // (mountsVersion), is returned without reading any marker (unless the last search
    // refused volumes carrying this id: then every call searches, so the refusals stay
    // current); else every candidate volume is searched. A volume whose marker holds
    // exactly this id is taken when it is a disk volume, its path a mount point, and its
    // Keldwick folder and marker trusted (DriveTrust); the others are refused. Two volumes
    // of different file systems that could both be the user's drive (taken, or refused only
    // for their format, their mount's modes or folders others could change) are both
    // refused as duplicates, whatever their order in the mount table: one is a copy, and
    // neither may be read as current or written. A volume that is no disk, or whose
    // Keldwick folder is another account's, is refused on its own and counts for nothing.
    std::optional<std::string> mountPoint(const std::string& driveID) const override;

    // The volumes carrying this id that the last search refused, in mount-table order.
    std::vector<DriveRefusal> refusals(const std::string& driveID) const override;

    // Forgets every remembered location, and what the source remembers of the volumes (the
    // chosen drive changed, perhaps to a volume marked while it stayed mounted).
    void forgetLocations();

private:
    struct Known {
        std::string path;
        MountIdentity identity;
        uint64_t mounts = 0;  // the source's mountsVersion when it was found
    };
    std::shared_ptr<const VolumeSource> source_;
    mutable std::mutex lock_;
    mutable std::map<std::string, Known> known_;
    mutable std::map<std::string, std::vector<DriveRefusal>> refused_;
};

}  // namespace keldwick
