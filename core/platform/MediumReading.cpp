/*
 * Lets a check read written copies back from the medium on volumes a FUSE daemon serves from a
 * block device. Such a volume is told by its statfs f_type equal to the fuse magic. Its
 * mount-table entry is found by device number in /proc/self/mountinfo, and its source device is
 * opened read-only: directly, else through udisks2's Block.OpenDevice over the system bus.
 * dropDeviceCache flushes and drops that device's page cache, and backingDevice hands the
 * descriptor out for startDeviceWriteBack during a copy. keepsNoFileMetadata and
 * modificationTimeGrain look the volume's kind up in the FileSystemKinds table.
 */
#include "platform/MediumReading.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include "platform/BlockDevices.h"
#include "platform/FileIO.h"
#include "platform/FileSystemKinds.h"
#include "platform/MountFacts.h"
#include "platform/POSIXFailure.h"
#include "platform/UDisksPower.h"

namespace keldwick::platform {

namespace {

// Read from the table once, at static initialisation. Every FUSE test below compares f_type with
// it, and fuse and fuseblk share that magic, so both match.
const uint32_t kFuseMagic = FileSystemKinds::magicOf("fuse");

// Goes by the mount type rather than the magic, so "fuse.X" types and the daemon names the table
// lists count too.
bool isFuse(const MountEntry& entry) { return FileSystemKinds::servedByFuse(entry.fsType); }

// The kernel's name of a device node ("/dev/sdb1" gives "sdb1"), through links such as
// /dev/disk/by-uuid/....
std::optional<std::string> kernelName(const std::string& device) {
    // realpath follows links such as /dev/disk/by-uuid/... to the node itself. A target outside
    // /dev/ gives nothing, and otherwise the name is what follows the last slash: "/dev/sdb1"
    // gives "sdb1".
    char resolved[PATH_MAX];
    if (!::realpath(device.c_str(), resolved)) return std::nullopt;
    const std::string path = resolved;
    if (!path.starts_with("/dev/")) return std::nullopt;
    return path.substr(path.rfind('/') + 1);
}

// A descriptor of the device from udisks2 (Block.OpenDevice, read-only), without any
// prompt; -1 with the reason where it refuses or isn't there.
int openThroughUDisks(const std::string& device, std::string& why) {
    // The udisks2 object path is built from the kernel name, so a link path must be resolved
    // first.
    const auto name = kernelName(device);
    if (!name) {
        why = "its device " + device + " can't be found";
        return -1;
    }
    sd_bus* bus = nullptr;
    // Each call opens its own system-bus connection and closes it before returning.
    if (int r = sd_bus_open_system(&bus); r < 0) {
        why = std::string("no system bus: ") + std::strerror(-r);
        return -1;
    }
    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const std::string object = UDisksPower::blockObjectPath(*name);
    int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.UDisks2", object.c_str(),
                                           "org.freedesktop.UDisks2.Block", "OpenDevice");
    // Signature "sa{sv}": mode "r" plus one option, auth.no_user_interaction set to true, so
    // udisks2 refuses rather than asking for a password.
    if (r >= 0) r = sd_bus_message_append(call, "sa{sv}", "r", 1, "auth.no_user_interaction", "b", 1);
    // sd-bus timeouts are in microseconds: this waits at most five seconds for the reply.
    if (r >= 0) r = sd_bus_call(bus, call, 5'000'000, &error, &reply);
    int fd = -1;
    if (r >= 0) {
        int received = -1;
        if (sd_bus_message_read(reply, "h", &received) >= 0 && received >= 0)
            fd = ::fcntl(received, F_DUPFD_CLOEXEC, 3);  // the message owns the one it carries
        if (fd < 0) why = "udisks2 gave no descriptor";
    } else {
        // error.message is set when udisks2 answered with a D-Bus error; otherwise the library's
        // negative return is turned into its errno text.
        why = std::string("udisks2: ") + (error.message ? error.message : std::strerror(-r));
    }
    // Cleanup runs on every path, whichever step failed, so nothing from the call outlives it.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return fd;
}

// The device opened for reading, directly or through udisks2; -1 with the reason.
int openDevice(const std::string& device, std::string& why) {
    int fd = ::open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) return fd;
    // errno is saved before the udisks2 attempt can change it, so the reason names both failures,
    // e.g. "opening /dev/sdb1: Permission denied; udisks2: ...".
    const int direct = errno;
    fd = openThroughUDisks(device, why);
    if (fd < 0) why = "opening " + device + ": " + std::strerror(direct) + "; " + why;
    return fd;
}

// The mount-table entry of the volume holding `fd`, where it is a FUSE mount.
std::optional<MountEntry> fuseMountOf(int fd) {
    // Volumes that aren't FUSE leave here without the mount table being read.
    struct statfs fileSystem {};
    if (::fstatfs(fd, &fileSystem) != 0 || static_cast<uint32_t>(fileSystem.f_type) != kFuseMagic)
        return std::nullopt;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return std::nullopt;
    // The last mount of the device is the one visible.
    std::optional<MountEntry> found;
    for (auto& entry : MountTable::read("/proc/self/mountinfo"))
        if (entry.major == major(status.st_dev) && entry.minor == minor(status.st_dev)) found = std::move(entry);
    return found;
}

}  // namespace

std::optional<std::string> fuseBackingDevice(const MountEntry& entry) {
    // A source not under /dev/ gives nothing, even on a FUSE mount.
    if (!isFuse(entry) || !entry.source.starts_with("/dev/")) return std::nullopt;
    return entry.source;
}

