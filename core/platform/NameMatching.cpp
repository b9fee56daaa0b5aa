#include "platform/NameMatching.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cstdint>

#include "platform/BlockDevices.h"
#include "platform/FileIO.h"
#include "platform/FileReading.h"
#include "platform/FileSystemKinds.h"
#include "platform/Sysfs.h"

namespace keldwick::platform {

namespace {

// The first version of XFS's geometry record (xfs/xfs_fs.h), enough to read its flags.
struct XfsGeometryV1 {
    uint32_t blocksize, rtextsize, agblocks, agcount, logblocks, sectsize, inodesize, imaxpct;
    uint64_t datablocks, rtblocks, rtextents, logstart;
    unsigned char uuid[16];
    uint32_t sunit, swidth;
    int32_t version;
    uint32_t flags, logsectsize, rtsectsize, dirblocksize;
};
static_assert(sizeof(XfsGeometryV1) == 112);
constexpr unsigned long kXfsGeometryV1 = _IOR('X', 100, XfsGeometryV1);
constexpr uint32_t kXfsAsciiCaseInsensitive = 0x1000;

// XFS can be made case-insensitive (for ASCII names) as a whole when it is formatted.
NameMatching xfsNameMatching(const char* path) {
    const Fd fd = openDirectory(AT_FDCWD, path);
    if (!fd) return NameMatching::unknown;
    XfsGeometryV1 geometry{};
    const bool read = ioctl(fd.get(), kXfsGeometryV1, &geometry) == 0;
    if (!read || (geometry.flags & kXfsAsciiCaseInsensitive) != 0) return NameMatching::unknown;
    return NameMatching::exact;
}

// ext4's superblock: 1024 bytes in, its magic at 0x38 and its incompatible features at 0x60.
constexpr off_t kExtSuperblockOffset = 1024;
constexpr size_t kExtMagicAt = 0x38;
constexpr size_t kExtIncompatAt = 0x60;
constexpr uint32_t kExtIncompatCasefold = 0x20000;

uint32_t littleEndian(const unsigned char* bytes, size_t count) {
    uint32_t value = 0;
    for (size_t i = count; i-- > 0;) value = value << 8 | bytes[i];
    return value;
}

// Whether the ext2/3/4 volume on the device was made with case folding: read from its
// superblock (needs read access to the device node). Nothing when it can't be read.
std::optional<bool> extVolumeFolds(const std::string& name, const SystemRoots& roots) {
    const Fd fd = openRead(roots.dev + "/" + name, O_NONBLOCK);
    if (!fd) return std::nullopt;
    std::array<unsigned char, kExtIncompatAt + 4> block{};
    if (readAt(fd.get(), block.data(), block.size(), kExtSuperblockOffset) != static_cast<ssize_t>(block.size())) {
        return std::nullopt;
    }
    // The superblock carries the magic statfs reports for the volume.
    if (littleEndian(&block[kExtMagicAt], 2) != FileSystemKinds::magicOf("ext4")) return std::nullopt;
    return (littleEndian(&block[kExtIncompatAt], 4) & kExtIncompatCasefold) != 0;
}

// Whether a volume of a per-folder kind can hold a case-insensitive folder at all. Asked
// once per volume, so that its folders need no question each where the answer is no.
bool mayFoldCase(uint32_t fsType, uint64_t device, const SystemRoots& roots) {
    const auto name = BlockDevices::nameForNumber(major(device), minor(device), roots);
    if (fsType == FileSystemKinds::magicOf("ext4")) {
        // A kernel built without Unicode support lists no casefold feature and refuses
        // to mount a volume that has it.
        if (!Sysfs::exists(roots.sys + "/fs/ext4/features/casefold")) return false;
        const auto folds = name ? extVolumeFolds(*name, roots) : std::nullopt;
        return folds.value_or(true);
    }
    if (fsType == FileSystemKinds::magicOf("f2fs")) {
        if (!Sysfs::exists(roots.sys + "/fs/f2fs/features/casefold")) return false;
        // The volume's own encoding, "(none)" where it was made without one.
        const auto encoding = name ? Sysfs::attribute(roots.sys + "/fs/f2fs/" + *name + "/encoding") : std::nullopt;
        return !encoding || *encoding != "(none)";
    }
    if (fsType == FileSystemKinds::magicOf("tmpfs")) return Sysfs::exists(roots.sys + "/fs/tmpfs/features/casefold");
    return true;  // overlay, bcachefs: their layers or options decide
}

}  // namespace

NameMatching volumeNameMatching(uint32_t fsType, uint64_t device, const SystemRoots& roots) {
    const FileSystemKind* kind = FileSystemKinds::withMagic(fsType);
    switch (kind ? kind->names : NamesMatch::unknown) {
        case NamesMatch::exact: return NameMatching::exact;
        case NamesMatch::perFolder:
            return mayFoldCase(fsType, device, roots) ? NameMatching::perFolder : NameMatching::exact;
        case NamesMatch::byFormat: return NameMatching::unknown;
        case NamesMatch::unknown: return NameMatching::unknown;
    }
    return NameMatching::unknown;
}

NameMatching volumeNameMatching(const char* path, const SystemRoots& roots) {
    struct statfs fs;
    if (statfs(path, &fs) != 0) return NameMatching::unknown;
    const FileSystemKind* kind = FileSystemKinds::withMagic(static_cast<uint32_t>(fs.f_type));
    if (kind && kind->names == NamesMatch::byFormat) return xfsNameMatching(path);
    struct stat status;
    if (stat(path, &status) != 0) return NameMatching::unknown;
    return volumeNameMatching(static_cast<uint32_t>(fs.f_type), status.st_dev, roots);
}

bool folderMatchesNamesExactly(int fd, NameMatching volume) {
    switch (volume) {
        case NameMatching::exact:
            return true;
        case NameMatching::perFolder: {
            int flags = 0;
            return fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) == 0;
        }
        case NameMatching::unknown:
            return false;
    }
    return false;
}

}  // namespace keldwick::platform
