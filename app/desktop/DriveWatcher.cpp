#include "desktop/DriveWatcher.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <set>

#include "foundation/Utf8.h"
#include "model/DriveLog.h"
#include "model/MainThread.h"
#include "platform/MountFacts.h"
#include "platform/Readiness.h"
#include "platform/Sysfs.h"

namespace keldwick {

DriveWatcher::DriveWatcher(Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      wake_(options_.wake),
      relay_(this) {
    wake_.onWake = [this] {
        if (onWake) onWake();
    };
}

DriveWatcher::~DriveWatcher() {
    // The thread only waits and receives, so it ends at once; probes still running end on
    // their own and what they report is dropped.
    if (gatherer_.joinable()) {
        stopping_ = true;
        platform::raiseSignal(signal_.get());
        gatherer_.join();
    }
    mountTableFd_.reset();
}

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

    signal_ = platform::openSignal();
    if (!signal_) {
        qCWarning(keldwickDriveLog).noquote() << "Disks and mounts coming and going are not noticed:"
                                              << std::strerror(errno);
        wake_.start();
        probe({.everyDisk = false, .mountTable = true, .removed = {}});
        return;
    }

    std::string whyNot;
    uevents_ = options_.openUevents ? options_.openUevents(options_.roots, whyNot) : nullptr;
    if (!uevents_) {
        qCWarning(keldwickDriveLog).noquote() << "Disks coming and going are not noticed:"
                                              << QString::fromStdString(whyNot);
    }
    watchingDisks_ = uevents_ != nullptr;

    mountTableFd_ = platform::openRead(options_.roots.mountinfo);
    if (!mountTableFd_) {
        qCWarning(keldwickDriveLog).noquote() << "Mounts and unmounts are not noticed:"
                                              << QString::fromStdString(options_.roots.mountinfo)
                                              << std::strerror(errno);
    }

    wake_.start();
    mountTableAsked_ = false;  // the first reading reads it
    // Without device events a list of disks could never be corrected: report none, as when
    // the disks can't be watched at all. The first read of the mount table is the baseline.
    probe({.everyDisk = watchingDisks_, .mountTable = true, .removed = {}});
    gatherer_ = std::thread([this] { gatherUntilStopped(); });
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

void DriveWatcher::mountTableChanged() {
    mountTableAsked_ = true;
    if (signal_) platform::raiseSignal(signal_.get());
}

void DriveWatcher::gatherUntilStopped() {
    using Clock = std::chrono::steady_clock;
    const auto settle = std::chrono::milliseconds(options_.settleMilliseconds);
    const auto longest = std::max(settle, std::chrono::milliseconds(options_.longestSettleMilliseconds));
    Request pending;
    // When the gathered events are read; never while none are gathered. (A time rather than
    // an optional one: the optimiser can't follow an optional's flag through the loop.)
    constexpr auto never = Clock::time_point::max();
    Clock::time_point due = never;
    auto window = settle;
    bool ueventsOpen = uevents_ != nullptr;
    auto gather = [&](Request request, Clock::duration within) {
        if (request.empty()) return;
        pending.merge(std::move(request));
        const auto at = Clock::now() + within;
        due = std::min(due, at);
    };
    while (!stopping_) {
        pollfd fds[3] = {};
        size_t count = 0;
        fds[count++] = {signal_.get(), POLLIN, 0};
        const size_t mountIndex = count;
        if (mountTableFd_) fds[count++] = {mountTableFd_.get(), POLLPRI, 0};
        // While a reading is due the socket is left alone, so a stream of events wakes this
        // thread once per reading rather than once each.
        const size_t ueventIndex = count;
        if (ueventsOpen && due == never) fds[count++] = {uevents_->descriptor(), POLLIN, 0};
        int timeout = -1;
        if (due != never) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now()).count();
            timeout = static_cast<int>(std::clamp<int64_t>(left, 0, INT32_MAX));
        }
        if (platform::waitReady(fds, count, timeout) < 0) {
            qCWarning(keldwickDriveLog).noquote() << "Disks and mounts coming and going are no longer noticed:"
                                                  << std::strerror(errno);
            return;
        }
        if (stopping_) return;
        if (fds[0].revents) platform::clearSignal(signal_.get());
        const bool tableTold = mountTableFd_ && fds[mountIndex].revents != 0;
        if (mountTableAsked_.exchange(false) || tableTold) {
            gather({.everyDisk = false, .mountTable = true, .removed = {}}, settle);
        }
        if (ueventIndex < count && fds[ueventIndex].revents) {
            gather(receiveUevents(), window);
            if (fds[ueventIndex].revents & (POLLHUP | POLLNVAL)) {
                qCWarning(keldwickDriveLog) << "Disks coming and going are no longer noticed: the event source closed";
                ueventsOpen = false;
            }
        }
        if (due == never || Clock::now() < due) continue;
        // What came since the first event is part of this reading; while events keep
        // coming, the next reading waits longer, and a quiet gathering time ends the stream.
        Request later = ueventsOpen ? receiveUevents() : Request{};
        const bool streaming = !later.empty();
        pending.merge(std::move(later));
        probe(std::exchange(pending, {}));
        due = never;
        if (streaming) {
            window = std::min(window * 2, longest);
            due = Clock::now() + window;
        } else {
            window = settle;
        }
    }
}

DriveWatcher::Request DriveWatcher::receiveUevents() {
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
        return request;
    }
    // Without the table's own notice, a disk's event is the only hint that it was mounted.
    request.mountTable = !mountTableFd_;
    return request;
}

void DriveWatcher::probe(Request request) {
    if (request.empty()) return;
    probes_.run([this, relay = relay_.shared(), roots = options_.roots, request = std::move(request),
                 watching = watchingDisks_, memory = probeMemory_] {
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
    // One look at sysfs, not a resolution of the device's whole path: this runs for every
    // device an event names.
    auto present = [&](const std::string& name) { return platform::Sysfs::exists(roots.sys + "/class/block/" + name); };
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
        if (removed || !present(name)) snapshot.disks[name] = std::nullopt;
        else identify(name);
    }
    for (const auto& name : newlyMounted) {
        if (!snapshot.disks.contains(name) && present(name)) identify(name);
    }
    return snapshot;
}

bool DriveWatcher::ProbeMemory::alreadyKnown(const Snapshot& snapshot) {
    // Mounts of no interest (a container's, a snap's) change the table as much as a drive's.
    bool same = !snapshot.everyDisk && (!snapshot.mountsRead || visibleMounts == snapshot.visibleMounts);
    if (snapshot.mountsRead) visibleMounts = snapshot.visibleMounts;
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