std::optional<std::string> mediumUnreachable(const MountEntry& entry) {
    if (!isFuse(entry)) return std::nullopt;
    const auto device = fuseBackingDevice(entry);
    // A FUSE mount of no device: its copies can't be read past the daemon at all.
    if (!device) return "it is served by " + entry.fsType + " from no device Keldwick can read";
    std::string why;
    // The device is opened only to learn that it can be; the descriptor is closed at once.
    const int fd = openDevice(*device, why);
    if (fd < 0) return why;
    ::close(fd);
    return std::nullopt;
}

std::optional<std::string> mediumUnreachable(int fd) {
    struct statfs fileSystem {};
    // A volume that can't be statted is reported as unreachable rather than passed.
    if (::fstatfs(fd, &fileSystem) != 0) return std::string("its volume can't be read: ") + std::strerror(errno);
    if (static_cast<uint32_t>(fileSystem.f_type) != kFuseMagic) return std::nullopt;
    const auto entry = fuseMountOf(fd);
    // FUSE by its magic, yet no entry carries its device number: reported as unreachable.
    if (!entry) return std::string("its FUSE mount isn't in the mount table");
    return mediumUnreachable(*entry);
}

void dropDeviceCache(int fd, const std::string& pathForErrors) {
    struct statfs fileSystem {};
    if (::fstatfs(fd, &fileSystem) != 0) throw POSIXFailure("read back", pathForErrors, errno);
    if (static_cast<uint32_t>(fileSystem.f_type) != kFuseMagic) return;
    const auto entry = fuseMountOf(fd);
    const auto device = entry ? fuseBackingDevice(*entry) : std::nullopt;
    // ENODEV covers both a missing entry and a source that isn't a device.
    if (!device) throw POSIXFailure("read back", pathForErrors, ENODEV);
    std::string why;
    Fd deviceFd(openDevice(*device, why));
    // EACCES stands for both failed openings; the reason text in why is not passed on.
    if (!deviceFd) throw POSIXFailure("read back", pathForErrors, EACCES);
    // Only clean pages can go: what the daemon wrote is written back first.
    if (::fsync(deviceFd.get()) != 0) throw POSIXFailure("read back", pathForErrors, errno);
    // posix_fadvise returns its error number rather than setting errno. Offset 0 with length 0
    // covers the whole device.
    if (int error = ::posix_fadvise(deviceFd.get(), 0, 0, POSIX_FADV_DONTNEED))
        throw POSIXFailure("read back", pathForErrors, error);
}

// Unlike dropDeviceCache, every failure here gives an invalid Fd instead of throwing.
Fd backingDevice(int fd) {
    struct statfs fileSystem {};
    if (::fstatfs(fd, &fileSystem) != 0 || static_cast<uint32_t>(fileSystem.f_type) != kFuseMagic) return Fd();
    const auto entry = fuseMountOf(fd);
    const auto device = entry ? fuseBackingDevice(*entry) : std::nullopt;
    if (!device) return Fd();
    std::string why;
    return Fd(openDevice(*device, why));
}

bool servedByDaemon(int fd) {
    struct statfs fileSystem {};
    // Goes through calls() rather than ::fstatfs. A failing fstatfs counts as not served by a
    // daemon.
    return calls().fstatfs(fd, &fileSystem) == 0 && static_cast<uint32_t>(fileSystem.f_type) == kFuseMagic;
}

// Offset 0 with length 0 covers the whole device; the result is ignored because the following
// flush reports any failure.
void startDeviceWriteBack(int deviceFd) { (void)calls().syncFileRange(deviceFd, 0, 0, SYNC_FILE_RANGE_WRITE); }

bool keepsNoFileMetadata(int fd) {
    struct statfs fileSystem {};
    // A volume that can't be statted gives false, as the header says.
    if (calls().fstatfs(fd, &fileSystem) != 0) return false;
    const auto type = static_cast<uint32_t>(fileSystem.f_type);
    const FileSystemKind* kind = nullptr;
    // A kernel volume is known by its magic alone. A FUSE volume is named by probing its device,
    // else by finding its daemon, and fileSystemName then turns the mount type and that name into
    // a table name, e.g. "fuseblk" probed as "exfat" gives the exfat kind.
    if (type != kFuseMagic) {
        kind = FileSystemKinds::withMagic(type);
    } else if (const auto entry = fuseMountOf(fd)) {
        const SystemRoots& roots = SystemRoots::system();
        std::optional<std::string> probed;
        if (const auto name = BlockDevices::nameForMount(*entry, roots)) probed = BlockDevices::identify(*name, roots).type;
        if (!probed) probed = MountFacts::fuseDaemonType(*entry, roots);
        kind = FileSystemKinds::named(MountFacts::fileSystemName(entry->fsType, probed));
    }
    // An unknown kind, or a FUSE mount missing from the table, gives false.
    return kind && !kind->storesAttributes;
}

double modificationTimeGrain(int fd) {
    struct statfs fileSystem {};
    if (::fstatfs(fd, &fileSystem) != 0) return 0;
    // Only the magic is used, so every FUSE volume gets the fuse kind's timeGrain.
    const FileSystemKind* kind = FileSystemKinds::withMagic(static_cast<uint32_t>(fileSystem.f_type));
    return kind ? kind->timeGrain : 0;
}

}  // namespace keldwick::platform
