/*
 * Checks how device-event datagrams are parsed and filtered, how a DriveWatcher turns a fake sysfs
 * tree, udev records, a mount table and recorded events into per-disk reports, and how WakeWatch
 * notices a sleep from logind or from a suspended-time clock. The test pushes datagrams into
 * RecordedUevents::Shared, and the watcher's source drains them through a pipe. FixtureWatch
 * builds the fixture, rewrites udev records and the mount table, and collects onDiskChanged
 * reports, which settle hands back. ClockedWatch drives WakeWatch with a suspended-seconds value
 * and an eventfd that the test writes to. The last test mounts a real loop image and skips itself
 * where mounting, e2label or netlink is unavailable.
 */
#include "desktop/DriveWatcher.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QTest>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <mutex>

#include "desktop/PrivateBus.h"
#include "platform/UeventSocket.h"
#include "support/RealMounts.h"
#include "support/SysfsFixture.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

using Identity = platform::BlockDevices::Identity;

// A kernel datagram as the netlink socket delivers it.
std::string kernelEvent(const std::string& action, const std::string& name, const std::string& subsystem = "block") {
    // The first line is "action@devpath" and each KEY=value entry follows a NUL separator, with a
    // final NUL ending the last entry. For ("change", "loop3") the text starts
    // "change@/devices/virtual/block/loop3\0ACTION=change\0".
    std::string text = action + "@/devices/virtual/block/" + name;
    for (std::string entry : {"ACTION=" + action, "DEVPATH=/devices/virtual/block/" + name, "SUBSYSTEM=" + subsystem,
                              "DEVNAME=" + name, std::string("DEVTYPE=partition"), std::string("SEQNUM=4711")}) {
        text.push_back('\0');
        text += entry;
    }
    text.push_back('\0');
    return text;
}

// udevd's form: its header, then the properties.
std::string udevEvent(const std::string& action, const std::string& node, uint32_t magic = 0xfeedcafe) {
    // Each property ends with its own NUL. The total size, NULs included, goes into the header's
    // length field.
    std::string properties;
    for (std::string entry : {"ACTION=" + action, std::string("SUBSYSTEM=block"), "DEVNAME=" + node,
                              std::string("ID_FS_UUID=ABCD-1234")}) {
        properties += entry;
        properties.push_back('\0');
    }
    // The header is 40 bytes: 8 bytes of "libudev\0", then four 32-bit words from offset 8. These
    // are the magic in network order, two offsets of 40 and the properties' length at offset 20.
    // Only the magic is byte-swapped, and the properties start right after the header.
    std::string header(40, '\0');
    header.replace(0, 8, std::string("libudev\0", 8));
    uint32_t fields[4] = {htonl(magic), 40, 40, static_cast<uint32_t>(properties.size())};
    std::memcpy(header.data() + 8, fields, sizeof fields);
    return header + properties;
}

