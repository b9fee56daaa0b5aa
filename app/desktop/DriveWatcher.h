#pragma once
// Tells the model about drives: every disk that appears, changes or goes away (with the
// volume on it, if any), volumes mounted, unmounted or given a new name, and the computer
// waking from sleep. It only reports; the model decides what follows.
//
// Disks come from the kernel's uevents (subsystem "block") after one pass over the disks
// already present; mounts from /proc/self/mountinfo, which polls "exceptional" on every
// change of the mount table. Both are waited for on a thread of the watcher's own, and
// what a disk holds (file-system UUID and label) is read on a worker thread, because
// probing a device can wait for it to spin up; every callback is made on the main thread,
// in the order the events came, and only when a reading changed what was reported.
//
// Desktops, containers and snaps attach and detach devices many times a second, so events
// are gathered and read together: only the disks the events name, the mount table only
// when it said it changed, and the device behind a mount only for mounts that are new.
// None of it wakes the main thread unless something it was told changed.

#include <QObject>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "desktop/UeventSource.h"
#include "desktop/WakeWatch.h"
#include "drives/DiskList.h"
#include "model/BackgroundExecutor.h"
#include "model/MainThreadRelay.h"
#include "model/ModelPorts.h"
#include "platform/BlockDevices.h"
#include "platform/FileIO.h"
#include "platform/MountTable.h"
#include "platform/SystemRoots.h"

namespace keldwick {

class DriveWatcher : public QObject, public DriveEvents {
    Q_OBJECT

public:
    struct Options {
        platform::SystemRoots roots = platform::SystemRoots::system();
        // Opens the source of device events; by default the netlink socket. Nothing, with a
        // reason, when there is none.
        std::function<std::unique_ptr<UeventSource>(const platform::SystemRoots&, std::string& whyNot)> openUevents = openNetlinkUevents;
        WakeWatch::Options wake;
        // Device and mount events come in bursts (a desktop mounting a drive, containers
        // starting, loop devices attached and detached): those that come within this long
        // of the first are read together, so there are at most 1000 / this readings a second.
        int settleMilliseconds = 250;
        // While device events keep coming, each gathering time is twice the one before, up
        // to this long; a change of the mount table is still read within settleMilliseconds.
        int longestSettleMilliseconds = 1000;
    };

    explicit DriveWatcher(Options options, QObject* parent = nullptr);
    ~DriveWatcher() override;

    // The callbacks (onVolumesChanged, onWake, onDiskChanged) are set by the model before
    // start; one that is not set is skipped. A disk that went away is reported without a
    // volume, keyed by the kernel's name for the disk ("sdb1").

    // Opens the sources and reports every disk already present (none when device events
    // can't be had). Later calls do nothing.
    void start() override;

    // The volume of a disk from what its file system says and where it is mounted: nothing
    // when it has neither UUID nor label (a whole disk holding a partition table). Any
    // non-empty UUID counts (FAT's "ABCD-1234" as much as ext4's), the same text that
    // VolumeInfo gives the volume.
    static std::optional<DiskVolume> diskVolume(const platform::BlockDevices::Identity& identity,
                                                const std::optional<std::string>& mountPoint);

    // The mount table changed: it is read again with the next reading. Noticed by the
    // watcher itself on the real table; tests call it after rewriting a recorded table.
    // Any thread, once started.
    void mountTableChanged();

private:
    struct Request {
        bool everyDisk = false;
        bool mountTable = false;              // the mount table is read too
        std::map<std::string, bool> removed;  // kernel name -> its last event was "remove"
        bool empty() const { return !everyDisk && !mountTable && removed.empty(); }
        void merge(Request later);
    };
    struct Snapshot {
        bool everyDisk = false;
        bool mountsRead = false;  // else the mounts are as the last reading left them
        std::map<std::string, std::optional<platform::BlockDevices::Identity>> disks;  // none: gone
        std::vector<platform::MountEntry> visibleMounts;
        std::map<std::string, std::string> mountPoints;  // kernel name -> first mount point
    };
    // What the probes read last, known only to them (they run one at a time): the block
    // device behind each mount of the last table read, by mount id, and each disk's
    // identity as the main thread was told it, so a reading that changes nothing isn't
    // passed on.
    struct ProbeMemory {
        std::map<int64_t, std::pair<platform::MountEntry, std::optional<std::string>>> mountDevices;
        std::map<std::string, platform::BlockDevices::Identity> identities;
        std::set<std::string> mounted;  // kernel names with a mount point
        std::optional<std::vector<platform::MountEntry>> visibleMounts;  // as the main thread was told
        // Whether `snapshot` tells nothing new; else it is remembered.
        bool alreadyKnown(const Snapshot& snapshot);
    };

    // The watcher's own thread: waits for device events and mount-table changes, gathers
    // them and hands each reading to the probes, until the watcher goes.
    void gatherUntilStopped();
    // The waiting events of disks, as a reading would take them; empty when none concern a disk.
    Request receiveUevents();
    void probe(Request request);
    // Devices that are mounted, or were just mounted, are identified by what they hold; the
    // others from udev's record only, without opening them. Mounts are tied to their disks
    // only while `watchingDisks`.
    static Snapshot take(const platform::SystemRoots& roots, const Request& request, bool watchingDisks,
                         ProbeMemory& memory);
    void apply(const Snapshot& snapshot);

    Options options_;
    // Used by the gathering thread only, once it runs.
    std::unique_ptr<UeventSource> uevents_;
    platform::Fd mountTableFd_;
    // Raised to end the gathering thread's wait: to stop, or to read the mount table.
    platform::Fd signal_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> mountTableAsked_{false};
    std::thread gatherer_;
    std::shared_ptr<ProbeMemory> probeMemory_ = std::make_shared<ProbeMemory>();
    WakeWatch wake_;
    bool started_ = false;
    bool watchingDisks_ = false;  // device events can be had; set before the thread starts
    bool firstSnapshot_ = true;

    std::map<std::string, platform::BlockDevices::Identity> identities_;
    std::map<std::string, std::optional<DiskVolume>> reported_;
    std::vector<platform::MountEntry> visibleMounts_;
    std::map<std::string, std::string> mountPoints_;

    // Hands each probe's snapshot back, in the order the probes end.
    OwnedRelay relay_;
    // One at a time, so probes finish in the order they were asked for; a probe still
    // running when the watcher goes ends on its own, and what it reports is dropped.
    SerialWork probes_{ThreadPoolExecutor::shared(), WorkPriority::waiting};
};

}  // namespace keldwick
