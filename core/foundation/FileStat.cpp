/*
 * Turns statx results into FileStat records and gathers the ExtraStat facts. read and peek go
 * through readAt, which asks for the status without following a final link and builds the record
 * with fromStatx. ExtraStat::read makes its own statx call, while fromStatus reuses a status a
 * walk already holds.
 */
#include "foundation/FileStat.h"

#include <cerrno>
#include <limits>

#include "platform/Extents.h"
#include "platform/FileStatus.h"
#include "platform/POSIXFailure.h"
#include "platform/Statx.h"

namespace keldwick {

namespace {

// The nanoseconds are widened to int64_t to fit Timespec.
Timespec exact(const struct statx_timestamp& t) { return Timespec{t.tv_sec, static_cast<int64_t>(t.tv_nsec)}; }

// Sockets, FIFOs and device nodes all become Kind::other.
FileStat::Kind kindOf(uint32_t mode) {
    if (S_ISREG(mode)) return FileStat::Kind::file;
    if (S_ISDIR(mode)) return FileStat::Kind::directory;
    if (S_ISLNK(mode)) return FileStat::Kind::symlink;
    return FileStat::Kind::other;
}

// Saturates instead of wrapping negative: 2^64 − 1 becomes 9223372036854775807, and any value up
// to that maximum is kept as it is.
int64_t clampedBytes(uint64_t value) {
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    return static_cast<int64_t>(value > max ? max : value);
}

}  // namespace

bool FileStat::isLocked() const { return (flags & platform::kLockMask) != 0; }

FileStat FileStat::fromStatx(const struct statx& r) {
    FileStat s;
    s.kind = kindOf(r.stx_mode);
    s.size = clampedBytes(r.stx_size);
    // Block counts so large that times 512 overflows don't occur; saturate if they do.
    s.allocatedSize = r.stx_blocks > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) / 512
                          ? std::numeric_limits<int64_t>::max()
                          : static_cast<int64_t>(r.stx_blocks * 512);
    s.inode = r.stx_ino;
    s.device = platform::deviceNumber(r.stx_dev_major, r.stx_dev_minor);
    s.linkCount = r.stx_nlink;
    s.flags = platform::portableFlags(r);
    s.ownerID = r.stx_uid;
    s.mode = r.stx_mode;
    s.accessTime = exact(r.stx_atime);
    s.modificationTime = exact(r.stx_mtime);
    s.changeTime = exact(r.stx_ctime);
    // Without STATX_BTIME in the returned mask the birth time is unset, so the change time stands
    // in.
    s.creationTime = (r.stx_mask & STATX_BTIME) ? exact(r.stx_btime) : s.changeTime;
    return s;
}

std::optional<FileStat> FileStat::readAt(int dirfd, const std::string& name, const std::string& pathForErrors) {
    struct statx record;
    int error = platform::statxNoFollow(dirfd, name.c_str(), record);
    if (error == 0) return fromStatx(record);
    // A missing item, or a path through something that is not a folder, is absence rather than an
    // error.
    if (error == ENOENT || error == ENOTDIR) return std::nullopt;
    throw POSIXFailure("lstat", pathForErrors, error);
}

std::optional<FileStat> FileStat::read(const std::string& path) { return readAt(AT_FDCWD, path, path); }

std::optional<FileStat> FileStat::peek(const std::string& path) {
    try {
        return read(path);
    } catch (const POSIXFailure&) {
        return std::nullopt;
    }
}

ExtraStat ExtraStat::read(const std::string& path) {
    ExtraStat extra;
    struct statx record;
    // When the status can't be read, both facts stay empty.
    if (platform::statxNoFollow(AT_FDCWD, path.c_str(), record) != 0) return extra;
    extra.added = Date::fromTimespec(exact(record.stx_ctime));
    // Asking the volume first spares files where nothing is shared the open that
    // mapping extents needs.
    if (S_ISREG(record.stx_mode) && platform::volumeSharesExtents(path.c_str())) {
        extra.privateSize = platform::privateSize(path.c_str());
    }
    return extra;
}

ExtraStat ExtraStat::fromStatus(const std::string& path, const FileStat& status, bool volumeSharesExtents) {
    ExtraStat extra;
    extra.added = status.changeDate();
    // This takes no status of its own: only the private size, for regular files on extent-sharing
    // volumes, makes a system call.
    if (status.isFile() && volumeSharesExtents) extra.privateSize = platform::privateSize(path.c_str());
    return extra;
}

}  // namespace keldwick
