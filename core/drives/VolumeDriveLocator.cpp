#include "drives/VolumeDriveLocator.h"

#include <cstring>
#include <functional>

#include "drives/DriveMarker.h"
#include "drives/VolumeInfo.h"
#include "platform/BlockDevices.h"
#include "platform/FileStatus.h"
#include "platform/FileSystemKinds.h"
#include "platform/MountFacts.h"
#include "platform/MountTable.h"
#include "platform/Statx.h"

namespace keldwick {

const std::string& SystemVolumeSource::tableLocked() const {
    if (tableWatch_.changed()) {
        tableText_ = platform::MountTable::readText(roots_.mountinfo).value_or("");
        tableHash_ = std::hash<std::string>{}(tableText_);
    }
    return tableText_;
}

std::vector<VolumeCandidate> SystemVolumeSource::candidates() const {
    std::lock_guard guard(cacheLock_);
    // A mount, unmount or remount changes the text (mount ids, device numbers, sources).
    const std::string& table = tableLocked();
    if (cachedTable_ == table) return cachedCandidates_;
    std::vector<VolumeCandidate> candidates;
    decltype(cachedMounts_) mounts;
    for (auto& entry : VolumeInfo::localExternalMountsIn(platform::MountTable::parse(table))) {
        // A mount keeps its device, and what it was seen to hold, while it lasts; a remount
        // has a new id.
        SeenMount seen;
        if (auto known = cachedMounts_.find(entry.mountPoint);
            known != cachedMounts_.end() && known->second.entry == entry) {
            seen = std::move(known->second);
        } else {
            seen.onBlockDevice = platform::BlockDevices::nameForMount(entry, roots_).has_value();
            seen.entry = entry;
        }
        auto refusal = DriveTrust::volumeRefusal(entry.mountPoint, entry.fsType, seen.onBlockDevice);
        // A drive chosen before its format was refused takes nothing new; it still gives back what it holds.
        if (!refusal) refusal = DriveTrust::formatRefusal(entry.mountPoint, platform::FileSystemKinds::mounted(entry.fsType));
        candidates.push_back({entry.mountPoint, std::move(refusal)});
        mounts[entry.mountPoint] = std::move(seen);
    }
    cachedMounts_ = std::move(mounts);
    cachedTable_ = table;
    cachedCandidates_ = candidates;
    return candidates;
}

std::optional<MountIdentity> SystemVolumeSource::identity(const std::string& path) const {
    platform::MountStatus status;
    if (path.empty() || platform::statxWithMount(path.c_str(), AT_SYMLINK_NOFOLLOW, true, status) != 0) {
        return std::nullopt;
    }
    bool isMountRoot = false;
    if (status.mountRoot) {
        isMountRoot = *status.mountRoot;
    } else {
        // Older kernels: the path must be a mount point in the table.
        for (const auto& entry : platform::MountFacts::visibleEntries(platform::MountTable::read(roots_.mountinfo))) {
            if (entry.mountPoint == path) isMountRoot = true;
        }
    }
    if (!isMountRoot) return std::nullopt;

    MountIdentity identity;
    identity.device = platform::deviceNumber(status.record.stx_dev_major, status.record.stx_dev_minor);
    identity.mountID = status.mountID.value_or(0);
    if (status.mountIDIsUnique) {
        identity.isUnique = true;
        return identity;
    }
    struct statfs fileSystem {};
    if (platform::fileSystemStatus(path, fileSystem) != 0) return std::nullopt;
    uint32_t words[2];
    std::memcpy(words, &fileSystem.f_fsid, sizeof words);
    identity.fileSystemID = (static_cast<uint64_t>(words[0]) << 32) | words[1];
    return identity;
}

uint64_t SystemVolumeSource::mountsVersion() const {
    std::lock_guard guard(cacheLock_);
    tableLocked();
    return tableHash_;
}

DriveTrust::Examined SystemVolumeSource::marker(const std::string& root, const std::string& wantedID) const {
    std::optional<platform::MountEntry> entry;
    bool onBlockDevice = false;
    uint64_t turn = 0;
    {
        std::lock_guard guard(cacheLock_);
        if (auto found = cachedMounts_.find(root); found != cachedMounts_.end()) {
            if (found->second.withoutMarker) return *found->second.withoutMarker;
            entry = found->second.entry;
            onBlockDevice = found->second.onBlockDevice;
        }
        turn = markerTurn_;
    }
    // Not a mount of the last table: looked at as it is, and nothing is remembered.
    if (!entry) return DriveTrust::examine(root, user_, wantedID);
    // The chooser's judgement, with the same mount facts.
    auto examined = DriveTrust::judgeMount(*entry, onBlockDevice, user_, wantedID);
    if (examined.markerMissing && !examined.drive) {
        std::lock_guard guard(cacheLock_);
        auto found = cachedMounts_.find(root);
        if (turn == markerTurn_ && found != cachedMounts_.end() && found->second.entry == *entry) {
            found->second.withoutMarker = examined;
        }
    }
    return examined;
}

void SystemVolumeSource::forgetMarkers() const {
    std::lock_guard guard(cacheLock_);
    ++markerTurn_;
    for (auto& [point, seen] : cachedMounts_) seen.withoutMarker.reset();
}

namespace {

// Whether a volume refused for this reason may still be the user's own drive (or a copy
// of it the user made): one of a format or mount Keldwick won't write to, or whose
// folders others could change. Not a volume that is no disk, nor one whose Keldwick
// folder is another account's: anybody could put a copied marker there.
bool couldBeTheUsersDrive(const DriveRefusal& refusal) {
    using Kind = DriveRefusal::Kind;
    return refusal.kind != Kind::notADisk && refusal.kind != Kind::anotherOwner &&
           refusal.kind != Kind::innerFolderForeign && refusal.kind != Kind::unreachable;
}

}  // namespace

VolumeDriveLocator::VolumeDriveLocator(std::shared_ptr<const VolumeSource> source) : source_(std::move(source)) {}

std::optional<std::string> VolumeDriveLocator::mountPoint(const std::string& driveID) const {
    if (driveID.empty()) return std::nullopt;
    std::lock_guard<std::mutex> guard(lock_);

    auto& refused = refused_[driveID];
    const uint64_t mounts = source_->mountsVersion();
    if (auto found = known_.find(driveID); found != known_.end() && refused.empty() && found->second.mounts == mounts) {
        auto now = source_->identity(found->second.path);
        if (now && *now == found->second.identity) {
            if (!now->isWeak()) return found->second.path;
            auto examined = source_->marker(found->second.path, driveID);
            if (examined.drive && examined.drive->id == driveID && !examined.refusal) return found->second.path;
        }
    }
    known_.erase(driveID);
    refused.clear();

    // Every volume that could be the user's drive and carries the id, with why it can't
    // be used when it can't. Two of them are two drives with one id: one is a copy of the
    // other, and which one holds the user's latest files can't be told, so neither is used.
    struct Carrier {
        Known known;
        std::optional<DriveRefusal> refusal;
    };
    std::vector<Carrier> carriers;
    for (const auto& candidate : source_->candidates()) {
        // Nothing is narrowed on a volume that can't be the drive anyway.
        auto examined = source_->marker(candidate.mountPath, candidate.refusal ? std::string() : driveID);
        if (!examined.drive || examined.drive->id != driveID) continue;
        // A volume that stopped answering while it was looked at is not there.
        if (examined.refusal && examined.refusal->kind == DriveRefusal::Kind::unreachable) continue;
        auto refusal = candidate.refusal ? candidate.refusal : examined.refusal;
        if (refusal && !couldBeTheUsersDrive(*refusal)) {
            refused.push_back(*refusal);
            continue;
        }
        auto identity = source_->identity(candidate.mountPath);
        if (!identity) {
            if (refusal) refused.push_back(*refusal);
            continue;
        }
        // The same file system mounted twice is one drive.
        bool seen = false;
        for (const auto& other : carriers) seen = seen || other.known.identity.device == identity->device;
        if (!seen) carriers.push_back({Known{candidate.mountPath, *identity, mounts}, std::move(refusal)});
    }
    if (carriers.size() == 1) {
        if (carriers.front().refusal) {
            refused.push_back(*carriers.front().refusal);
            return std::nullopt;
        }
        known_[driveID] = carriers.front().known;
        return carriers.front().known.path;
    }
    for (size_t i = 0; i < carriers.size(); ++i) {
        const std::string& other = carriers[i == 0 ? 1 : 0].known.path;
        refused.push_back(DriveRefusal{carriers[i].known.path, DriveRefusal::Kind::duplicate, other});
    }
    return std::nullopt;
}

std::vector<DriveRefusal> VolumeDriveLocator::refusals(const std::string& driveID) const {
    std::lock_guard<std::mutex> guard(lock_);
    auto found = refused_.find(driveID);
    return found == refused_.end() ? std::vector<DriveRefusal>{} : found->second;
}

void VolumeDriveLocator::forgetLocations() {
    std::lock_guard<std::mutex> guard(lock_);
    known_.clear();
    refused_.clear();
    source_->forgetMarkers();
}

}  // namespace keldwick
