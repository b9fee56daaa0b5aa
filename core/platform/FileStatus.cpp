/*
 * Thin wrappers over stat(2), statvfs(2), statfs(2), access(2), getcwd(3), realpath(3) and
 * readlink(2) that hand back the system call's result as it is, plus a few that convert it.
 * fileSystemKindAt turns statfs's type number into an entry of the FileSystemKinds table.
 * workingFolder and resolvedPath copy the library's allocated buffer into a string and free it.
 * volumeBytes turns block counts into bytes without overflowing. Nothing here keeps state between
 * calls.
 */
#include "platform/FileStatus.h"

#include <fcntl.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

#include "platform/FileSystemKinds.h"

namespace keldwick::platform {

int statusOf(int fd, struct stat& into) { return ::fstat(fd, &into); }
int statusFollowing(const std::string& path, struct stat& into) { return ::stat(path.c_str(), &into); }
int statusNoFollow(const std::string& path, struct stat& into) { return ::lstat(path.c_str(), &into); }
int statusAt(int dirFd, const char* name, struct stat& into, int flags) { return ::fstatat(dirFd, name, &into, flags); }

int volumeStatus(const std::string& path, struct statvfs& into) { return ::statvfs(path.c_str(), &into); }
int volumeStatusOf(int fd, struct statvfs& into) { return ::fstatvfs(fd, &into); }
int fileSystemStatus(const std::string& path, struct statfs& into) { return ::statfs(path.c_str(), &into); }

const FileSystemKind* fileSystemKindAt(const std::string& path) {
    struct statfs volume {};
    // A failed statfs and a type number missing from the table both give null.
    if (::statfs(path.c_str(), &volume) != 0) return nullptr;
    // f_type's type differs between architectures; the cast brings it to the 32 bits the table's
    // numbers are held in.
    return FileSystemKinds::withMagic(static_cast<uint32_t>(volume.f_type));
}

// Ties the header's constants to access(2)'s bits, so `mode` is passed through unchanged; the
// build fails if they ever differ.
static_assert(kMayRead == R_OK && kMayWrite == W_OK && kMayRun == X_OK);
bool mayAccess(const std::string& path, int mode) { return ::access(path.c_str(), mode) == 0; }
// AT_EACCESS judges with the effective ids, where mayAccess's access(2) uses the real ones.
bool mayAccessAt(int dirFd, const char* name, int mode) { return ::faccessat(dirFd, name, mode, AT_EACCESS) == 0; }

dev_t deviceNumber(uint32_t major, uint32_t minor) { return makedev(major, minor); }

std::optional<std::string> workingFolder() {
    // A null buffer with size 0 has getcwd allocate one of the needed length, which must be freed
    // after copying.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr) return std::nullopt;
    std::string folder(cwd);
    std::free(cwd);
    return folder;
}

std::optional<std::string> resolvedPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string resolved(real);
    std::free(real);
    return resolved;
}

ssize_t readLink(const std::string& path, char* buffer, std::size_t capacity) {
    // readlink adds no terminating NUL; only the returned length marks the end of the target.
    return ::readlink(path.c_str(), buffer, capacity);
}

namespace {

int64_t bytes(uint64_t blocks, uint64_t blockSize) {
    constexpr auto max = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
    // Checked before multiplying so the unsigned product can't wrap: 2^62 blocks of 4 bytes exceed
    // max/4 and give the largest int64_t. A block size of 0 skips the division and yields 0.
    if (blockSize != 0 && blocks > max / blockSize) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(blocks * blockSize);
}

}  // namespace

std::optional<VolumeBytes> volumeBytes(const std::string& path) {
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0) return std::nullopt;
    // f_bavail counts the blocks an unprivileged user may fill, and both counts are in units of
    // f_frsize.
    return VolumeBytes{bytes(volume.f_bavail, volume.f_frsize), bytes(volume.f_blocks, volume.f_frsize)};
}

}  // namespace keldwick::platform