TEST(UeventTest, ParsesBothNetlinkGroupsAndRejectsTheRest) {
    struct Case {
        const char* what;
        std::string datagram;
        std::optional<std::tuple<std::string, std::string, std::string>> expected;  // action, subsystem, name
    };
    // Cut to 60 bytes here and to 30 where it is used, so the datagram ends inside the 40-byte
    // header.
    std::string truncatedUdev = udevEvent("add", "/dev/sdb1");
    truncatedUdev.resize(60);
    std::string lyingUdev = udevEvent("add", "/dev/sdb1");
    // Overwrites the length word at offset 20, so the header claims 4096 property bytes that the
    // datagram doesn't hold.
    uint32_t tooLong = 4096;
    std::memcpy(lyingUdev.data() + 20, &tooLong, sizeof tooLong);
    // The udev case expects "sdb1" from DEVNAME "/dev/sdb1", but the kernel form's name comes back
    // as given. "no action line" has ACTION= but lacks the leading "action@devpath" line, and it
    // is rejected.
    const Case cases[] = {
        {"kernel", kernelEvent("change", "loop3"), std::tuple("change", "block", "loop3")},
        {"udev names the node", udevEvent("remove", "/dev/sdb1"), std::tuple("remove", "block", "sdb1")},
        {"other subsystem", kernelEvent("add", "1-1", "usb"), std::tuple("add", "usb", "1-1")},
        {"udev with a foreign magic", udevEvent("add", "/dev/sdb1", 0xdeadbeef), std::nullopt},
        {"udev properties past the end", lyingUdev, std::nullopt},
        {"udev cut short", truncatedUdev.substr(0, 30), std::nullopt},
        {"no action line", std::string("ACTION=add\0SUBSYSTEM=block\0", 27), std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& test : cases) {
        auto event = Uevent::parse(test.datagram);
        // ASSERT rather than EXPECT, so a case that parses when it shouldn't stops before the
        // empty expected value is dereferenced.
        ASSERT_EQ(event.has_value(), test.expected.has_value()) << test.what;
        if (!event) continue;
        EXPECT_EQ(std::tuple(event->action, event->subsystem, event->devName), *test.expected) << test.what;
    }
}

// udevd's announcements of other subsystems are dropped by the kernel before they reach the
// socket, by the hash udevd puts in its header; the kernel's own all pass.
TEST(UeventTest, TheKernelDropsUdevAnnouncementsOfOtherSubsystems) {
    // A non-blocking datagram socket pair stands in for the event socket. The reader gets the
    // subsystem filter, and each case checks whether a datagram the writer sends arrives.
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair), 0);
    platform::Fd reader(pair[0]), writer(pair[1]);
    ASSERT_TRUE(platform::keepOnlySubsystem(reader.get(), "block")) << std::strerror(errno);
    // Writes the value in network order at offset 24, the word after the four header words set by
    // udevEvent.
    auto hashed = [](std::string datagram, uint32_t hash) {
        const uint32_t field = htonl(hash);
        std::memcpy(datagram.data() + 24, &field, sizeof field);
        return datagram;
    };
    struct Case {
        const char* what;
        std::string datagram;
        bool passes;
    };
    // Only a udevd header with the usual magic and a non-block hash is held back. The foreign
    // magic passes even with that same hash, and the kernel's form has no such header at all.
    const Case cases[] = {
        {"udevd's, of a block device (the hash libudev's own filter holds)", hashed(udevEvent("add", "/dev/sdb1"), 0xf0031db7),
         true},
        {"udevd's, of another subsystem", hashed(udevEvent("add", "/dev/input3"), 0x2b1f6d4e), false},
        {"udevd's with another magic", hashed(udevEvent("add", "/dev/sdb1", 0xdeadbeef), 0x2b1f6d4e), true},
        {"the kernel's", kernelEvent("add", "1-1", "usb"), true},
    };
    for (const auto& test : cases) {
        ASSERT_EQ(::send(writer.get(), test.datagram.data(), test.datagram.size(), 0),
                  static_cast<ssize_t>(test.datagram.size()));
        // A dropped datagram leaves nothing to read, so the non-blocking recv returns -1 at once
        // and ">= 0" means it passed. 512 bytes holds every datagram built here.
        char buffer[512];
        EXPECT_EQ(::recv(reader.get(), buffer, sizeof buffer, MSG_DONTWAIT) >= 0, test.passes) << test.what;
    }
}

// The identity's fields are file-system type, UUID and label, in that order. The type is not
// carried into DiskVolume.
TEST(DriveWatcherTest, DiskVolumeFromWhatTheFileSystemSays) {
    struct Case {
        const char* what;
        Identity identity;
        std::optional<std::string> mountPoint;
        std::optional<DiskVolume> expected;
    };
    // Nothing usable gives no volume, even when mounted. In the last case the type is set, but the
    // UUID and label are empty and count as absent, so "/mnt" is not reported.
    const Case cases[] = {
        {"uuid and label, not mounted yet", {"ext4", "0f3c9a1e-5b7d-4c2a-9e1f-2b3c4d5e6f70", "Backup"}, std::nullopt,
         DiskVolume{"0f3c9a1e-5b7d-4c2a-9e1f-2b3c4d5e6f70", "Backup", std::nullopt}},
        {"mounted", {"ext4", "0f3c9a1e-5b7d-4c2a-9e1f-2b3c4d5e6f70", "Backup"}, "/media/me/Backup",
         DiskVolume{"0f3c9a1e-5b7d-4c2a-9e1f-2b3c4d5e6f70", "Backup", "/media/me/Backup"}},
        {"a FAT serial is a UUID too", {"vfat", "ABCD-1234", std::nullopt}, std::nullopt,
         DiskVolume{"ABCD-1234", std::nullopt, std::nullopt}},
        {"label only", {"exfat", std::nullopt, "Travel"}, std::nullopt, DiskVolume{std::nullopt, "Travel", std::nullopt}},
        {"a label in a DOS code page", {"vfat", std::nullopt, std::string("Caf\xe9")}, std::nullopt,
         DiskVolume{std::nullopt, "Caf\xef\xbf\xbd", std::nullopt}},
        {"whole disk with a partition table", {std::nullopt, std::nullopt, std::nullopt}, std::nullopt, std::nullopt},
        {"empty texts count as none", {"ext4", "", ""}, "/mnt", std::nullopt},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(DriveWatcher::diskVolume(test.identity, test.mountPoint), test.expected) << test.what;
    }
}

