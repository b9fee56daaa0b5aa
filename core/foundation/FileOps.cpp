/*
 * Wraps the POSIX calls for listing, walking, creating, removing, renaming and swapping items, and
 * builds and recognises the program's temporary names beside an item, raising most failures as
 * POSIXFailure with the call's name, the path and errno. Tree removal goes entry by entry through
 * folder descriptors: removeTree and removeTreeKeepingSpecialFiles start removeEntry at the
 * working folder, and removeEntry recurses through removeContents and listDirectoryAt into each
 * folder it has opened and checked. temporaryPath and isTemporaryName share one marker and the
 * kind words, so a name built by one is recognised by the other.
 */
#include "foundation/FileOps.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>

#include "foundation/EnumNames.h"
#include "foundation/FileStat.h"
#include "foundation/PathUtil.h"
#include "foundation/Utf8.h"
#include "platform/Acl.h"
#include "platform/FileIO.h"
#include "platform/FileStatus.h"
#include "platform/InodeFlags.h"
#include "platform/POSIXFailure.h"
#include "platform/Rename.h"
#include "platform/Statx.h"

namespace keldwick {

namespace {

constexpr const char* kTemporaryMarker = ".keldwick-";
// With a 7-byte kind word ("partial", "restore") and an id of up to 20 characters, a temporary
// name is at most 1 + 180 + 10 + 7 + 1 + 20 = 219 bytes.
constexpr size_t kTemporaryNameBytes = 180;
// allValues is checked against the values the enumeration declares, so isTemporaryName searches
// for every kind, including one added later.
constexpr auto kAllKinds = EnumNames::allValues<TemporaryKind>();

}  // namespace

std::vector<std::string> listDirectoryAt(int fd, const std::string& folder) {
    // The names are read through a duplicate of `fd`, and `fd` stays open for the caller;
    // removeContents goes on using it for the removals after the listing.
    return platform::readNames(platform::duplicate(fd), folder);
}

namespace {

// What a removal may leave: nothing, or the special files (sockets, FIFOs, device nodes)
// and the folders that hold them.
enum class Keeping { nothing, specialFiles };

// Only these four types are kept; regular files, links and folders are always removed.
bool isSpecialFile(mode_t mode) { return S_ISSOCK(mode) || S_ISFIFO(mode) || S_ISCHR(mode) || S_ISBLK(mode); }

bool removeEntry(int dirfd, const char* name, const std::string& path, Keeping keeping);

// Removes everything inside the folder open as `fd`, entry by entry through the
// descriptor, so that renaming a folder above or swapping one for a link mid-walk can't
// send the removal anywhere else. True when nothing was kept.
bool removeContents(int fd, const std::string& path, Keeping keeping) {
    // The loop goes on past a kept entry so that everything removable still goes; a single kept
    // entry makes the result false, and the folder above then stays.
    bool all = true;
    for (const std::string& name : listDirectoryAt(fd, path)) {
        if (!removeEntry(fd, name.c_str(), PathUtil::join(path, name), keeping)) all = false;
    }
    return all;
}

// True when the entry is gone; false only for what `keeping` keeps.
bool removeEntry(int dirfd, const char* name, const std::string& path, Keeping keeping) {
    struct statx record;
    int error = platform::statxNoFollow(dirfd, name, record);
    // ENOTDIR means a component of the path is no longer a folder, so the entry can't be there
    // either.
    if (error == ENOENT || error == ENOTDIR) return true;  // nothing there (any more)
    if (error != 0) throw POSIXFailure("lstat", path, error);
    if (keeping == Keeping::specialFiles && isSpecialFile(record.stx_mode)) return false;

    // An immutable or append-only bit would make the unlink, or the removals inside a folder,
    // fail, so the lock bits are cleared whenever the flag word is non-zero.
    if (platform::portableFlags(record) != 0) platform::changeLockBits(dirfd, name, 0, platform::kLockMask);

    if (S_ISDIR(record.stx_mode)) {
        // Another file system mounted here: its contents are not ours to remove.
        if (platform::isMountRoot(record)) throw POSIXFailure("rmdir", path, EBUSY);
        // glibc does a no-follow chmod through an O_PATH descriptor; a link gets ENOTSUP.
        platform::calls().fchmodAt(dirfd, name, 0700, AT_SYMLINK_NOFOLLOW);
        platform::resetAcl(dirfd, name, true);
        bool all = true;
        {
            // O_NOFOLLOW makes the open fail, rather than follow, if the entry was swapped for a
            // link after the look.
            platform::Fd folder = platform::openDirectory(dirfd, name, O_NOFOLLOW);
            if (!folder) {
                // Gone since the look: counts as removed.
                if (errno == ENOENT) return true;
                throw POSIXFailure("opendir", path, errno);
            }
            struct stat opened;
            if (platform::statusOf(folder.get(), opened) != 0) throw POSIXFailure("opendir", path, errno);
            // For example, a folder looked at as inode 42 on one device but opened as inode 77 was
            // replaced in between, and EAGAIN is thrown instead of emptying the other folder.
            if (opened.st_ino != record.stx_ino ||
                opened.st_dev != platform::deviceNumber(record.stx_dev_major, record.stx_dev_minor)) {
                // Replaced between the look and the open: don't guess what to remove.
                throw POSIXFailure("opendir", path, EAGAIN);
            }
            all = removeContents(folder.get(), path, keeping);
        }
        // A folder that keeps something stays, with what it keeps.
        if (!all) return false;
        // ENOENT here means someone else removed the emptied folder meanwhile, which is still
        // success.
        if (platform::calls().unlinkAt(dirfd, name, AT_REMOVEDIR) != 0 && errno != ENOENT) throw POSIXFailure("rmdir", path, errno);
        return true;
    }

    // Every item that is not a folder is unlinked; one already gone counts as removed.
    if (platform::calls().unlinkAt(dirfd, name, 0) == 0 || errno == ENOENT) return true;
    error = errno;
    // An access rule can refuse the unlink, so the ACL is reset and the unlink tried once more; a
    // second failure is thrown with its own errno.
    if (error == EPERM || error == EACCES) {
        platform::resetAcl(dirfd, name, false);
        if (platform::calls().unlinkAt(dirfd, name, 0) == 0 || errno == ENOENT) return true;
        error = errno;
    }
    throw POSIXFailure("unlink", path, error);
}

}  // namespace

namespace PathUtil {

void removeTree(const std::string& path) {
    // "link/" would resolve the link; the item to remove is the link itself.
    std::string item = PathUtil::withoutTrailingSlashes(path);
    if (item.empty()) return;
    // The result can be ignored: with Keeping::nothing, removeEntry only returns true or throws.
    removeEntry(AT_FDCWD, item.c_str(), item, Keeping::nothing);
}

bool removeTreeKeepingSpecialFiles(const std::string& path) {
    std::string item = PathUtil::withoutTrailingSlashes(path);
    // An empty path names nothing, so nothing was kept.
    if (item.empty()) return true;
    return removeEntry(AT_FDCWD, item.c_str(), item, Keeping::specialFiles);
}

}  // namespace PathUtil

const char* toString(TemporaryKind kind) {
    switch (kind) {
        case TemporaryKind::partial: return "partial";
        case TemporaryKind::link: return "link";
        case TemporaryKind::trash: return "trash";
        case TemporaryKind::restore: return "restore";
    }
    // Reached only for a value outside the four named kinds, such as
    // static_cast<TemporaryKind>(9), which is then spelled "partial".
    return "partial";
}

std::vector<std::string> listDirectory(const std::string& folder) {
    return platform::readNames(platform::openDirectory(AT_FDCWD, folder), folder);
}

void collectRelativePaths(const std::string& relative, const std::string& root, std::vector<std::string>& into,
                          ListingFailures failures) {
    // An empty `relative` lists the root itself; "a/b" lists root/a/b.
    std::string folder = relative.empty() ? root : PathUtil::join(root, relative);
    std::vector<std::string> names;
    try {
        names = listDirectory(folder);
    } catch (const POSIXFailure& failure) {
        const int code = failure.code();
        // Only these five codes count as a volume that stopped answering; EACCES, ENOENT and every
        // other code always leave the folder counted as empty.
        const bool unreachable =
            code == EIO || code == ENODEV || code == ENXIO || code == ENOTCONN || code == ESHUTDOWN;
        if (unreachable && failures == ListingFailures::unreachableThrow) throw;
        return;  // an unreadable folder counts as empty here
    }
    for (const std::string& name : names) {
        // Relative paths join with "/": relative "a" and name "b" give "a/b", and at the root "b"
        // stays "b".
        std::string childRelative = relative.empty() ? name : relative + "/" + name;
        into.push_back(childRelative);
        struct statx record;
        std::string full = PathUtil::join(root, childRelative);
        // The status is read without following, so a link to a folder is listed but not entered,
        // and an entry whose status can't be read is not entered either.
        if (platform::statxNoFollow(AT_FDCWD, full.c_str(), record) == 0 && S_ISDIR(record.stx_mode)) {
            collectRelativePaths(childRelative, root, into, failures);
        }
    }
}

std::string firstExistingPath(const std::vector<std::string>& names, const std::string& folder) {
    std::string first;
    for (size_t i = 0; i < names.size(); ++i) {
        std::string candidate = names[i].empty() ? folder : PathUtil::join(folder, names[i]);
        struct stat st {};
        if (platform::statusNoFollow(candidate, st) == 0) return candidate;
        // The first candidate is kept as the answer for when none exists; an empty `names` returns
        // "".
        if (i == 0) first = std::move(candidate);
    }
    return first;
}

void createDirectory(const std::string& path) {
    auto isFolder = [](const std::string& p) {
        struct stat st;
        return platform::statusFollowing(p, st) == 0 && S_ISDIR(st.st_mode);
    };
    if (path.empty()) throw POSIXFailure("mkdir", path, ENOENT);
    if (platform::calls().mkdirAt(AT_FDCWD, path.c_str(), 0777) == 0) return;
    int error = errno;
    if (error == EEXIST) {
        if (isFolder(path)) return;
        throw POSIXFailure("mkdir", path, EEXIST);
    }
    // Only ENOENT, a missing parent, leads to making the parents; every other error is thrown at
    // once.
    if (error != ENOENT) throw POSIXFailure("mkdir", path, error);
    std::string above = PathUtil::parent(path);
    // With no parent to make, or a parent equal to the path itself, the ENOENT can't be cured and
    // is thrown, which also ends the recursion.
    if (above.empty() || above == PathUtil::withoutTrailingSlashes(path)) throw POSIXFailure("mkdir", path, error);
    // For "/a/b/c" with only "/a" there, this call makes "/a/b" and the mkdir below makes
    // "/a/b/c".
    createDirectory(above);
    if (platform::calls().mkdirAt(AT_FDCWD, path.c_str(), 0777) == 0) return;
    error = errno;
    if (error == EEXIST && isFolder(path)) return;  // made meanwhile by someone else
    throw POSIXFailure("mkdir", path, error);
}

void createDirectoryDurably(const std::string& path) {
    auto isFolder = [](const std::string& p) {
        struct stat st;
        return platform::statusFollowing(p, st) == 0 && S_ISDIR(st.st_mode);
    };
    // The folders missing, deepest first, and the one above them that is there.
    std::vector<std::string> missing;
    std::string existing = PathUtil::withoutTrailingSlashes(path);
    // The missing folders are recorded before creating, since afterwards the new ones can't be
    // told apart: for "/a/b/c" with only "/a" there, missing is ["/a/b/c", "/a/b"] and existing is
    // "/a".
    while (!existing.empty() && !isFolder(existing)) {
        missing.push_back(existing);
        const std::string above = PathUtil::parent(existing);
        // Stops when the parent is the path itself, so the loop can't spin at the top of the tree.
        if (above == existing) break;
        existing = above;
    }
    createDirectory(path);
    if (missing.empty()) return;
    // Flushed from the top down: "/a", which now lists "b", then "/a/b", then "/a/b/c".
    platform::flushFolder(existing);
    for (auto folder = missing.rbegin(); folder != missing.rend(); ++folder) platform::flushFolder(*folder);
}

std::optional<std::string> readLink(const std::string& path) {
    struct stat st;
    if (platform::statusNoFollow(path, st) != 0 || !S_ISLNK(st.st_mode)) return std::nullopt;
    // The reported size can be 0 (some file systems) or stale (the link was replaced):
    // grow until the target fits with room to spare, so it is never cut.
    size_t capacity = st.st_size > 0 ? static_cast<size_t>(st.st_size) + 1 : 256;
    // Starting at 256 and doubling, the buffer reaches this 1 MiB limit after 13 tries; a longer
    // target gives nothing.
    constexpr size_t kLimit = size_t{1} << 20;
    while (capacity <= kLimit) {
        std::string buffer(capacity, '\0');
        ssize_t length = platform::readLink(path, buffer.data(), capacity);
        if (length < 0) return std::nullopt;
        // A length equal to the capacity may mean the target was cut, so only a shorter result is
        // returned and otherwise the buffer doubles.
        if (static_cast<size_t>(length) < capacity) {
            buffer.resize(static_cast<size_t>(length));
            return buffer;
        }
        capacity *= 2;
    }
    return std::nullopt;
}

std::string truncatedToUTF8Bytes(std::string_view text, size_t limit) { return Utf8::truncatedToBytes(text, limit); }

std::string temporaryPath(const std::string& path, TemporaryKind kind, int64_t id) {
    // The cut keeps whole characters, so the name stays valid UTF-8.
    std::string name = truncatedToUTF8Bytes(PathUtil::name(path), kTemporaryNameBytes);
    std::string temporary = "." + name + kTemporaryMarker + toString(kind) + "-" + std::to_string(id);
    return PathUtil::join(PathUtil::parent(path), temporary);
}

bool isTemporaryName(std::string_view name) {
    if (!name.starts_with('.')) return false;
    // The marker alone is a quick reject; the loop then requires a kind word and "-":
    // ".a.keldwick-trash-3" is true, ".a.keldwick-old" false.
    if (name.find(kTemporaryMarker) == std::string_view::npos) return false;
    for (TemporaryKind kind : kAllKinds) {
        std::string needle = std::string(kTemporaryMarker) + toString(kind) + "-";
        if (name.find(needle) != std::string_view::npos) return true;
    }
    return false;
}

uint32_t clearLockFlags(const std::string& path) {
    // peek turns every failure into nothing, so a missing or unreadable item gives 0.
    std::optional<FileStat> status = FileStat::peek(path);
    if (!status) return 0;
    // Only the bits that were set are returned, so restoreLockFlags sets exactly those again.
    uint32_t bits = status->flags & platform::kLockMask;
    if (bits == 0) return 0;
    platform::changeLockBits(AT_FDCWD, path.c_str(), 0, bits);
    return bits;
}

void restoreLockFlags(const std::string& path, uint32_t bits) {
    // Masking keeps any other flag bits the caller passes from being set.
    bits &= platform::kLockMask;
    if (bits == 0) return;
    if (!FileStat::peek(path)) return;
    platform::changeLockBits(AT_FDCWD, path.c_str(), bits, 0);
}

void removeFile(const std::string& path) {
    if (platform::calls().unlinkAt(AT_FDCWD, path.c_str(), 0) != 0 && errno != ENOENT)
        throw POSIXFailure("unlink", path, errno);
}

void renameItem(const std::string& from, const std::string& to) {
    if (platform::calls().renameAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) throw POSIXFailure("rename", from + " → " + to, errno);
}

void renameExclusive(const std::string& from, const std::string& to) {
    // renameNoReplace returns the error code itself rather than setting errno.
    int error = platform::renameNoReplace(from.c_str(), to.c_str());
    if (error == 0) return;
    // Where exclusive rename is unsupported, the target is looked for first and a plain rename
    // follows only if none is found.
    if (platform::isUnsupportedRename(error)) {
        if (FileStat::peek(to)) throw POSIXFailure("rename", from + " → " + to, EEXIST);
        renameItem(from, to);
        return;
    }
    throw POSIXFailure("rename", from + " → " + to, error);
}

bool swapItems(const std::string& first, const std::string& second) {
    int error = platform::renameExchange(first.c_str(), second.c_str());
    if (error == 0) return true;
    // An unsupported exchange changes nothing and is reported as false, leaving the caller to
    // handle both items some other way.
    if (platform::isUnsupportedRename(error)) return false;
    throw POSIXFailure("swap", first + " ⇄ " + second, error);
}

}  // namespace keldwick
