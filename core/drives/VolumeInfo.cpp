/*
 * Reads what the mounted volumes are, from the mount table together with statx, statvfs, sysfs and
 * udev facts, into VolumeInfo records, and lists the volumes a drive may be chosen from.
 * entryHolding finds the table entry that holds a path, build fills a VolumeInfo from that entry
 * and its statvfs, and the candidate lists filter shownEntries by leaving out the root file
 * system, refused volumes and whatever a caller's skip rule names. Network volumes are described
 * from the table alone. storesMetadataNatively keeps one process-wide cache of answers per
 * mount-table text, and to_json and from_json carry a VolumeInfo as JSON.
 */
#include "drives/VolumeInfo.h"

#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <utility>
#include <nlohmann/json.hpp>

#include "drives/DriveTrust.h"
#include "drives/FileSystemFormats.h"
#include "foundation/Utf8.h"
#include "platform/BlockDevices.h"
#include "platform/FileStatus.h"
#include "platform/MountFacts.h"
#include "platform/MountTable.h"
#include "platform/Statx.h"
#include "platform/Sysfs.h"
#include "platform/SysfsDeviceRegistry.h"
#include "platform/Users.h"

namespace keldwick {

namespace {

// True when `path` is `folder` itself or lies below it at a component boundary: "/mnt/a" holds
// "/mnt/a/b" but not "/mnt/ab". The folder "/" holds any path that starts with "/".
bool isInside(const std::string& path, const std::string& folder) {
    if (folder == "/") return !path.empty() && path[0] == '/';
    return path == folder ||
           (path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/');
}

// Dividing the largest int64 by the block size tests for overflow before the product is formed, so
// a huge count clamps to the maximum instead of wrapping. A block size of 0 skips the test and
// gives 0.
int64_t bytes(uint64_t blocks, uint64_t blockSize) {
    if (blockSize != 0 && blocks > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / blockSize) {
        return std::numeric_limits<int64_t>::max();
    }
    return static_cast<int64_t>(blocks * blockSize);
}

// The mount-table entry of the mount that holds `path`. The kernel names the mount
// (statx mount id); its device number must agree. Without that, the deepest mount point
// above the real path wins, preferring mounts of the same device.
std::optional<platform::MountEntry> entryHolding(const std::string& path, const std::vector<platform::MountEntry>& table) {
    platform::MountStatus mounted;
    bool haveStatus = platform::statxWithMount(path.c_str(), 0, false, mounted) == 0;
    const struct statx& status = mounted.record;
    // An entry is taken here only when both the kernel's mount id and the device numbers agree
    // with it; otherwise the path search below decides.
    if (haveStatus && mounted.mountID) {
        for (const auto& entry : table) {
            if (static_cast<uint64_t>(entry.mountId) == *mounted.mountID && entry.major == status.stx_dev_major &&
                entry.minor == status.stx_dev_minor) {
                return entry;
            }
        }
    }
    // The search uses the resolved path, so a symlink into a mount leads to the mount it points
    // into. A path that can't be resolved gives no entry.
    auto real = platform::Sysfs::resolved(path);
    if (!real) return std::nullopt;
    const platform::MountEntry* best = nullptr;
    bool bestSameDevice = false;
    for (const auto& entry : table) {
        if (!isInside(*real, entry.mountPoint)) continue;
        bool sameDevice = haveStatus && entry.major == status.stx_dev_major && entry.minor == status.stx_dev_minor;
        // A mount of the path's own device beats one of another device, and among equals the
        // longer mount point wins. For "/media/u/disk/x" on that disk's device, "/media/u/disk"
        // beats "/". Because of `>=`, the later of two equally long entries wins the tie.
        bool better = !best || (sameDevice && !bestSameDevice) ||
                      (sameDevice == bestSameDevice && entry.mountPoint.size() >= best->mountPoint.size());
        if (better) {
            best = &entry;
            bestSameDevice = sameDevice;
        }
    }
    if (!best) return std::nullopt;
    return *best;
}

VolumeInfo build(const platform::MountEntry& entry, const struct statvfs& space, const std::vector<platform::MountEntry>& table,
                 const platform::SystemRoots& roots) {
    VolumeInfo volume;
    volume.mountPath = entry.mountPoint;
    // The kernel name exists only for a mount on a block device, and label, UUID and type are read
    // only then. Without it the name falls back to the mount point's last component.
    volume.kernelName = platform::BlockDevices::nameForMount(entry, roots);
    platform::BlockDevices::Identity identity;
    if (volume.kernelName) identity = platform::BlockDevices::identify(*volume.kernelName, roots);
    // Labels are the device's raw bytes (a FAT label is in a DOS code page): shown and
    // recorded as text, so never ill-formed.
    volume.name = Utf8::replacingInvalid(identity.label ? *identity.label : platform::Sysfs::lastComponent(entry.mountPoint));
    if (volume.name.empty()) volume.name = entry.mountPoint;  // "/"
    volume.volumeUUID = identity.uuid;
    // Under FUSE without a readable device or a udev record, the daemon serving it tells.
    if (!identity.type) identity.type = platform::MountFacts::fuseDaemonType(entry, roots);
    // The mount type is combined with the probed type, so a FUSE mount can be named by the format
    // it really holds.
    volume.fileSystem = platform::MountFacts::fileSystemName(entry.fsType, identity.type);
    if (volume.kernelName) {
        auto facts = platform::SysfsDeviceRegistry(roots).characteristics(*volume.kernelName);
        // Internal only when the sysfs facts say "Internal"; with no block device or no facts,
        // isInternal keeps its default.
        volume.isInternal = facts && facts->physicalInterconnectLocation == "Internal";
    }
    volume.isLocal = !platform::MountFacts::isNetwork(entry.fsType);
    // Read-only when either the mount options or the statvfs flags say so.
    volume.isReadOnly = entry.isReadOnly() || (space.f_flag & ST_RDONLY);
    volume.isRootFileSystem = platform::MountFacts::isRootFileSystem(entry, table);
    // statvfs counts blocks in f_frsize units, so sizes multiply by that rather than by f_bsize.
    volume.totalBytes = bytes(space.f_blocks, space.f_frsize);
    volume.availableBytes = bytes(space.f_bavail, space.f_frsize);
    return volume;
}

std::optional<VolumeInfo> buildAtMountPoint(const platform::MountEntry& entry, const std::vector<platform::MountEntry>& table,
                                            const platform::SystemRoots& roots) {
    struct statvfs space {};
    // A mount point that statvfs can't answer for gives nothing, and the callers leave it out of
    // their lists.
    if (platform::volumeStatus(entry.mountPoint, space) != 0) return std::nullopt;
    return build(entry, space, table, roots);
}

// A network volume as the mount table alone tells it: a server that stopped answering
// must not hold up the list, so nothing on the volume is asked (no statvfs, no device).
VolumeInfo networkVolume(const platform::MountEntry& entry) {
    VolumeInfo volume;
    volume.mountPath = entry.mountPoint;
    volume.name = Utf8::replacingInvalid(platform::Sysfs::lastComponent(entry.mountPoint));
    if (volume.name.empty()) volume.name = entry.mountPoint;
    volume.fileSystem = platform::MountFacts::fileSystemName(entry.fsType, std::nullopt);
    volume.isLocal = false;
    volume.isReadOnly = entry.isReadOnly();
    return volume;
}

// Visible entries minus the hidden ones, kept in mount-table order.
std::vector<platform::MountEntry> shownEntries(const std::vector<platform::MountEntry>& table) {
    std::vector<platform::MountEntry> shown;
    for (auto& entry : platform::MountFacts::visibleEntries(table)) {
        if (!platform::MountFacts::isHidden(entry)) shown.push_back(std::move(entry));
    }
    return shown;
}

}  // namespace

std::optional<VolumeInfo> VolumeInfo::read(const std::string& path, const platform::SystemRoots& roots) {
    struct statvfs space {};
    // statvfs is asked first, so a path that is missing or unreachable gives nothing before the
    // table is read.
    if (path.empty() || platform::volumeStatus(path, space) != 0) return std::nullopt;
    auto table = platform::MountTable::read(roots.mountinfo);
    auto entry = entryHolding(path, table);
    if (!entry) return std::nullopt;
    return build(*entry, space, table, roots);
}

namespace {

// The candidates, leaving out the entries `skip` names.
std::vector<VolumeInfo> candidates(const std::vector<platform::MountEntry>& table, const platform::SystemRoots& roots,
                                   const std::function<bool(const platform::MountEntry&)>& skip) {
    std::vector<VolumeInfo> volumes;
    for (const auto& entry : shownEntries(table)) {
        // The root file system and the caller's skipped entries go first. Network volumes are then
        // taken from the table before volumeRefusal runs, so they are never asked for a block
        // device. Any other volume volumeRefusal refuses is dropped from this list.
        if (platform::MountFacts::isRootFileSystem(entry, table)) continue;
        if (skip && skip(entry)) continue;
        if (platform::MountFacts::isNetwork(entry.fsType)) {
            volumes.push_back(networkVolume(entry));
            continue;
        }
        if (DriveTrust::volumeRefusal(entry.mountPoint, entry.fsType,
                                      platform::BlockDevices::nameForMount(entry, roots).has_value())) {
            continue;
        }
        if (auto volume = buildAtMountPoint(entry, table, roots)) volumes.push_back(std::move(*volume));
    }
    return volumes;
}

}  // namespace

std::vector<VolumeInfo> VolumeInfo::externalCandidates(const platform::SystemRoots& roots) {
    // An empty skip function leaves nothing out, because `skip &&` tests it before calling it.
    return candidates(platform::MountTable::read(roots.mountinfo), roots, {});
}

VolumeInfo::Offeree VolumeInfo::Offeree::current(std::string home) {
    Offeree offeree;
    offeree.uid = platform::effectiveUserID();
    if (auto account = platform::accountOf(offeree.uid)) offeree.userName = account->name;
    offeree.home = std::move(home);
    return offeree;
}

std::vector<VolumeInfo> VolumeInfo::externalCandidates(const Offeree& offeree, const platform::SystemRoots& roots) {
    const auto table = platform::MountTable::read(roots.mountinfo);
    std::optional<platform::MountEntry> home;
    // The volume holding the offeree's home is found once, and is then skipped by matching its
    // mount id.
    if (!offeree.home.empty()) home = entryHolding(offeree.home, table);
    return candidates(table, roots, [&](const platform::MountEntry& entry) {
        if (home && entry.mountId == home->mountId) return true;
        // A server that stopped answering would hang the look at its top folder: its
        // options alone tell.
        std::optional<uid_t> topOwner;
        struct stat top {};
        // A failed stat leaves topOwner empty, and isAnotherAccounts judges the entry without a
        // top-folder owner.
        if (!platform::MountFacts::isNetwork(entry.fsType) && platform::statusFollowing(entry.mountPoint, top) == 0)
            topOwner = top.st_uid;
        return DriveTrust::isAnotherAccounts(entry, topOwner, offeree.uid, offeree.userName);
    });
}

std::vector<platform::MountEntry> VolumeInfo::localExternalMounts(const platform::SystemRoots& roots) {
    return localExternalMountsIn(platform::MountTable::read(roots.mountinfo));
}

std::vector<platform::MountEntry> VolumeInfo::localExternalMountsIn(const std::vector<platform::MountEntry>& table) {
    std::vector<platform::MountEntry> mounts;
    for (auto& entry : shownEntries(table)) {
        // The same filter as the candidate lists, without building anything: only network and root
        // mounts are dropped, and nothing on a volume is asked.
        if (platform::MountFacts::isNetwork(entry.fsType) || platform::MountFacts::isRootFileSystem(entry, table)) continue;
        mounts.push_back(std::move(entry));
    }
    return mounts;
}

std::vector<std::string> VolumeInfo::localExternalMountPaths(const platform::SystemRoots& roots) {
    std::vector<std::string> paths;
    for (auto& entry : localExternalMounts(roots)) paths.push_back(std::move(entry.mountPoint));
    return paths;
}

std::vector<VolumeInfo> VolumeInfo::localExternalCandidates(const platform::SystemRoots& roots) {
    auto table = platform::MountTable::read(roots.mountinfo);
    std::vector<VolumeInfo> volumes;
    // Each mount is built with its own statvfs; a mount that can't answer is left out.
    for (const auto& entry : localExternalMounts(roots)) {
        if (auto volume = buildAtMountPoint(entry, table, roots)) volumes.push_back(std::move(*volume));
    }
    return volumes;
}

namespace {

// The answers by mount for one text of the mount table: what a FUSE mount really holds
// takes a probe of its block device, and a move asks once per item. A mount, unmount or
// remount changes the text (mount ids, options, sources), and with it every answer.
class NativeMetadataAnswers {
public:
    bool answer(const std::string& path, const platform::SystemRoots& roots) {
        // The table text is read before the lock is taken. Together with the roots it keys the
        // cache: any change of the text, or a different set of SystemRoots, clears every stored
        // answer.
        std::string text = platform::MountTable::readText(roots.mountinfo).value_or("");
        std::string rootsKey = roots.mountinfo + '\0' + roots.sys + '\0' + roots.dev + '\0' + roots.udevData;
        std::lock_guard guard(lock_);
        if (rootsKey != rootsKey_ || text != text_) {
            rootsKey_ = std::move(rootsKey);
            text_ = std::move(text);
            table_ = platform::MountTable::parse(text_);
            answers_.clear();
        }
        auto entry = entryHolding(path, table_);
        // A path that no entry holds counts as native.
        if (!entry) return true;
        // Answers are keyed by mount id and mount point, which are unique within one table text.
        const auto key = std::make_pair(entry->mountId, entry->mountPoint);
        if (auto known = answers_.find(key); known != answers_.end()) return known->second;
        const bool needsProbe = platform::MountFacts::needsProbe(entry->fsType);
        std::optional<std::string> probed;
        if (needsProbe) {
            // Where the format needs a probe, the block device's identity is tried first and the
            // FUSE daemon second.
            if (auto name = platform::BlockDevices::nameForMount(*entry, roots))
                probed = platform::BlockDevices::identify(*name, roots).type;
            if (!probed) probed = platform::MountFacts::fuseDaemonType(*entry, roots);
        }
        const bool native =
            FileSystemFormats::storesMetadataNatively(platform::MountFacts::fileSystemName(entry->fsType, probed));
        // A probe that found nothing (udev not done with a new device yet) is asked again.
        if (!needsProbe || probed) answers_.emplace(key, native);
        return native;
    }

private:
    std::mutex lock_;
    std::string rootsKey_;
    std::string text_;
    std::vector<platform::MountEntry> table_;
    std::map<std::pair<int64_t, std::string>, bool> answers_;
};

}  // namespace

bool VolumeInfo::storesMetadataNatively(const std::string& path, const platform::SystemRoots& roots) {
    struct statvfs space {};
    // A path that statvfs can't answer for counts as native.
    if (path.empty() || platform::volumeStatus(path, space) != 0) return true;
    // A function-local static, built on the first call and shared by every later call; its own
    // mutex guards it.
    static NativeMetadataAnswers answers;
    return answers.answer(path, roots);
}

void to_json(nlohmann::json& json, const VolumeInfo& volume) {
    json = nlohmann::json::object();
    json["mountPath"] = volume.mountPath;
    json["name"] = volume.name;
    if (volume.volumeUUID) json["volumeUUID"] = *volume.volumeUUID;
    json["fileSystem"] = volume.fileSystem;
    // The kernel name is written under the key "bsdName", which from_json reads back.
    if (volume.kernelName) json["bsdName"] = *volume.kernelName;
    json["isInternal"] = volume.isInternal;
    json["isLocal"] = volume.isLocal;
    json["isReadOnly"] = volume.isReadOnly;
    json["isRootFileSystem"] = volume.isRootFileSystem;
    json["totalBytes"] = volume.totalBytes;
    json["availableBytes"] = volume.availableBytes;
}

void from_json(const nlohmann::json& json, VolumeInfo& volume) {
    // Decoding goes into a fresh value that is moved in only at the end. When a required key is
    // missing, json.at throws and `volume` is left unchanged; an absent or null optional field
    // leaves that field empty.
    VolumeInfo decoded;
    json.at("mountPath").get_to(decoded.mountPath);
    json.at("name").get_to(decoded.name);
    if (auto found = json.find("volumeUUID"); found != json.end() && !found->is_null()) {
        decoded.volumeUUID = found->get<std::string>();
    }
    json.at("fileSystem").get_to(decoded.fileSystem);
    if (auto found = json.find("bsdName"); found != json.end() && !found->is_null()) {
        decoded.kernelName = found->get<std::string>();
    }
    json.at("isInternal").get_to(decoded.isInternal);
    json.at("isLocal").get_to(decoded.isLocal);
    json.at("isReadOnly").get_to(decoded.isReadOnly);
    json.at("isRootFileSystem").get_to(decoded.isRootFileSystem);
    json.at("totalBytes").get_to(decoded.totalBytes);
    json.at("availableBytes").get_to(decoded.availableBytes);
    volume = std::move(decoded);
}

}  // namespace keldwick