// Recorded datagrams, handed over through a pipe so the watcher's thread wakes as it would
// for the netlink socket.
class RecordedUevents : public UeventSource {
public:
    // The test thread (push) and the watcher's reading thread (receive) share this state, so every
    // access takes lock. Each push writes one byte to the pipe, which makes descriptor() readable
    // and wakes the watcher.
    struct Shared {
        int pipe[2] = {-1, -1};
        std::mutex lock;
        std::vector<std::string> waiting;
        bool lost = false;
        // dropped marks the batch as having lost events. The flag stays set until the next receive
        // reports it.
        void push(const std::string& datagram, bool dropped = false) {
            std::lock_guard hold(lock);
            waiting.push_back(datagram);
            lost |= dropped;
            EXPECT_EQ(::write(pipe[1], "x", 1), 1);
        }
    };
    explicit RecordedUevents(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    int descriptor() const override { return shared_->pipe[0]; }
    std::vector<Uevent> receive(bool& lost) override {
        // Reads until a read comes back shorter than the buffer, including -1 on the empty
        // non-blocking pipe. Several pushes' bytes are consumed by one wake.
        char drain[64];
        while (::read(shared_->pipe[0], drain, sizeof drain) == sizeof drain) {
        }
        std::vector<Uevent> events;
        std::lock_guard hold(shared_->lock);
        // Takes the whole queue under the lock, leaving it empty. Datagrams that don't parse give
        // no event and are dropped silently.
        for (const auto& datagram : std::exchange(shared_->waiting, {})) {
            if (auto event = Uevent::parse(datagram)) events.push_back(*event);
        }
        // Reported once, then cleared, so a single dropped push causes a single report of loss.
        lost = std::exchange(shared_->lost, false);
        return events;
    }

private:
    std::shared_ptr<Shared> shared_;
};

// Pairs a disk name with what onDiskChanged gave. The defaulted == lets report vectors be compared
// whole, and operator<< makes gtest failures readable, with "-" for a missing UUID or name.
struct Report {
    std::string name;
    std::optional<DiskVolume> volume;
    bool operator==(const Report&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Report& report) {
    out << report.name << " -> ";
    if (!report.volume) return out << "no volume";
    return out << report.volume->uuid.value_or("-") << " " << report.volume->name.value_or("-") << " "
               << report.volume->mountPath.value_or("(not mounted)");
}

class FixtureWatch : public ::testing::Test {
protected:
    // fixture is declared after temp, so temp.path() exists when it is used. shared is built by
    // its member initializer before the body calls pipe2 on it.
    FixtureWatch() : fixture(temp.path()) {
        ::pipe2(shared->pipe, O_CLOEXEC | O_NONBLOCK);
        // sdb1 gets number 8:17, which is why its udev record is the file "b8:17".
        std::string disk = fixture.usbDisk("sdb", "8:16", "5000");
        fixture.partition(disk, "sdb1", "8:17");
        // The expected name "Travel Drive" shows that the escaped ID_FS_LABEL_ENC is what is read,
        // not ID_FS_LABEL's "Travel_Drive".
        label("Travel\\x20Drive");
        mountTable("");
        options.roots = fixture.roots();
        // Captures shared by value, so every source the watcher opens sees the same queue the test
        // pushes into.
        options.openUevents = [shared = shared](const platform::SystemRoots&, std::string&) {
            return std::make_unique<RecordedUevents>(shared);
        };
        options.wake.useSystemBus = false;
        options.settleMilliseconds = 20;
        makeWatcher();
    }
    // The watcher reads options when it is built. Tests that change options call this again before
    // start(), and the callbacks feed reports and volumeChanges.
    void makeWatcher() {
        watcher = std::make_unique<DriveWatcher>(options);
        watcher->onDiskChanged = [this](const std::string& name, const std::optional<DiskVolume>& volume) {
            reports.push_back({name, volume});
        };
        watcher->onVolumesChanged = [this] { ++volumeChanges; };
    }
    ~FixtureWatch() override {
        // The watcher goes first, so it is gone before the pipe its source reads from is closed.
        watcher.reset();
        ::close(shared->pipe[0]);
        ::close(shared->pipe[1]);
    }

