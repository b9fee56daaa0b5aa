#include "desktop/DriveWatcher.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <set>

#include "foundation/Utf8.h"
#include "model/DriveLog.h"
#include "model/MainThread.h"
#include "platform/MountFacts.h"

namespace keldwick {

DriveWatcher::DriveWatcher(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      wake_(options_.wake),
      relay_(this) {
    settle_.setSingleShot(true);
    settle_.setInterval(options_.settleMilliseconds);
    connect(&settle_, &QTimer::timeout, this, [this] { readGathered(); });
    wake_.onWake = [this] {
        if (onWake) onWake();
    };
}

DriveWatcher::~DriveWatcher() { mountTableFd_.reset(); }

std::optional<DiskVolume> DriveWatcher::diskVolume(const platform::BlockDevices::Identity& identity,
                                                   const std::optional<std::string>& mountPoint) {
    DiskVolume volume;
    if (identity.uuid && !identity.uuid->empty()) volume.uuid = identity.uuid;
    // Labels are the device's raw bytes; shown and compared as text, so never ill-formed.
    if (identity.label && !identity.label->empty()) volume.name = Utf8::replacingInvalid(*identity.label);
    if (!volume.uuid && !volume.name) return std::nullopt;
    volume.mountPath = mountPoint;
    return volume;
}

void DriveWatcher::start() {
    assertMainThread();
    if (started_) return;
    started_ = true;

    std::string whyNot;
    uevents_ = options_.openUevents ? options_.openUevents(options_.roots, whyNot) : nullptr;
    if (uevents_) {
        ueventNotifier_ = new QSocketNotifier(uevents_->descriptor(), QSocketNotifier::Read, this);
        connect(ueventNotifier_, &QSocketNotifier::activated, this, [this] { readUevents(); });
    } else {
        qCWarning(keldwickDriveLog).noquote() << "Disks coming and going are not noticed:"
                                              << QString::fromStdString(whyNot);
    }

    mountTableFd_ = platform::openRead(options_.roots.mountinfo);
    if (mountTableFd_) {
        mountTableNotifier_ = new QSocketNotifier(mountTableFd_.get(), QSocketNotifier::Exception, this);
        connect(mountTableNotifier_, &QSocketNotifier::activated, this, [this] { mountTableChanged(); });
    } else {
        qCWarning(keldwickDriveLog).noquote() << "Mounts and unmounts are not noticed:"
                                              << QString::fromStdString(options_.roots.mountinfo)
                                              << std::strerror(errno);
    }

    wake_.start();
    // Without device events a list of disks could never be corrected: report none, as when
    // the disks can't be watched at all. The first read of the mount table is the baseline.
    probe({.everyDisk = uevents_ != nullptr, .mountTable = true, .removed = {}});
}

void DriveWatcher::Request::merge(Request later) {
    mountTable |= later.mountTable;
    if (everyDisk || later.everyDisk) {
        everyDisk = true;
        removed.clear();
        return;
    }
    // The last event of each disk decides.
    for (auto& [name, gone] : later.removed) removed[name] = gone;
}

void DriveWatcher::gather(Request request) {
    pending_.merge(std::move(request));
    // Not restarted by later events: a stream that never pauses is still read, four times
    // a second at most.
    if (!settle_.isActive()) settle_.start();
}

void DriveWatcher::mountTableChanged() {
    assertMainThread();
    gather({.everyDisk = false, .mountTable = true, .removed = {}});
}

void DriveWatcher::readUevents() {
    assertMainThread();
    if (!receiveUevents()) return;
    // The socket is read again when this reading is taken, not at each event.
    ueventNotifier_->setEnabled(false);
}

bool DriveWatcher::receiveUevents() {
    bool lost = false;
    Request request;
    for (const auto& event : uevents_->receive(lost)) {
        if (event.subsystem != "block" || !platform::BlockDevices::isValidName(event.devName)) continue;
        if (event.action == "add" || event.action == "change" || event.action == "online") {
            request.removed[event.devName] = false;
        } else if (event.action == "remove") {
            request.removed[event.devName] = true;
        } else if (event.action == "move") {
            // A renamed device: its old name is unknown here.
            lost = true;
        }
    }
    if (lost) {
        request.everyDisk = true;
        request.removed.clear();
    } else if (request.removed.empty()) {
        return false;
    }
    // Without the table's own notice, a disk's event is the only hint that it was mounted.
    request.mountTable = !mountTableFd_;
    gather(std::move(request));
    return true;
}

void DriveWatcher::readGathered() {
    assertMainThread();
    // What came since the first event is part of this reading. While events keep coming,
    // the socket is only read as each reading is due; once a gathering time passes
    // without any, the next event is awaited again.
    if (ueventNotifier_ && !ueventNotifier_->isEnabled() && !receiveUevents()) ueventNotifier_->setEnabled(true);
    probe(std::exchange(pending_, {}));
}

void DriveWatcher::probe(Request request) {
    if (request.empty()) return;
    probes_.run([this, relay = relay_.shared(), roots = options_.roots, request = std::move(request),
                 watching = uevents_ != nullptr, memory = probeMemory_] {
        Snapshot snapshot = take(roots, request, watching, *memory);
        if (memory->alreadyKnown(snapshot)) return;
        relay->post([this, snapshot = std::move(snapshot)] { apply(snapshot); });
    });
}

DriveWatcher::Snapshot DriveWatcher::take(const platform::SystemRoots& roots, const Request& request,
                                          bool watchingDisks, ProbeMemory& memory) {
    Snapshot snapshot;
    snapshot.everyDisk = request.everyDisk;
    snapshot.mountsRead = request.mountTable;
    std::set<std::string> newlyMounted;
    if (request.mountTable) {
        auto table = platform::MountTable::read(roots.mountinfo);
        snapshot.visibleMounts = platform::MountFacts::visibleEntries(table);
        // A mount keeps its device while it lasts: only new mounts are looked up in sysfs.
        decltype(memory.mountDevices) now;
        for (const auto& entry : snapshot.visibleMounts) {
            if (entry.root != "/") continue;  // a folder of a volume, not the volume
            auto known = memory.mountDevices.find(entry.mountId);
            auto name = known != memory.mountDevices.end() && known->second.first == entry
                            ? known->second.second
                            : platform::BlockDevices::nameForMount(entry, roots);
            now.emplace(entry.mountId, std::pair(entry, name));
            if (name) snapshot.mountPoints.emplace(*name, entry.mountPoint);
        }
        memory.mountDevices = std::move(now);
        std::set<std::string> mounted;
        for (const auto& [name, point] : snapshot.mountPoints) {
            mounted.insert(name);
            if (watchingDisks && !memory.mounted.contains(name)) newlyMounted.insert(name);
        }
        memory.mounted = std::move(mounted);
    }
    // A disk that isn't mounted is not opened: devices come and go by the dozen (loop devices
    // of snaps and containers), and what udev knows of them is enough until they are.
    auto identify = [&](const std::string& name) {
        snapshot.disks[name] = platform::BlockDevices::identify(name, roots, memory.mounted.contains(name));
    };
    if (request.everyDisk) {
        const std::string folder = roots.sys + "/class/block";
        std::vector<std::string> names;
        try {
            names = platform::readNames(platform::openDirectory(AT_FDCWD, folder), folder);
        } catch (const std::exception&) {
            // No block devices to be seen: none are identified.
        }
        for (const std::string& name : names) {
            if (platform::BlockDevices::isValidName(name)) identify(name);
        }
        return snapshot;
    }
    for (const auto& [name, removed] : request.removed) {
        // The kernel announces a removal before the device leaves sysfs: the event decides.
        if (removed || !platform::BlockDevices::deviceFolder(name, roots)) snapshot.disks[name] = std::nullopt;
        else identify(name);
    }
    for (const auto& name : newlyMounted) {
        if (!snapshot.disks.contains(name) && platform::BlockDevices::deviceFolder(name, roots)) identify(name);
    }
    return snapshot;
}

bool DriveWatcher::ProbeMemory::alreadyKnown(const Snapshot& snapshot) {
    bool same = !snapshot.mountsRead && !snapshot.everyDisk;
    if (snapshot.everyDisk) identities.clear();
    for (const auto& [name, identity] : snapshot.disks) {
        auto known = identities.find(name);
        if (identity) {
            same = same && known != identities.end() && known->second == *identity;
            identities[name] = *identity;
        } else {
            same = same && known == identities.end();
            if (known != identities.end()) identities.erase(known);
        }
    }
    return same;
}

void DriveWatcher::apply(const Snapshot& snapshot) {
    assertMainThread();
    bool first = std::exchange(firstSnapshot_, false);
    bool mountsChanged = snapshot.mountsRead && snapshot.visibleMounts != visibleMounts_;
    if (snapshot.mountsRead) visibleMounts_ = snapshot.visibleMounts;

    std::set<std::string> names;
    for (const auto& [name, identity] : snapshot.disks) {
        names.insert(name);
        if (identity) identities_[name] = *identity;
        else identities_.erase(name);
    }
    if (snapshot.everyDisk) {
        std::erase_if(identities_, [&](const auto& known) { return !snapshot.disks.contains(known.first); });
        for (const auto& [name, volume] : reported_) names.insert(name);
        for (const auto& [name, identity] : identities_) names.insert(name);
    }
    // Disks whose mount point came, went or moved.
    if (snapshot.mountsRead) {
        for (const auto& [name, point] : mountPoints_) {
            auto now = snapshot.mountPoints.find(name);
            if (now == snapshot.mountPoints.end() || now->second != point) names.insert(name);
        }
        for (const auto& [name, point] : snapshot.mountPoints) {
            if (!mountPoints_.contains(name)) names.insert(name);
        }
        mountPoints_ = snapshot.mountPoints;
    }

    bool renamed = false;
    for (const auto& name : names) {
        auto identity = identities_.find(name);
        auto previous = reported_.find(name);
        if (identity == identities_.end()) {
            if (previous == reported_.end()) continue;
            reported_.erase(previous);
            if (onDiskChanged) onDiskChanged(name, std::nullopt);
            continue;
        }
        auto point = mountPoints_.find(name);
        auto volume = diskVolume(identity->second, point == mountPoints_.end() ? std::nullopt
                                                                              : std::optional(point->second));
        if (previous != reported_.end()) {
            if (previous->second == volume) continue;
            // A mounted volume given a new name counts as a volume change, like a mount.
            renamed |= previous->second && volume && volume->mountPath && previous->second->name != volume->name;
        }
        reported_[name] = volume;
        if (onDiskChanged) onDiskChanged(name, volume);
    }
    if (!first && (mountsChanged || renamed) && onVolumesChanged) onVolumesChanged();
}

}  // namespace keldwick