    // Whole at once, as udevd writes its records: a reading at the same moment sees the old
    // record or the new one.
    void label(const std::string& encoded) {
        // Written to a side file and then renamed over the record, so the record is replaced in
        // one step.
        test::writeFile(temp / "udev/b8:17.new", "E:ID_FS_TYPE=exfat\nE:ID_FS_UUID=ABCD-1234\nE:ID_FS_LABEL=Travel_Drive\n"
                                                 "E:ID_FS_LABEL_ENC=" + encoded + "\n");
        std::filesystem::rename(temp / "udev/b8:17.new", temp / "udev/b8:17");
    }
    void mountTable(const std::string& extra) {
        // The base table holds only the root file system, on 8:2. extra adds lines after it.
        test::writeFile(fixture.roots().mountinfo, "22 1 8:2 / / rw,relatime - ext4 /dev/sda2 rw\n" + extra);
    }
    // Waits until `count` reports have come, then a little longer for any that shouldn't.
    std::vector<Report> settle(size_t count) {
        // Waits up to 2 s for the expected count, then 60 ms more, so surplus reports make the
        // comparison fail. The exchange empties reports for the next step.
        EXPECT_TRUE(QTest::qWaitFor([&] { return reports.size() >= count; }, 2000));
        QTest::qWait(60);
        return std::exchange(reports, {});
    }

    test::TempDir temp;
    test::SysfsFixture fixture;
    std::shared_ptr<RecordedUevents::Shared> shared = std::make_shared<RecordedUevents::Shared>();
    DriveWatcher::Options options;
    std::unique_ptr<DriveWatcher> watcher;
    std::vector<Report> reports;
    int volumeChanges = 0;
};

// The \040 in the mount point is mountinfo's escape for a space, and the tests expect the mount
// path "/media/me/Travel Drive". 8:17 ties the line to sdb1.
const std::string kMounted = "60 22 8:17 / /media/me/Travel\\040Drive rw,nosuid - exfat /dev/sdb1 rw\n";

TEST_F(FixtureWatch, ReportsEachDiskAtStartThenOnlyWhatChanges) {
    watcher->start();
    // The second start adds no reports: settle(2) still sees one for each device.
    watcher->start();
    EXPECT_EQ(settle(2), (std::vector<Report>{{"sdb", std::nullopt},
                                              {"sdb1", DiskVolume{"ABCD-1234", "Travel Drive", std::nullopt}}}));
    EXPECT_EQ(volumeChanges, 0) << "volumes already mounted at start are not news";

    mountTable(kMounted);
    watcher->mountTableChanged();
    // Two calls before the settle time has passed give one report and one volume change, not two.
    watcher->mountTableChanged();
    EXPECT_EQ(settle(1), (std::vector<Report>{{"sdb1", DiskVolume{"ABCD-1234", "Travel Drive", "/media/me/Travel Drive"}}}));
    EXPECT_EQ(volumeChanges, 1) << "a burst of table changes is read once";

    // A "change" that changes nothing is not passed on; events of other subsystems are ignored.
    shared->push(kernelEvent("change", "sdb1"));
    // Not a block event, so it is ignored whatever it names.
    shared->push(kernelEvent("add", "1-2", "usb"));
    EXPECT_EQ(settle(0), std::vector<Report>{});

    // Relabelling a mounted volume counts as a volume change, so volumeChanges goes from 1 to 2.
    // The mount path is kept from the earlier reading of the table.
    label("Photos");
    shared->push(kernelEvent("change", "sdb1"));
    EXPECT_EQ(settle(1), (std::vector<Report>{{"sdb1", DiskVolume{"ABCD-1234", "Photos", "/media/me/Travel Drive"}}}));
    EXPECT_EQ(volumeChanges, 2) << "a mounted volume given a new name";

    mountTable("");
    watcher->mountTableChanged();
    EXPECT_EQ(settle(1), (std::vector<Report>{{"sdb1", DiskVolume{"ABCD-1234", "Photos", std::nullopt}}}));
    EXPECT_EQ(volumeChanges, 3);

    // The removal is believed even while the device still shows in sysfs.
    shared->push(kernelEvent("remove", "sdb1"));
    // Both removals are reported, sdb before sdb1. volumeChanges stays 3 because sdb1 was already
    // unmounted.
    shared->push(kernelEvent("remove", "sdb"));
    EXPECT_EQ(settle(2), (std::vector<Report>{{"sdb", std::nullopt}, {"sdb1", std::nullopt}}));
    EXPECT_EQ(volumeChanges, 3);
}

TEST_F(FixtureWatch, LostEventsLookAtEveryDiskAgain) {
    watcher->start();
    settle(2);
    // Behind the watcher's back, sdb1 leaves sysfs and sdc with sdc1 appear. No event tells of
    // either change.
    std::filesystem::remove(temp / "sys/class/block/sdb1");
    std::string disk = fixture.usbDisk("sdc", "8:32", "5000");
    fixture.partition(disk, "sdc1", "8:33");
    test::writeFile(temp / "udev/b8:33", "E:ID_FS_TYPE=ext4\nE:ID_FS_UUID=0f3c9a1e\n");
    // The event names an unrelated device. Only the dropped flag makes the watcher look at every
    // disk again, which yields sdb1 gone and the two new devices, while unchanged sdb isn't
    // reported.
    shared->push(kernelEvent("change", "unrelated"), /*dropped=*/true);
    EXPECT_EQ(settle(3), (std::vector<Report>{{"sdb1", std::nullopt},
                                              {"sdc", std::nullopt},
                                              {"sdc1", DiskVolume{"0f3c9a1e", std::nullopt, std::nullopt}}}));
}

// A burst of events is read once, the last event of each disk deciding; a device's event
// doesn't read the mount table, which says itself when it changed.
TEST_F(FixtureWatch, ABurstOfEventsIsReadOnce) {
    // makeWatcher must follow, because the watcher copies options when built.
    options.settleMilliseconds = 500;  // longer than the burst takes to send
    makeWatcher();
    watcher->start();
    settle(2);
    // The mount line for sdb1 is written without mountTableChanged. The "add" case's report then
    // has no mount path, which shows a device event doesn't read the table.
    mountTable(kMounted);  // unannounced
    struct Case {
        const char* what;
        std::string last;
        std::vector<Report> expected;
    };
    const Case cases[] = {
        {"ends with a removal", "remove", {{"sdb1", std::nullopt}}},
        {"ends with the disk back", "add", {{"sdb1", DiskVolume{"ABCD-1234", "Travel Drive", std::nullopt}}}},
    };
    for (const auto& test : cases) {
        for (int i = 0; i < 100; ++i) {
            // For i from 0 to 98 an even i sends "remove" and an odd one "add". The 100th event is
            // test.last, so the one report must match it.
            shared->push(kernelEvent(i == 99 ? test.last : i % 2 ? "add" : "remove", "sdb1"));
            // Lets each push be received on its own rather than many in one receive.
            QCoreApplication::processEvents();  // each event received on its own
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !reports.empty(); }, 3000)) << test.what;
        // Waits past one more settle period, so a second report from the same burst would show up.
        QTest::qWait(options.settleMilliseconds + 100);  // room for a second reading that shouldn't come
        EXPECT_EQ(std::exchange(reports, {}), test.expected) << test.what;
    }
    EXPECT_EQ(volumeChanges, 0);
}

// Counts the hand-overs that reach an object on the main thread.
struct HandOvers : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        count += event->type() == QEvent::MetaCall;
        return false;
    }
};

// Events that change nothing the watcher reported are dealt with away from the main thread:
// not one hand-over reaches it, however many come.
TEST_F(FixtureWatch, EventsThatChangeNothingNeverReachTheMainThread) {
    // A loop device with no medium attached. Together with sdb and sdb1 it makes the three reports
    // at start.
    fixture.loopDevice("loop7", "7:7", /*attached=*/false);
    mountTable(kMounted);
    watcher->start();
    settle(3);
    HandOvers handOvers;
    // Counts from here on only, after the start-up reports have been delivered.
    watcher->installEventFilter(&handOvers);
    struct Case {
        const char* what;
        std::function<void()> send;
    };
    const Case cases[] = {
        {"a loop device without a medium", [&] { shared->push(kernelEvent("change", "loop7")); }},
        {"a disk whose file system is as it was", [&] { shared->push(kernelEvent("change", "sdb1")); }},
        {"another subsystem", [&] { shared->push(kernelEvent("add", "1-2", "usb")); }},
        {"the mount table told of a change that left it the same", [&] { watcher->mountTableChanged(); }},
    };
    for (const auto& test : cases) {
        // A hundred events of a kind that changes nothing. They must not reach the main thread at
        // all.
        for (int i = 0; i < 100; ++i) test.send();
        // A change that matters afterwards is the one hand-over.
        label(test.what);
        shared->push(kernelEvent("change", "sdb1"));
        EXPECT_EQ(settle(1), (std::vector<Report>{{"sdb1", DiskVolume{"ABCD-1234", test.what, "/media/me/Travel Drive"}}}))
            << test.what;
        EXPECT_EQ(std::exchange(handOvers.count, 0), 1) << test.what;
    }
}

// A disk udev has no record of is not opened while nobody mounts it (such devices come and
// go by the dozen); once it is mounted, what it holds is read.
TEST_F(FixtureWatch, ADiskUnknownToUdevIsOpenedOnceMounted) {
    // sdc1, numbered 8:33, gets no udev record, so only the file system itself can say what it
    // holds. The "node" is a plain 40 MB file formatted in place.
    fixture.partition(fixture.usbDisk("sdc", "8:32", "5000"), "sdc1", "8:33");
    const std::string node = fixture.roots().dev + "/sdc1";
    if (!test::run("command -v mkfs.vfat") ||
        !test::run("truncate -s 40M '" + node + "' && mkfs.vfat -F 32 -n KELSTICK -i 22B2160F '" + node + "' >/dev/null")) {
        GTEST_SKIP() << "mkfs.vfat is not installed";
    }
    watcher->start();
    // sdb, sdb1, sdc and sdc1 each get a report. sdc1's report has no volume, because nothing
    // mounted it.
    auto atStart = settle(4);
    EXPECT_NE(std::find(atStart.begin(), atStart.end(), Report{"sdc1", std::nullopt}), atStart.end());
    mountTable("61 22 8:33 / /media/me/KELSTICK rw - vfat /dev/sdc1 rw\n");
    watcher->mountTableChanged();
    // The volume serial given as 22B2160F comes back split into halves as "22B2-160F", with the
    // label read from the file system too.
    EXPECT_EQ(settle(1), (std::vector<Report>{{"sdc1", DiskVolume{"22B2-160F", "KELSTICK", "/media/me/KELSTICK"}}}));
}

TEST_F(FixtureWatch, WithoutDeviceEventsNoDisksButStillMounts) {
    // The source can't be opened and says why. The watcher then reports no disks, but
    // mountTableChanged still raises onVolumesChanged.
    options.openUevents = [](const platform::SystemRoots&, std::string& whyNot) -> std::unique_ptr<UeventSource> {
        whyNot = "no netlink here";
        return nullptr;
    };
    makeWatcher();
    watcher->start();
    EXPECT_EQ(settle(0), std::vector<Report>{});
    mountTable(kMounted);
    watcher->mountTableChanged();
    EXPECT_TRUE(QTest::qWaitFor([&] { return volumeChanges == 1; }, 2000));
    EXPECT_EQ(settle(0), std::vector<Report>{});
}

// A wake watch on a clock the test sets, counting the wakes it reports. The clock's jumps
// come from an eventfd the test writes to; without one, the watch ticks.
struct ClockedWatch {
    // The lambdas capture this, so the object must stay where it is built. The fields they read
    // already have their default values before watch->start() runs in the body.
    explicit ClockedWatch(std::optional<QDBusConnection> bus, bool jumpsTold = true, int pauseMilliseconds = 5) {
        WakeWatch::Options options;
        options.useSystemBus = bus.has_value();
        options.bus = bus;
        options.suspendedSeconds = [this] {
            ++looks;
            return suspended;
        };
        options.tickMilliseconds = 5;
        options.jumpPauseMilliseconds = pauseMilliseconds;
        // Without jumpsTold the opener fails with ENODEV and the watch falls back to its 5 ms
        // tick. Otherwise jumps keeps the eventfd's number for jump().
        options.openClockJumps = [this, jumpsTold] {
            if (!jumpsTold) {
                errno = ENODEV;
                return platform::Fd();
            }
            platform::Fd fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
            jumps = fd.get();
            return fd;
        };
        // The descriptor is ignored. rearmFails makes re-arming after a jump fail.
        options.awaitNextClockJump = [this](int) { return !rearmFails; };
        watch = std::make_unique<WakeWatch>(options);
        watch->onWake = [this] { ++wakes; };
        watch->start();
    }
    void jump() const {
        // Writing a count of 1 makes the eventfd readable, which the watch takes as a clock jump.
        const uint64_t one = 1;
        ASSERT_EQ(::write(jumps, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    double suspended = 100;
    int wakes = 0;
    int looks = 0;
    int jumps = -1;
    bool rearmFails = false;
    std::unique_ptr<WakeWatch> watch;
};

TEST(WakeWatchTest, ClocksDrawingApartMeanTheMachineSlept) {
    struct Step {
        double suspended;
        bool jump;
        int wakes;
    };
    for (bool jumpsTold : {true, false}) {
        SCOPED_TRACE(jumpsTold ? "looked at when the clock jumps" : "looked at each tick");
        ClockedWatch clocked(std::nullopt, jumpsTold);
        // Small growth (clock adjustments) is no sleep; each real gap counts once. Where
        // jumps are told, nothing is looked at between them.
        for (auto step : {Step{100, true, 0}, Step{101.5, true, 0}, Step{160, false, jumpsTold ? 0 : 1},
                          Step{160, true, 1}, Step{160, true, 1}, Step{3760, true, 2}}) {
            clocked.suspended = step.suspended;
            if (step.jump && jumpsTold) clocked.jump();
            QTest::qWait(30);
            EXPECT_EQ(clocked.wakes, step.wakes) << "at " << step.suspended;
        }
    }
    // A timer that can't be armed again after a jump leaves the tick to look.
    ClockedWatch clocked(std::nullopt);
    // Set after start but before the first jump, so re-arming fails on that jump. The rise from
    // 100 to 200 that follows is still found, by ticking.
    clocked.rearmFails = true;
    clocked.jump();
    QTest::qWait(30);
    clocked.suspended = 200;
    QTest::qWait(30);
    EXPECT_EQ(clocked.wakes, 1);

    // Reads the real system's value, which is at least zero.
    EXPECT_GT(WakeWatch::systemSuspendedSeconds(), -1.0);
    // The real timer waits for a jump: it isn't readable on its own.
    const platform::Fd timer = WakeWatch::openClockJumpTimer();
    ASSERT_TRUE(timer) << std::strerror(errno);
    pollfd ready{timer.get(), POLLIN, 0};
    EXPECT_EQ(::poll(&ready, 1, 50), 0);
}

TEST(WakeWatchTest, AClockSetManyTimesASecondIsLookedAtOncePerPause) {
    // A 300 ms pause follows each handled jump.
    ClockedWatch clocked(std::nullopt, true, 300);
    clocked.jump();
    QTest::qWait(30);
    // Taken after the first jump has been looked at. The ten jumps that follow fall within its
    // pause.
    const int looked = clocked.looks;
    for (int i = 0; i < 10; ++i) {
        clocked.jump();
        QTest::qWait(10);
    }
    EXPECT_EQ(clocked.looks, looked) << "jumps within the pause wake nothing";
    // A sleep among those jumps is still seen, once, when the pause ends.
    clocked.suspended = 500;
    EXPECT_TRUE(QTest::qWaitFor([&] { return clocked.wakes == 1; }, 2000));
    QTest::qWait(50);
    EXPECT_EQ(clocked.wakes, 1);
    // The sleep is seen once, and with at most two looks beyond the first jump's.
    EXPECT_LE(clocked.looks, looked + 2);
}

TEST(WakeWatchTest, LogindTellsOfWakingWhereItRunsAndTheClocksWhereNot) {
    test::PrivateBus bus;
    if (auto reason = bus.skipReason()) GTEST_SKIP() << *reason;
    for (bool logindRuns : {true, false}) {
        SCOPED_TRACE(logindRuns ? "logind runs" : "no logind");
        // Distinct connection names per round, so the second round's connections are new ones and
        // not those of the first.
        QString logindName = logindRuns ? "logind" : "no-logind", watcherName = "watcher-" + logindName;
        auto logind = QDBusConnection::connectToBus(bus.address(), logindName);
        ASSERT_TRUE(logind.isConnected());
        if (logindRuns) {
            ASSERT_TRUE(logind.registerService("org.freedesktop.login1"));
        }
        // Passing a connection makes useSystemBus true, so this watch listens for PrepareForSleep
        // on the private bus.
        ClockedWatch clocked(QDBusConnection::connectToBus(bus.address(), watcherName));
        QTest::qWait(200);  // logind's presence is asked, the match rule reaches the bus
        auto prepareForSleep = [&](bool starting) {
            auto signal = QDBusMessage::createSignal("/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                                     "PrepareForSleep");
            signal << starting;
            logind.send(signal);
            QTest::qWait(100);
        };
        prepareForSleep(true);
        EXPECT_EQ(clocked.wakes, 0) << "going to sleep";
        prepareForSleep(false);
        // PrepareForSleep(false) is the waking. It counts only where a connection owns the login1
        // name, and the true before it counts for nothing.
        EXPECT_EQ(clocked.wakes, logindRuns ? 1 : 0);
        // Where logind reports, the clocks are not watched as well: one wake, one report.
        clocked.suspended = 200;
        // Without logind the clock path must give the single wake, so a jump is sent with
        // suspended time grown from 100 to 200.
        if (!logindRuns) clocked.jump();
        QTest::qWait(100);
        EXPECT_EQ(clocked.wakes, 1);
        // Disconnecting releases the registered name before the next round, which must start with
        // no logind.
        QDBusConnection::disconnectFromBus(logindName);  // gives up the name
        QDBusConnection::disconnectFromBus(watcherName);
    }
}

// The real thing: a loop-mounted ext4 image seen by a watcher on the real sources. Events
// come within a second on a quiet machine; the wait allows for a runner busy mounting
// volumes of its own.
constexpr int kSeenWithin = 5000;

TEST(DriveWatcherRealTest, SeesMountRelabelAndUnmount) {
    if (auto reason = test::mountSkipReason("mkfs.ext4")) GTEST_SKIP() << *reason;
    if (!test::run("command -v e2label")) GTEST_SKIP() << "e2label is not installed";
    std::string whyNot;
    // Skipped where the real device-event socket can't be opened, with the reason it gives.
    if (!openNetlinkUevents(platform::SystemRoots::system(), whyNot)) GTEST_SKIP() << whyNot;
    test::TempDir temp;
    DriveWatcher::Options options;
    options.wake.useSystemBus = false;
    DriveWatcher watcher(options);
    std::map<std::string, std::optional<DiskVolume>> latest;
    int volumeChanges = 0;
    watcher.onDiskChanged = [&](const std::string& name, const std::optional<DiskVolume>& volume) {
        latest[name] = volume;
    };
    watcher.onVolumesChanged = [&] { ++volumeChanges; };
    watcher.start();
    QTest::qWait(300);  // the first pass over the disks already present

    std::string point = temp / "Keldwick Test";
    test::LoopVolume volume(temp / "image", 16, "mkfs.ext4 -q -F -L Before", "mount", point);
    if (!volume.mounted()) GTEST_SKIP() << volume.error();
    // substr(5) drops the leading "/dev/", leaving the name the watcher reports.
    std::string name = volume.device().substr(5);
    // Polls the latest report for this device until it has the given label and mount path and some
    // UUID, or kSeenWithin passes.
    auto seen = [&](const std::optional<std::string>& label, const std::optional<std::string>& mountPath) {
        return QTest::qWaitFor(
            [&] {
                auto found = latest.find(name);
                return found != latest.end() && found->second && found->second->name == label &&
                       found->second->mountPath == mountPath && found->second->uuid;
            },
            kSeenWithin);
    };
    EXPECT_TRUE(seen("Before", point)) << "mounted";
    EXPECT_TRUE(QTest::qWaitFor([&] { return volumeChanges >= 1; }, kSeenWithin));

    int before = volumeChanges;
    ASSERT_TRUE(test::run("e2label " + volume.device() + " After"));
    // Writing "change" to the device's sysfs uevent file asks the kernel for a change event, which
    // leads the watcher to read the relabelled volume.
    std::ofstream(platform::SystemRoots::system().sys + "/class/block/" + name + "/uevent") << "change";
    EXPECT_TRUE(seen("After", point)) << "relabelled";
    EXPECT_TRUE(QTest::qWaitFor([&] { return volumeChanges > before; }, kSeenWithin));

    before = volumeChanges;
    volume.unmount();
    EXPECT_TRUE(seen("After", std::nullopt)) << "unmounted";
    EXPECT_TRUE(QTest::qWaitFor([&] { return volumeChanges > before; }, kSeenWithin));
}

}  // namespace
}  // namespace keldwick
