#include "engine/FileCopier.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <mutex>

#include "drives/VolumeInfo.h"
#include "engine/ChunkStream.h"
#include "engine/ConcurrentFiles.h"
#include "engine/DrivePath.h"
#include "engine/Prefetcher.h"
#include "foundation/EngineError.h"
#include "foundation/FileOps.h"
#include "foundation/ItemName.h"
#include "foundation/Formatting.h"
#include "foundation/PathUtil.h"
#include "foundation/Utf8.h"
#include "platform/FileIO.h"
#include "platform/FileReading.h"
#include "platform/MediumReading.h"
#include "platform/Metadata.h"
#include "platform/POSIXFailure.h"
#include "platform/Statx.h"

namespace keldwick {

namespace {

using platform::Fd;

// Opens for reading without following a final link and without touching the access
// time where this process may ask for that (the original's last use must not move).
Fd openQuietly(int dirfd, const char* name, int flags) {
    return platform::openReadAt(dirfd, name, flags | O_NOFOLLOW | O_NOATIME);
}

struct statx statOf(int fd, const std::string& path) {
    struct statx record;
    if (int error = platform::statxOfDescriptor(fd, record)) throw POSIXFailure("lstat", path, error);
    return record;
}

// 0, or the errno of a status read that found nothing or failed.
int statAt(int dirfd, const std::string& name, struct statx& record) {
    return platform::statxNoFollow(dirfd, name.c_str(), record);
}

std::optional<TreeEntry::Kind> entryKind(uint16_t mode) {
    if (S_ISREG(mode)) return TreeEntry::Kind::file;
    if (S_ISDIR(mode)) return TreeEntry::Kind::directory;
    if (S_ISLNK(mode)) return TreeEntry::Kind::symlink;
    return std::nullopt;
}

bool sameDevice(const struct statx& a, const struct statx& b) {
    return a.stx_dev_major == b.stx_dev_major && a.stx_dev_minor == b.stx_dev_minor;
}

// A file's device and inode.
std::pair<uint64_t, uint64_t> identityOf(const struct statx& record) {
    return {(static_cast<uint64_t>(record.stx_dev_major) << 32) | record.stx_dev_minor, record.stx_ino};
}

// The descriptor a Prefetcher opened by path, when it holds the regular file expected
// there (`expected`, as judged beneath a descriptor) and `record` is its status; else
// nothing, and the caller opens the file itself.
Fd ifTheFile(Fd ahead, std::pair<uint64_t, uint64_t> expected, struct statx& record) {
    if (!ahead || platform::statxOfDescriptor(ahead.get(), record) != 0 || !S_ISREG(record.stx_mode) ||
        identityOf(record) != expected)
        return Fd();
    return ahead;
}

bool sameTime(const struct statx_timestamp& a, const struct statx_timestamp& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The whole target of the link `name` in `dirfd`, however long; nothing on failure.
std::optional<std::string> readLinkAt(int dirfd, const std::string& name) {
    size_t size = 256;
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string buffer(size, '\0');
        ssize_t n = platform::readLinkAt(dirfd, name.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::nullopt;
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        size *= 4;
    }
    return std::nullopt;
}

// The names in an open folder, "." and ".." left out, sorted by bytes. A folder that
// can't be read fully is an error, never a shorter list.
std::vector<std::string> listNames(int dirfd, const std::string& path) {
    return platform::readNames(platform::openDirectory(dirfd, "."), path);
}

// Makes the next reads of the volume holding `path` come from the medium, behind a FUSE
// daemon too (platform::dropDeviceCache). `strict`: a failure is thrown (a copy about to
// be checked); else it is let pass, and reading goes on as well as it can (a drive
// copy brought back, whose digest the journal checks).
void readNextFromMedium(const std::string& path, bool strict) {
    Fd fd = platform::openRead(path, O_PATH | O_NOFOLLOW);
    if (!fd) {
        if (strict) throw POSIXFailure("open", path, errno);
        return;
    }
    try {
        platform::dropDeviceCache(fd.get(), path);
    } catch (const POSIXFailure&) {
        if (strict) throw;
    }
}

// A file small enough for the threads where a tree's files are handled a few at once.
bool smallFile(const TreeEntry& entry) {
    return entry.kind == TreeEntry::Kind::file && entry.size <= ConcurrentFiles::kMaxFileSize;
}

size_t smallFilesOf(const std::vector<TreeEntry>& entries) {
    return static_cast<size_t>(std::count_if(entries.begin(), entries.end(), smallFile));
}

// Whether a FUSE daemon serves the volume holding `path`, whose every open and read of a
// file is a round trip to that one process.
bool servedByDaemonAt(const std::string& path) {
    Fd fd = platform::openRead(path, O_PATH | O_NOFOLLOW);
    return fd && platform::servedByDaemon(fd.get());
}

std::string childPath(const std::string& folder, const std::string& relative) {
    return relative.empty() ? folder : PathUtil::join(folder, relative);
}

// A carried attribute of the source (user.*, POSIX ACLs) that the copy doesn't hold byte
// for byte, with the errno of setting it once more: why the copy's file system refused it.
struct Shortfall {
    std::string name;
    size_t size = 0;
    int error = 0;
};

std::vector<Shortfall> missingAttributes(const platform::MetadataTarget& from, const platform::MetadataTarget& to,
                                         const std::vector<std::string>& sourceNames, platform::Carried which) {
    std::vector<Shortfall> missing;
    for (const auto& name : sourceNames) {
        if (!platform::isCarried(name, which)) continue;
        const auto value = platform::xattrValue(from, name);
        if (!value || platform::xattrValue(to, name) == value) continue;
        const int set = to.isLink() ? platform::calls().lsetxattr(to.path.c_str(), name.c_str(), value->data(),
                                                                   value->size(), 0)
                                    : platform::calls().fsetxattr(to.fd, name.c_str(), value->data(), value->size(), 0);
        const int error = set == 0 ? 0 : errno;
        if (set == 0 && platform::xattrValue(to, name) == value) continue;
        missing.push_back({name, value->size(), error == 0 ? EIO : error});
    }
    return missing;
}

// The carried attributes of the source, all of them missing on a copy whose volume holds
// none, as setting them there would fail.
std::vector<Shortfall> carriedAttributes(const platform::MetadataTarget& from, const std::vector<std::string>& names) {
    std::vector<Shortfall> missing;
    for (const auto& name : names) {
        if (!platform::isCarried(name, platform::Carried::all)) continue;
        if (const auto value = platform::xattrValue(from, name)) missing.push_back({name, value->size(), EOPNOTSUPP});
    }
    return missing;
}

// What of the item the copy's file system couldn't take, named by the first shortfall
// ("a 64 KB extended attribute (“user.big”)"); `sourceNames` for the count of a file
// that has more attributes than the file system holds for one file.
std::string shortfallPhrase(const std::vector<Shortfall>& missing, const platform::MetadataTarget& from,
                            const std::vector<std::string>& sourceNames) {
    const Shortfall& first = missing.front();
    if (!platform::isCarried(first.name, platform::Carried::user))
        return "an access list (ACL) that gives more than its permissions show";
    const std::string large =
        "a " + byteCountText(static_cast<int64_t>(first.size)) + " extended attribute (" + quoted(first.name) + ")";
    if (first.error == E2BIG || first.error == ERANGE) return large;
    if (first.error == ENOSPC || first.error == EDQUOT) {
        // No room for it: its own size, or the number of the others, is the limit passed.
        size_t count = 0;
        int64_t bytes = 0;
        for (const auto& name : sourceNames) {
            if (!platform::isCarried(name, platform::Carried::user)) continue;
            ++count;
            bytes += static_cast<int64_t>(platform::xattrSize(from, name).value_or(0) + name.size());
        }
        if (static_cast<int64_t>(first.size) * 2 >= bytes) return large;
        return std::to_string(count) + " extended attributes (" + byteCountText(bytes) + " in all)";
    }
    if (missing.size() == 1) return "an extended attribute (" + quoted(first.name) + ")";
    return std::to_string(missing.size()) + " extended attributes (" + quoted(first.name) + " among them)";
}

// The shortfalls the destination's format refused for its own limits (it holds none,
// a value too large, too many for one file), kept for the journal; the others, which
// keeping wouldn't cure (a failing medium), are given back.
std::vector<Shortfall> keepRefused(std::vector<Shortfall> missing, const platform::MetadataTarget& from,
                                   const std::string& relative, KeptAttributes& kept) {
    std::vector<Shortfall> left;
    for (auto& shortfall : missing) {
        const int e = shortfall.error;
        if (e != EOPNOTSUPP && e != E2BIG && e != ERANGE && e != ENOSPC) {
            left.push_back(std::move(shortfall));
            continue;
        }
        if (auto value = platform::xattrValue(from, shortfall.name)) kept.add(relative, shortfall.name, std::move(*value));
    }
    return left;
}

// Sets on a copy coming home what the journal kept of its entry, which the drive couldn't
// hold: the journal is this computer's own, so no digest of the drive's need vouch for it.
void setKept(const RecordedMetadata& recorded, const std::string& relative, const platform::MetadataTarget& to,
             const std::string& sourcePath) {
    auto kept = recorded.keptAttributes.find(relative);
    if (kept == recorded.keptAttributes.end() || to.isLink()) return;
    for (const auto& [name, value] : kept->second) {
        if (platform::calls().fsetxattr(to.fd, name.c_str(), value.data(), value.size(), 0) == 0 &&
            platform::xattrValue(to, name) == value)
            continue;
        const std::string what = platform::isCarried(name, platform::Carried::user)
                                     ? "an extended attribute (" + quoted(name) + ")"
                                     : "an access list (ACL)";
        throw EngineError::metadataNotCopied(sourcePath, quoted(ItemName::display(sourcePath)) + " keeps " + what +
                                                             ", which couldn't be copied, so it stayed where it was.");
    }
}

// How far a copy's source is trusted beyond its content (see applyMetadata).
struct Trust {
    std::optional<mode_t> umask;
    const RecordedMetadata* recorded = nullptr;
    bool acls = false;
    bool userAttributes = false;
    std::vector<std::string>* attributesLeft = nullptr;
    KeptAttributes* kept = nullptr;
    // The copy's volume keeps no owner, no extended attribute and of the mode only whether
    // a file may be written (FAT, exFAT): what it can't keep is not set there at all.
    bool bareDestination = false;
};

Trust trustOf(const FileCopier& copier) {
    return {copier.untrustedUmask, copier.recorded ? &*copier.recorded : nullptr, copier.recordedACLs,
            copier.userAttributes, copier.attributesLeft.get(), copier.keptAttributes.get()};
}

struct Times {
    struct statx_timestamp access;
    struct statx_timestamp modification;
};

// Metadata onto a copy, in the order that keeps each step from undoing another: owner
// (which drops file capabilities), attributes and ACLs, mode, the check of tags and
// comments, times, and the lock attributes last (nothing may be changed after them).
// From an untrusted source (a drive: `trust.umask` set) a copy takes its times and a mode
// capped by the mask, never a set-ID or sticky bit, an owner, an attribute, an ACL or a
// lock attribute: none of those is covered by the digests that vouch for the content.
// Where the journal recorded the item, an entry it holds gets its recorded mode, the item
// itself its owner, and, when the record's digests vouched for them, the source's ACLs;
// user attributes come as `trust.userAttributes` says.
void applyMetadata(const struct statx& source, const platform::MetadataTarget& from,
                   const platform::MetadataTarget& to, const std::string& sourcePath, std::optional<Times> times,
                   const Trust& trust, const std::string& relative) {
    if (trust.umask) {
        const auto recordedMode =
            trust.recorded ? trust.recorded->entryModes.find(relative) : std::map<std::string, uint32_t>::const_iterator{};
        const bool recorded = trust.recorded && recordedMode != trust.recorded->entryModes.end();
        if (!to.isLink()) {
            if (recorded && relative.empty()) (void)platform::calls().fchown(to.fd, trust.recorded->uid, trust.recorded->gid);
            // Attributes before the mode: an ACL sets the group bits, which the mode then sets as they were.
            std::vector<Shortfall> missing;
            std::vector<std::string> names;
            if (recorded && trust.acls) {
                names = platform::copyCarriedXattrs(from, to, platform::Carried::acls);
                missing = missingAttributes(from, to, names, platform::Carried::acls);
            }
            if (trust.userAttributes) {
                names = platform::copyCarriedXattrs(from, to, platform::Carried::user);
                auto user = missingAttributes(from, to, names, platform::Carried::user);
                missing.insert(missing.end(), user.begin(), user.end());
            }
            if (!missing.empty()) {
                const std::string phrase = shortfallPhrase(missing, from, names);
                if (!trust.attributesLeft)
                    throw EngineError::metadataNotCopied(sourcePath, quoted(ItemName::display(sourcePath)) + " keeps " +
                                                                         phrase + ", which couldn't be copied, so it "
                                                                                  "stayed where it was.");
                trust.attributesLeft->push_back(quoted(ItemName::display(sourcePath)) + " keeps " + phrase +
                                                " on the drive, which this computer's file system can't store");
            }
            if (trust.recorded) setKept(*trust.recorded, relative, to, sourcePath);
            const mode_t mode = recorded ? recordedMode->second & 07777 : source.stx_mode & 0777 & ~*trust.umask;
            if (platform::calls().fchmod(to.fd, mode) != 0) throw POSIXFailure("chmod", to.path, errno);
        }
        if (times) {
            struct statx withTimes = source;
            withTimes.stx_atime = times->access;
            withTimes.stx_mtime = times->modification;
            platform::copyTimes(withTimes, to);
        }
        return;
    }
    if (!trust.bareDestination) platform::copyOwner(source, to);
    // Every user attribute and ACL arrives whole, or is kept for the journal, or the item
    // stays where it is: compared before the mode, which rewrites an ACL's mask.
    const auto names = trust.bareDestination ? platform::xattrNames(from) : platform::copyXattrs(from, to);
    auto missing = trust.bareDestination ? carriedAttributes(from, names)
                                         : missingAttributes(from, to, names, platform::Carried::all);
    if (trust.kept) missing = keepRefused(std::move(missing), from, relative, *trust.kept);
    if (!missing.empty())
        throw EngineError::metadataNotCopied(sourcePath, quoted(ItemName::display(sourcePath)) + " keeps " +
                                                             shortfallPhrase(missing, from, names) +
                                                             ", which this drive's format can't store, so it stays on "
                                                             "your computer.");
    // Where the mode is only "may be written", a copy made writable already has it.
    if (!trust.bareDestination || (source.stx_mode & 0222) == 0) platform::copyMode(source, to);
    if (times) {
        struct statx withTimes = source;
        withTimes.stx_atime = times->access;
        withTimes.stx_mtime = times->modification;
        platform::copyTimes(withTimes, to);
    }
    platform::copyLockAttributes(source, to);
}

Times timesOf(const struct statx& record) { return {record.stx_atime, record.stx_mtime}; }

struct statx_timestamp timestampOf(Timespec t) {
    struct statx_timestamp out {};
    out.tv_sec = t.seconds;
    out.tv_nsec = static_cast<uint32_t>(t.nanoseconds);
    return out;
}

// After its data and metadata, a copied file is flushed; with `fileAndVolume`, its whole
// volume too where the file system's fsync can't be trusted. `byVolume`: nothing is
// flushed or dropped here; the caller makes the whole tree durable with one syncfs, and
// the verification that follows drops the (then clean) pages before reading. `held`: the
// same, with the copy handed back open for the caller to flush.
enum class Flush { file, fileAndVolume, byVolume, held };

struct CopiedFile {
    std::string sha256;
    int64_t bytes = 0;
    Fd unflushed;  // a clone, or with Flush::held: for the caller to flush
};

// Copied files whose write-back has started, each held open until it is flushed: the mode
// a copy was given may not let this process open it again. Flushed together when the
// batch is full and when the caller asks.
class PendingFlushes {
public:
    // Well below the usual limit of 1024 descriptors, whatever the size of the tree.
    static constexpr size_t kHeld = 256;

    void add(Fd file, std::string path) {
        files_.emplace_back(std::move(file), std::move(path));
        if (files_.size() >= kHeld) flush();
    }

    void flush() {
        for (auto& [file, path] : files_) {
            platform::flushFile(file.get(), path);
            // Only clean pages go: after the flush, all of them.
            ChunkStream::dropCachedPages(file.get());
            if (platform::closeReporting(file) != 0 && errno != EINTR) throw POSIXFailure("write", path, errno);
        }
        files_.clear();
    }

private:
    std::vector<std::pair<Fd, std::string>> files_;
};

// From this size on, finding the device behind a FUSE drive (the mount table, perhaps
// udisks2) costs less than it saves.
constexpr int64_t kEarlyWriteBackSize = 64 << 20;

// The copy of a regular file open as `source`, whose status `before` was read from that
// descriptor.
CopiedFile copyOpenFile(const Fd& source, const struct statx& before, const std::string& sourcePath,
                        int destinationDir, const std::string& destinationName, const std::string& destinationPath,
                        Flush flush, int64_t chunkSize, const ChunkStream::Progress& progress, const Trust& trust,
                        const std::string& relative) {
    Fd destination(platform::calls().openAt(destinationDir, destinationName.c_str(),
                                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (destination.get() < 0) throw POSIXFailure("create", destinationPath, errno);
    // From a drive, the bytes come from the medium: pages cached under another name of the
    // same file (a drive that ignores case) may hold an older content.
    if (trust.umask) ChunkStream::dropCachedPages(source.get());

    // A file the record says had holes gets them back even from a copy written out in
    // full (a drive without holes); elsewhere the source's own holes are kept.
    const bool hadHoles = trust.recorded && trust.recorded->sparseEntries.count(relative) != 0;
    // A large file copied to a FUSE drive sends what its daemon wrote to the medium as it
    // goes, so that its flush doesn't wait for all of it.
    const bool large = static_cast<int64_t>(before.stx_size) >= kEarlyWriteBackSize;
    Fd device = large && !trust.umask && flush != Flush::held ? platform::backingDevice(destination.get()) : Fd();
    // A file of more than one chunk goes to a FUSE daemon with direct I/O: each chunk goes
    // to the daemon straight from its buffer instead of page by page through the page
    // cache, which keeps pages of the copy its check would only drop.
    if (!trust.umask && static_cast<int64_t>(before.stx_size) > chunkSize &&
        platform::servedByDaemon(destination.get()))
        (void)platform::setDirectIO(destination.get(), true);
    auto copied = ChunkStream::copy(source.get(), destination.get(), chunkSize,
                                    hadHoles ? ChunkStream::Holes::zeroBlocks : ChunkStream::Holes::asSource, progress,
                                    sourcePath, destinationPath, &before, device ? device.get() : -1);

    // A file written while it was read gives a copy that matches no version of it.
    struct statx after = statOf(source.get(), sourcePath);
    if (copied.bytes != static_cast<int64_t>(before.stx_size) || after.stx_size != before.stx_size ||
        !sameTime(after.stx_mtime, before.stx_mtime) || !sameTime(after.stx_ctime, before.stx_ctime))
        throw EngineError::sourceChanged(sourcePath);

    applyMetadata(before, {source.get(), sourcePath}, {destination.get(), destinationPath}, sourcePath,
                  timesOf(before), trust, relative);

    if (flush == Flush::held) return {copied.sha256, copied.bytes, std::move(destination)};
    if (flush == Flush::byVolume) {
        if (platform::closeReporting(destination) != 0 && errno != EINTR)
            throw POSIXFailure("write", destinationPath, errno);
        return {copied.sha256, copied.bytes, Fd()};
    }
    platform::flushFile(destination.get(), destinationPath);
    if (flush == Flush::fileAndVolume) platform::syncVolumeIfUntrusted(destination.get(), destinationPath);
    // Only clean pages go: after the flush, all of them. A copy made on a drive is read
    // back from the medium, behind a FUSE daemon too.
    ChunkStream::dropCachedPages(destination.get());
    if (!trust.umask) platform::dropDeviceCache(destination.get(), destinationPath);
    if (platform::closeReporting(destination) != 0 && errno != EINTR) throw POSIXFailure("write", destinationPath, errno);
    return {copied.sha256, copied.bytes, Fd()};
}

CopiedFile copyFileAt(int sourceDir, const std::string& sourceName, const std::string& sourcePath, int destinationDir,
                      const std::string& destinationName, const std::string& destinationPath, Flush flush,
                      int64_t chunkSize, const ChunkStream::Progress& progress, const Trust& trust,
                      const std::string& relative) {
    Fd source(openQuietly(sourceDir, sourceName.c_str(), O_NONBLOCK));
    if (source.get() < 0) throw POSIXFailure("open", sourcePath, errno);
    struct statx before = statOf(source.get(), sourcePath);
    // Anything but a regular file (a FIFO swapped in) must not be read.
    if (!S_ISREG(before.stx_mode)) throw EngineError::unsupportedItem(sourcePath);
    return copyOpenFile(source, before, sourcePath, destinationDir, destinationName, destinationPath, flush, chunkSize,
                        progress, trust, relative);
}

// A file of the walk with more than one name: its link count and the names it has in the tree.
struct LinkedFile {
    uint32_t linkCount = 0;
    std::vector<std::string> paths;
};

// The walk with what the copier needs besides the entries: the status of each folder
// taken before it was listed (listing may move its access time), and the files with more
// than one name (one device holds the whole tree, so an inode number names a file).
struct Walk {
    std::vector<TreeEntry> entries;
    // Each file's device and inode, in walk order: what a descriptor opened for it later
    // by its path must be.
    std::vector<std::pair<uint64_t, uint64_t>> files;
    std::map<std::string, struct statx> folders;  // by relative path; "" is the top
    std::map<std::string, uint64_t> inodeOf;      // files with more than one name, by relative path
    std::map<uint64_t, LinkedFile> linked;
};

FileCopier::HardLinks hardLinksOf(const Walk& walk) {
    FileCopier::HardLinks links;
    std::map<uint64_t, int64_t> numbers;
    for (const auto& entry : walk.entries) {
        auto inode = walk.inodeOf.find(entry.path);
        if (inode == walk.inodeOf.end()) continue;
        const LinkedFile& file = walk.linked.at(inode->second);
        if (file.paths.size() >= 2) {
            const int64_t next = static_cast<int64_t>(numbers.size()) + 1;
            links.groups[entry.path] = numbers.emplace(inode->second, next).first->second;
        }
        if (file.linkCount > file.paths.size()) links.reachingOutside.insert(entry.path);
    }
    return links;
}

class Walker {
public:
    Walker(std::string top, FileCopier::SpecialFiles specials) : top_(std::move(top)), specials_(specials) {}

    Walk run() {
        Fd topFd(openQuietly(AT_FDCWD, top_.c_str(), O_DIRECTORY));
        if (topFd.get() < 0) throw POSIXFailure("opendir", top_, errno);
        topStatus_ = statOf(topFd.get(), top_);
        result_.folders[""] = topStatus_;
        visit(topFd.get(), "");
        return std::move(result_);
    }

private:
    void visit(int dirfd, const std::string& prefix) {
        std::string folderPath = childPath(top_, prefix);
        for (const auto& name : listNames(dirfd, folderPath)) {
            std::string relative = prefix.empty() ? name : prefix + "/" + name;
            std::string full = PathUtil::join(top_, relative);
            // Names are recorded in JSON and the journal, which take UTF-8 only.
            if (!Utf8::isValid(name)) throw EngineError::unsupportedItem(full);
            struct statx record;
            if (int error = statAt(dirfd, name, record)) {
                if (error == ENOENT || error == ENOTDIR) continue;  // vanished meanwhile
                throw POSIXFailure("lstat", full, error);
            }
            if (!sameDevice(record, topStatus_) || platform::isMountRoot(record))
                throw EngineError::notEligible(top_, quoted(relative) + ": On another disk");
            auto kind = entryKind(record.stx_mode);
            if (!kind) {
                if (specials_ == FileCopier::SpecialFiles::skip) continue;
                throw EngineError::unsupportedItem(full);
            }
            TreeEntry entry{relative, *kind, 0, std::nullopt, std::nullopt};
            switch (*kind) {
                case TreeEntry::Kind::file:
                    entry.size = static_cast<int64_t>(record.stx_size);
                    result_.files.push_back(identityOf(record));
                    if (record.stx_nlink >= 2) {
                        LinkedFile& file = result_.linked[record.stx_ino];
                        file.linkCount = record.stx_nlink;
                        file.paths.push_back(relative);
                        result_.inodeOf[relative] = record.stx_ino;
                    }
                    result_.entries.push_back(std::move(entry));
                    break;
                case TreeEntry::Kind::symlink: {
                    auto target = readLinkAt(dirfd, name);
                    if (!target || !Utf8::isValid(*target)) throw EngineError::unsupportedItem(full);
                    entry.target = std::move(*target);
                    result_.entries.push_back(std::move(entry));
                    break;
                }
                case TreeEntry::Kind::directory: {
                    Fd child(openQuietly(dirfd, name.c_str(), O_DIRECTORY));
                    if (child.get() < 0) {
                        if (errno == ENOENT) continue;
                        throw POSIXFailure("opendir", full, errno);
                    }
                    result_.folders[relative] = record;
                    result_.entries.push_back(std::move(entry));
                    visit(child.get(), relative);
                    break;
                }
            }
        }
    }

    std::string top_;
    FileCopier::SpecialFiles specials_;
    struct statx topStatus_ {};
    Walk result_;
};

std::string parentOf(const std::string& relative) {
    auto slash = relative.rfind('/');
    return slash == std::string::npos ? "" : relative.substr(0, slash);
}

std::string lastComponent(const std::string& relative) {
    auto slash = relative.rfind('/');
    return slash == std::string::npos ? relative : relative.substr(slash + 1);
}

// Files with several names already hashed in one pass over a tree, by device and inode.
using HashedFiles = std::map<std::pair<uint64_t, uint64_t>, ChunkStream::Result>;

// The digest and size of the file open as `fd`, whose status is `record`; `dropped`: its
// cached pages were dropped before it was read ahead. With `hashed`, a file with several
// names is read once.
ChunkStream::Result hashOpenFile(const Fd& fd, const struct statx& record, bool dropped, const std::string& path,
                                 int64_t chunkSize, HashedFiles* hashed, bool direct = false) {
    const auto file = identityOf(record);
    const bool several = hashed && record.stx_nlink >= 2;
    if (several) {
        if (auto found = hashed->find(file); found != hashed->end()) return found->second;
    }
    auto result = ChunkStream::hashFromMedium(fd.get(), chunkSize, path, dropped, &record, direct);
    if (several) hashed->emplace(file, result);
    return result;
}

// The digest and size of a file as the medium holds it. With `hashed`, a file with
// several names is read once: the name opened now is the file read before. `ahead`: the
// descriptor a Prefetcher reading from the medium dropped and read the file ahead
// through, used when it is the file `named` (the path's status just read) says.
ChunkStream::Result hashFile(const std::string& path, int64_t chunkSize, HashedFiles* hashed = nullptr,
                             Fd ahead = Fd(), const struct statx* named = nullptr) {
    struct statx record;
    Fd fd = named ? ifTheFile(std::move(ahead), identityOf(*named), record) : Fd();
    const bool dropped = fd.valid();
    if (!fd) {
        fd = openQuietly(AT_FDCWD, path.c_str(), O_NONBLOCK);
        if (fd.get() < 0) throw POSIXFailure("open", path, errno);
        record = statOf(fd.get(), path);
        if (!S_ISREG(record.stx_mode)) throw POSIXFailure("open", path, EINVAL);
    }
    return hashOpenFile(fd, record, dropped, path, chunkSize, hashed);
}

// The status of an entry of a copy being checked; one that is gone fails the check.
struct statx statusForCheck(const std::string& path) {
    struct statx record;
    if (int error = statAt(AT_FDCWD, path, record)) {
        if (error == ENOENT || error == ENOTDIR) throw EngineError::checksumMismatch(path);
        throw POSIXFailure("lstat", path, error);
    }
    return record;
}

// The file of a copy at `path`, open as `fd` with the status `record` read from it,
// checked against its entry: a file still, of its size and digest. `dropped`: its cached
// pages were dropped before it was read ahead. `direct`: a large file is read with direct
// I/O (the copy lies on a volume a FUSE daemon serves).
void checkFile(const std::string& path, const TreeEntry& entry, const Fd& fd, const struct statx& record,
               bool dropped, int64_t chunkSize, HashedFiles* hashed, bool direct) {
    if (entryKind(record.stx_mode) != entry.kind || static_cast<int64_t>(record.stx_size) != entry.size)
        throw EngineError::checksumMismatch(path);
    auto result = hashOpenFile(fd, record, dropped, path, chunkSize, hashed, direct);
    if (result.bytes != entry.size || !entry.sha256 || result.sha256 != *entry.sha256)
        throw EngineError::checksumMismatch(path);
}

// The same for the file of a copy at `path`, opened here without following a link. Its
// status is read once, from the open descriptor, which is what is then read: a status by
// name first would be one more round trip to a FUSE daemon, and would prove nothing of
// the file opened after it. Gone, or anything but a file there, fails the check.
void checkFileAt(const std::string& path, const TreeEntry& entry, int64_t chunkSize, HashedFiles* hashed,
                 bool direct) {
    Fd fd = openQuietly(AT_FDCWD, path.c_str(), O_NONBLOCK);
    if (fd.get() < 0) {
        if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == ENXIO)
            throw EngineError::checksumMismatch(path);
        throw POSIXFailure("open", path, errno);
    }
    checkFile(path, entry, fd, statOf(fd.get(), path), false, chunkSize, hashed, direct);
}

// The files among the entries, with their paths below `root`, for a Prefetcher.
std::vector<Prefetcher::File> filesOf(const std::string& root, const std::vector<TreeEntry>& entries) {
    std::vector<Prefetcher::File> files;
    for (const auto& entry : entries)
        if (entry.kind == TreeEntry::Kind::file) files.push_back({childPath(root, entry.path), entry.size});
    return files;
}

// One folder copy: the walk of the source, and the two top folders held open so that
// every entry is reached beneath them by descriptor.
class TreeCopy {
public:
    TreeCopy(std::string source, std::string destination, Walk walked, Trust trust,
             const std::map<std::string, std::string>* cloneCandidates = nullptr,
             std::optional<int64_t> cloneAllowance = std::nullopt)
        : source_(std::move(source)), destination_(std::move(destination)), walked_(std::move(walked)),
          trust_(trust), cloneCandidates_(cloneCandidates), cloneAllowance_(cloneAllowance),
          sourceTop_(openQuietly(AT_FDCWD, source_.c_str(), O_DIRECTORY)) {
        if (sourceTop_.get() < 0) throw POSIXFailure("opendir", source_, errno);
        if (platform::calls().mkdirAt(AT_FDCWD, destination_.c_str(), 0700) != 0)
            throw POSIXFailure("mkdir", destination_, errno);
        // Opened before anything is written in it: syncfs reports a failed write-back on
        // the volume only through descriptors opened before it happened. And it is the
        // copy's own volume, whatever its parent's name leads to.
        destinationTop_ = platform::openDirectory(AT_FDCWD, destination_, O_NOFOLLOW);
        if (destinationTop_.get() < 0) throw POSIXFailure("open", destination_, errno);
        byVolume_ = platform::fsyncIsTrusted(destinationTop_.get());
        trust_.bareDestination = !trust_.umask && platform::keepsNoFileMetadata(destinationTop_.get());
        int64_t bytes = 0;
        for (const auto& entry : walked_.entries) bytes += entry.size;
        if (!byVolume_ && !trust_.umask && bytes >= kWriteBackStep)
            device_ = platform::backingDevice(destinationTop_.get());
        // From the home to a drive a FUSE daemon serves, a few files at once. A copy back
        // home, or one that clones, keeps its one thread: what it shares with its files'
        // copies (what stayed behind, the contents already written) is written in turn.
        if (!byVolume_ && !trust_.umask && !cloneCandidates_)
            threads_ = ConcurrentFiles::threadsFor(smallFilesOf(walked_.entries),
                                                   platform::servedByDaemon(destinationTop_.get()),
                                                   ConcurrentFiles::processors());
    }

    // Every walked entry copied in walk order, each checked against the walk first.
    std::vector<TreeEntry> copyEntries(int64_t chunkSize, const FileCopier::Progress& progress) {
        // Open folders of the entry being copied, from the top down; walk order puts each
        // folder before its content, so an entry's folder is always on this stack.
        // Frames are shared with the copies of their files still running on other threads.
        std::vector<std::shared_ptr<Frame>> stack;
        stack.push_back(std::make_shared<Frame>(
            Frame{"", platform::duplicate(sourceTop_.get()), platform::duplicate(destinationTop_.get())}));
        // Reserved whole: the copies on other threads fill in their own entries.
        std::vector<TreeEntry> entries;
        entries.reserve(walked_.entries.size());
        int64_t earlierFiles = 0;
        std::unique_ptr<ConcurrentFiles> concurrent;
        if (threads_ > 0)
            concurrent = std::make_unique<ConcurrentFiles>(threads_, [&](int64_t bytes) {
                if (progress) progress(earlierFiles + bytes);
            });
        // Several threads reading the source at once need no reading ahead.
        Prefetcher prefetcher(concurrent ? std::vector<Prefetcher::File>() : filesOf(source_, walked_.entries), false);
        size_t fileIndex = 0;
        for (const auto& walkedEntry : walked_.entries) {
            const std::string& relative = walkedEntry.path;
            const std::string parent = parentOf(relative);
            while (stack.size() > 1 && stack.back()->relative != parent) stack.pop_back();
            if (stack.back()->relative != parent)
                throw EngineError::invalidState("The copy lost its place in the folder.");
            Frame& frame = *stack.back();
            const Names names{lastComponent(relative), PathUtil::join(source_, relative),
                              PathUtil::join(destination_, relative)};
            // Small files go to the threads; a large one streams here meanwhile, bounded by
            // bandwidth rather than round trips.
            if (walkedEntry.kind == TreeEntry::Kind::file && concurrent) {
                if (!copiedAlone(relative)) {
                    // One of several names of a file, linked to the copy of its first: that copy done.
                    concurrent->finish();
                } else if (smallFile(walkedEntry)) {
                    entries.push_back({relative, walkedEntry.kind, 0, std::nullopt, std::nullopt});
                    concurrent->add([this, frame = stack.back(), names, walked = walked_.files.at(fileIndex++),
                                     entry = &entries.back(), chunkSize](const ConcurrentFiles::Progress& report) {
                        Fd source;
                        const struct statx record = openedFile(*frame, names, source, Fd(), walked);
                        auto copied = copyOpenFile(source, record, names.source, frame->destination.get(), names.name,
                                                   names.destination, Flush::held, chunkSize, report, trust_,
                                                   entry->path);
                        source.reset();
                        holdLast(std::move(copied.unflushed), names.destination);
                        startWriteBackEvery(copied.bytes);
                        entry->size = copied.bytes;
                        entry->sha256 = std::move(copied.sha256);
                    });
                    continue;
                }
            }
            // A file is opened once (by the prefetcher, or here when that isn't the file
            // walked) and its status read from the open descriptor; other entries are
            // checked by name.
            Fd source;
            const struct statx record =
                walkedEntry.kind == TreeEntry::Kind::file
                    ? openedFile(frame, names, source, prefetcher.reach(fileIndex), walked_.files.at(fileIndex))
                    : checkedStatus(frame, names, walkedEntry);

            TreeEntry entry{relative, walkedEntry.kind, 0, std::nullopt, std::nullopt};
            switch (walkedEntry.kind) {
                case TreeEntry::Kind::directory:
                    stack.push_back(std::make_shared<Frame>(copyFolder(frame, names, relative)));
                    break;
                case TreeEntry::Kind::symlink:
                    entry.target = copyLink(frame, names, record, walkedEntry, trust_.umask.has_value());
                    break;
                case TreeEntry::Kind::file: {
                    ++fileIndex;
                    const FirstCopy* first = linkable(names, record, relative, chunkSize);
                    if (first && linkTo(*first, frame, names, relative)) {
                        entry.size = first->bytes;
                        entry.sha256 = first->sha256;
                        break;
                    }
                    if (auto cloned = cloneOfSameContent(frame, names, source, record, relative, chunkSize)) {
                        earlierFiles += cloned->bytes;
                        if (progress) progress(earlierFiles);
                        entry.size = cloned->bytes;
                        entry.sha256 = std::move(cloned->sha256);
                        remember(relative, record, entry);
                        break;
                    }
                    if (cloneCandidates_ && cloneCandidates_->count(relative)) {
                        // Counted as a clone, it takes room after all.
                        unclonedBytes_ += static_cast<int64_t>(record.stx_size);
                        if (cloneAllowance_ && unclonedBytes_ > *cloneAllowance_)
                            throw EngineError::notEnoughSpaceOnComputer(unclonedBytes_, *cloneAllowance_);
                    }
                    auto copied = copyOpenFile(source, record, names.source, frame.destination.get(), names.name,
                                               names.destination, byVolume_ ? Flush::byVolume : Flush::held,
                                               chunkSize,
                                               [&](int64_t done) {
                                                   if (!progress) return;
                                                   progress(earlierFiles + done +
                                                            (concurrent ? concurrent->bytes() : 0));
                                               },
                                               trust_, relative);
                    source.reset();
                    if (copied.unflushed) holdLast(std::move(copied.unflushed), names.destination);
                    startWriteBackEvery(copied.bytes);
                    earlierFiles += copied.bytes;
                    entry.size = copied.bytes;
                    entry.sha256 = std::move(copied.sha256);
                    remember(relative, record, entry);
                    if (cloneCandidates_) byContent_.emplace(*entry.sha256, std::make_pair(relative, entry.size));
                    break;
                }
            }
            entries.push_back(std::move(entry));
        }
        if (concurrent) concurrent->finish();
        pending_.flush();
        if (lastFile_) {
            platform::flushFile(lastFile_.get(), lastPath_);
            closeWritten(lastFile_, lastPath_);
        }
        return entries;
    }

    // Folders last and deepest first: creating their content moved their dates. Where the
    // volume's fsync can't be trusted, each is flushed once its entries and metadata are
    // final (a FUSE daemon's own record of a folder is reached by nothing else); elsewhere
    // flush() covers them.
    void applyFolderMetadata(const std::vector<TreeEntry>& entries) {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
            if (it->kind != TreeEntry::Kind::directory) continue;
            Fd sourceDir(openQuietly(sourceTop_.get(), it->path.c_str(), O_DIRECTORY));
            if (sourceDir.get() < 0) throw EngineError::sourceChanged(PathUtil::join(source_, it->path));
            const std::string destinationPath = PathUtil::join(destination_, it->path);
            Fd destinationDir = platform::openDirectory(destinationTop_.get(), it->path, O_NOFOLLOW);
            if (destinationDir.get() < 0) throw POSIXFailure("open", destinationPath, errno);
            applyFolder(it->path, sourceDir.get(), destinationDir.get());
            if (!byVolume_) platform::flushFolderAt(destinationDir.get(), destinationPath);
        }
        applyFolder("", sourceTop_.get(), destinationTop_.get());
        if (!byVolume_) platform::flushFolderAt(destinationTop_.get(), destination_);
    }

    // The whole tree durable in one wait: one syncfs of the volume, whose disk merges the
    // writes of every file and folder, where a fsync each would wait its turn once per
    // file. Where fsync can't be trusted, the files are not flushed one by one either: a
    // flush there may cover less than the file, and only the syncfs after them is relied
    // on. The folders' flushes and the last file's come first, as the only calls that
    // reach a FUSE daemon (which writes what it holds of the volume, its allocation map
    // among it, when a file is flushed; a syncfs stops at the device beneath it).
    void flush() {
        if (byVolume_)
            platform::syncVolume(destinationTop_.get(), destination_);
        else
            platform::syncVolumeIfUntrusted(destinationTop_.get(), destination_);
    }

    // The names the copy made of one file, by path: their group's number.
    const FileCopier::LinkGroups& linkGroups() const { return linked_; }

private:
    // Behind a FUSE daemon what it wrote waits in the device's cache for the flush at the
    // end: sent to the medium in steps meanwhile, the flush finds little left.
    void startWriteBackEvery(int64_t bytes) {
        if (!device_) return;
        {
            std::lock_guard guard(sharedLock_);
            unsentBytes_ += bytes;
            if (unsentBytes_ < kWriteBackStep) return;
            unsentBytes_ = 0;
        }
        platform::startDeviceWriteBack(device_.get());
    }
    static constexpr int64_t kWriteBackStep = 16 << 20;

    // Keeps the file just copied open for the tree's one file flush, closing the one before.
    void holdLast(Fd file, std::string path) {
        {
            std::lock_guard guard(sharedLock_);
            std::swap(lastFile_, file);
            std::swap(lastPath_, path);
        }
        if (file) closeWritten(file, path);
    }
    // A close can report a write the file's flush left unfinished.
    static void closeWritten(Fd& file, const std::string& path) {
        if (platform::closeReporting(file) != 0 && errno != EINTR) throw POSIXFailure("write", path, errno);
    }

    // A file copied on its own, as the walk saw it: not one of several names of a file.
    bool copiedAlone(const std::string& relative) const { return walked_.inodeOf.count(relative) == 0; }

    // The copy a group's further names are linked to.
    struct FirstCopy {
        std::string relative;
        std::string sha256;
        int64_t bytes = 0;
        uint64_t sourceInode = 0;
        int64_t group = 0;  // its number among the copy's groups
    };
    struct Frame {
        std::string relative;
        Fd source;
        Fd destination;
    };
    // An entry's name in its folder, and its full paths for errors.
    struct Names {
        std::string name;
        std::string source;
        std::string destination;
    };

    // The entry's status now, which must still be of the kind walked.
    static struct statx checkedStatus(const Frame& frame, const Names& names, const TreeEntry& walkedEntry) {
        struct statx record;
        if (int error = statAt(frame.source.get(), names.name, record)) {
            if (error == ENOENT || error == ENOTDIR) throw EngineError::sourceChanged(names.source);
            throw POSIXFailure("lstat", names.source, error);
        }
        if (entryKind(record.stx_mode) != walkedEntry.kind) throw EngineError::unsupportedItem(names.source);
        return record;
    }

    // The walked file opened for copying, into `source`, and its status read from it,
    // with the errors the check by name gives: gone is a changed source, and anything
    // but a regular file now (a link, a FIFO, a socket) can't be copied. `ahead`, opened
    // by path, serves only when it is the very file the walk judged (`walked`).
    static struct statx openedFile(const Frame& frame, const Names& names, Fd& source, Fd ahead,
                                   std::pair<uint64_t, uint64_t> walked) {
        struct statx known;
        source = ifTheFile(std::move(ahead), walked, known);
        // Still under its name: whatever took the name after the walk is refused below.
        struct statx named;
        if (source && statAt(frame.source.get(), names.name, named) == 0 && identityOf(named) == walked) return known;
        source = openQuietly(frame.source.get(), names.name.c_str(), O_NONBLOCK);
        if (source.get() < 0) {
            if (errno == ENOENT || errno == ENOTDIR) throw EngineError::sourceChanged(names.source);
            if (errno == ELOOP || errno == ENXIO) throw EngineError::unsupportedItem(names.source);
            throw POSIXFailure("open", names.source, errno);
        }
        const struct statx record = statOf(source.get(), names.source);
        if (!S_ISREG(record.stx_mode)) throw EngineError::unsupportedItem(names.source);
        return record;
    }

    // The folder made in the copy; gives the frame of both, opened, for its content.
    static Frame copyFolder(const Frame& frame, const Names& names, const std::string& relative) {
        if (platform::calls().mkdirAt(frame.destination.get(), names.name.c_str(), 0700) != 0)
            throw POSIXFailure("mkdir", names.destination, errno);
        Fd sourceDir(openQuietly(frame.source.get(), names.name.c_str(), O_DIRECTORY));
        if (sourceDir.get() < 0) {
            if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP) throw EngineError::sourceChanged(names.source);
            throw POSIXFailure("opendir", names.source, errno);
        }
        Fd destinationDir = platform::openDirectory(frame.destination.get(), names.name, O_NOFOLLOW);
        if (destinationDir.get() < 0) throw POSIXFailure("open", names.destination, errno);
        return {relative, std::move(sourceDir), std::move(destinationDir)};
    }

    // The link made in the copy with the walked target, its owner, attributes and times.
    static std::string copyLink(const Frame& frame, const Names& names, const struct statx& record,
                                const TreeEntry& walkedEntry, bool untrusted) {
        auto target = readLinkAt(frame.source.get(), names.name);
        if (!target || target != walkedEntry.target) throw EngineError::sourceChanged(names.source);
        if (platform::calls().symlinkAt(target->c_str(), frame.destination.get(), names.name.c_str()) != 0)
            throw POSIXFailure("symlink", names.destination, errno);
        platform::MetadataTarget from{-1, names.source};
        platform::MetadataTarget to{-1, names.destination};
        if (!untrusted) {
            platform::copyOwner(record, to);
            platform::copyXattrs(from, to);
        }
        platform::copyTimes(record, to);
        return std::move(*target);
    }

    // The group a file belongs to: from a trusted source the file itself (its inode), from
    // an untrusted one the group the journal recorded. Nothing for a file of one name.
    std::optional<int64_t> groupKey(const struct statx& record, const std::string& relative) const {
        if (!trust_.umask) {
            if (record.stx_nlink < 2) return std::nullopt;
            return static_cast<int64_t>(record.stx_ino);
        }
        if (!trust_.recorded) return std::nullopt;
        auto group = trust_.recorded->linkGroups.find(relative);
        if (group == trust_.recorded->linkGroups.end()) return std::nullopt;
        return group->second;
    }

    // The copy this file becomes a further name of, or nothing to copy it on its own. From
    // an untrusted source, names recorded as one file that the source no longer has as one
    // are linked only when their contents match: two files that differ never become one.
    const FirstCopy* linkable(const Names& names, const struct statx& record, const std::string& relative,
                              int64_t chunkSize) const {
        auto key = groupKey(record, relative);
        if (!key) return nullptr;
        auto found = firstCopies_.find(*key);
        if (found == firstCopies_.end()) return nullptr;
        const FirstCopy& first = found->second;
        if (!trust_.umask || record.stx_ino == first.sourceInode) return &first;
        if (static_cast<int64_t>(record.stx_size) != first.bytes) return nullptr;
        const auto hashed = hashFile(names.source, chunkSize);
        return hashed.bytes == first.bytes && hashed.sha256 == first.sha256 ? &first : nullptr;
    }

    void remember(const std::string& relative, const struct statx& record, const TreeEntry& entry) {
        auto key = groupKey(record, relative);
        if (!key || !entry.sha256) return;
        const int64_t number = static_cast<int64_t>(firstCopies_.size()) + 1;
        firstCopies_.emplace(*key, FirstCopy{relative, *entry.sha256, entry.size, record.stx_ino, number});
    }

    // The file made a further name of its group's first copy, which holds its content,
    // metadata and times already. False where the volume takes no further name for that
    // copy (too many names, or none at all): the file is then copied on its own.
    bool linkTo(const FirstCopy& first, const Frame& frame, const Names& names, const std::string& relative) {
        if (platform::calls().linkAt(destinationTop_.get(), first.relative.c_str(), frame.destination.get(),
                                     names.name.c_str(), 0) != 0) {
            if (errno == EMLINK || errno == EPERM || errno == EOPNOTSUPP) return false;
            throw POSIXFailure("link", names.destination, errno);
        }
        linked_[first.relative] = first.group;
        linked_[relative] = first.group;
        return true;
    }

    // The file as a clone of the copy already made of the same content, for a file the
    // caller expects to hold it; nothing to copy it as usual (another content, a volume
    // that can't clone, a copy that can't be opened), with `source` open on it again.
    std::optional<CopiedFile> cloneOfSameContent(const Frame& frame, const Names& names, Fd& source,
                                                 const struct statx& record, const std::string& relative,
                                                 int64_t chunkSize) {
        if (!cloneCandidates_ || cannotClone_) return std::nullopt;
        auto expected = cloneCandidates_->find(relative);
        if (expected == cloneCandidates_->end()) return std::nullopt;
        auto earlier = byContent_.find(expected->second);
        if (earlier == byContent_.end() || earlier->second.second != static_cast<int64_t>(record.stx_size))
            return std::nullopt;
        // Same content only as read from the drive now, whatever the journal expected.
        const auto hashed = ChunkStream::hashFromMedium(source.get(), chunkSize, names.source);
        std::optional<CopiedFile> cloned;
        if (hashed.sha256 == expected->second && hashed.bytes == earlier->second.second) {
            Fd from(platform::openReadAt(destinationTop_.get(), earlier->second.first.c_str(), O_NOFOLLOW));
            Fd copy(platform::calls().openAt(frame.destination.get(), names.name.c_str(),
                                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
            if (copy.get() < 0) throw POSIXFailure("create", names.destination, errno);
            if (from && platform::calls().cloneFile(copy.get(), from.get()) == 0) {
                cloned = CopiedFile{hashed.sha256, hashed.bytes, std::move(copy)};
            } else {
                cannotClone_ = true;
                copy.reset();
                if (platform::calls().unlinkAt(frame.destination.get(), names.name.c_str(), 0) != 0)
                    throw POSIXFailure("unlink", names.destination, errno);
            }
        }
        if (!cloned) {
            source = Fd();
            const struct statx again = openedFile(frame, names, source, Fd(), identityOf(record));
            if (again.stx_ino != record.stx_ino) throw EngineError::sourceChanged(names.source);
            return std::nullopt;
        }
        // A file written while it was read matches no version of it.
        const struct statx after = statOf(source.get(), names.source);
        if (after.stx_size != record.stx_size || !sameTime(after.stx_mtime, record.stx_mtime) ||
            !sameTime(after.stx_ctime, record.stx_ctime))
            throw EngineError::sourceChanged(names.source);
        applyMetadata(record, {source.get(), names.source}, {cloned->unflushed.get(), names.destination},
                      names.source, timesOf(record), trust_, relative);
        source.reset();
        pending_.add(std::move(cloned->unflushed), names.destination);
        return cloned;
    }

    void applyFolder(const std::string& relative, int sourceFd, int destinationFd) {
        const struct statx& before = walked_.folders.at(relative);
        std::string sourcePath = childPath(source_, relative);
        applyMetadata(before, {sourceFd, sourcePath}, {destinationFd, childPath(destination_, relative)}, sourcePath,
                      timesOf(before), trust_, relative);
    }

    std::string source_;
    std::string destination_;
    Walk walked_;
    Trust trust_;
    const std::map<std::string, std::string>* cloneCandidates_ = nullptr;
    std::optional<int64_t> cloneAllowance_;
    int64_t unclonedBytes_ = 0;
    Fd sourceTop_;
    Fd destinationTop_;
    bool byVolume_ = false;  // the volume's fsync is trusted: nothing but one syncfs
    size_t threads_ = 0;     // where files are copied a few at once, on this many threads
    std::mutex sharedLock_;  // what those copies share: the file held last, the bytes unsent
    Fd lastFile_;            // where it isn't, the last file copied, held for its flush
    Fd device_;              // the block device a FUSE daemon writes the copy to
    int64_t unsentBytes_ = 0;  // copied since its write-back was last started
    std::string lastPath_;
    PendingFlushes pending_;
    std::map<int64_t, FirstCopy> firstCopies_;  // by group key
    FileCopier::LinkGroups linked_;
    // The first copy written of each content: its relative path and size, by digest.
    std::map<std::string, std::pair<std::string, int64_t>> byContent_;
    bool cannotClone_ = false;  // the destination refused a clone once: it won't take one
};

}  // namespace

std::string FileCopier::copyFile(const std::string& source, const std::string& destination, bool fullSync,
                                 const Progress& progress) const {
    if (untrustedUmask) readNextFromMedium(source, false);
    Trust trust = trustOf(*this);
    if (!untrustedUmask) {
        // The folder the copy is made in is on the copy's volume: the copy's name is no mount point.
        const std::string parent = PathUtil::parent(destination);
        Fd folder = platform::openRead(parent.empty() ? "." : parent, O_PATH | O_DIRECTORY);
        trust.bareDestination = folder && platform::keepsNoFileMetadata(folder.get());
    }
    return copyFileAt(AT_FDCWD, source, source, AT_FDCWD, destination, destination,
                      fullSync ? Flush::fileAndVolume : Flush::file, chunkSize, progress, trust, "")
        .sha256;
}

std::vector<TreeEntry> FileCopier::copyTree(const std::string& source, const std::string& destination,
                                            const Progress& progress, LinkGroups* linked) const {
    auto status = FileStat::read(source);
    if (!status) throw POSIXFailure("lstat", source, ENOENT);
    if (!status->isDirectory()) throw EngineError::unsupportedItem(source);
    if (untrustedUmask) readNextFromMedium(source, false);
    Walk walked = Walker(source, SpecialFiles::refuse).run();
    if (!leaveOut.empty())
        std::erase_if(walked.entries, [&](const TreeEntry& entry) {
            return entry.kind == TreeEntry::Kind::symlink && leaveOut.count(entry.path);
        });
    TreeCopy copy(source, destination, std::move(walked), trustOf(*this),
                  cloneCandidates.empty() ? nullptr : &cloneCandidates, cloneAllowance);
    auto entries = copy.copyEntries(chunkSize, progress);
    copy.applyFolderMetadata(entries);
    copy.flush();
    if (linked) *linked = copy.linkGroups();
    return entries;
}

std::vector<TreeEntry> FileCopier::walk(const std::string& folder, SpecialFiles specialFiles) const {
    return Walker(folder, specialFiles).run().entries;
}

std::vector<TreeEntry> FileCopier::walk(const std::string& folder, SpecialFiles specialFiles, HardLinks& links) const {
    Walk walked = Walker(folder, specialFiles).run();
    links = hardLinksOf(walked);
    return std::move(walked.entries);
}

std::vector<TreeEntry> FileCopier::hashedEntries(const std::string& folder,
                                                 const std::set<std::string>& excluding) const {
    return hashedEntries(folder, walk(folder, SpecialFiles::skip), excluding);
}

std::vector<TreeEntry> FileCopier::hashedEntries(const std::string& folder, std::vector<TreeEntry> walked,
                                                 const std::set<std::string>& excluding) const {
    std::vector<TreeEntry> entries;
    for (auto& entry : walked)
        if (!excluding.count(entry.path)) entries.push_back(std::move(entry));
    readNextFromMedium(folder, false);
    Prefetcher prefetcher(filesOf(folder, entries), true);
    size_t fileIndex = 0;
    HashedFiles hashed;
    for (auto& entry : entries) {
        if (entry.kind != TreeEntry::Kind::file) continue;
        const std::string path = PathUtil::join(folder, entry.path);
        Fd ahead = prefetcher.reach(fileIndex++);
        struct statx named;
        const bool known = ahead && statAt(AT_FDCWD, path, named) == 0;
        entry.sha256 = hashFile(path, chunkSize, &hashed, std::move(ahead), known ? &named : nullptr).sha256;
    }
    return entries;
}

bool FileCopier::holdsOnlyPartsOf(const std::string& original, const std::string& driveItem,
                                  const std::string& driveRoot, Compare compare) const {
    try {
        if (!DrivePath::isBeneath(driveRoot, driveItem)) return false;
        auto originalStatus = FileStat::read(original);
        auto driveStatus = FileStat::read(driveItem);
        if (!originalStatus || !driveStatus) return false;
        auto sameFile = [&](const std::string& a, int64_t sizeA, const std::string& b, int64_t sizeB) {
            if (sizeA != sizeB) return false;
            return compare == Compare::sizes || hashFile(a, chunkSize).sha256 == hashFile(b, chunkSize).sha256;
        };
        if (originalStatus->isFile() && driveStatus->isFile())
            return sameFile(original, originalStatus->size, driveItem, driveStatus->size);
        if (!driveStatus->isDirectory()) return false;

        auto entries = walk(driveItem, SpecialFiles::refuse);
        auto sidecars = sidecarPaths(entries, driveRoot);
        for (const auto& entry : entries) {
            if (sidecars.count(entry.path)) continue;
            std::string originalPath = PathUtil::join(original, entry.path);
            auto status = FileStat::read(originalPath);
            if (!status) return false;
            switch (entry.kind) {
                case TreeEntry::Kind::directory:
                    if (!status->isDirectory()) return false;
                    break;
                case TreeEntry::Kind::symlink:
                    if (!status->isSymlink() || readLink(originalPath) != entry.target) return false;
                    break;
                case TreeEntry::Kind::file:
                    if (!status->isFile() ||
                        !sameFile(originalPath, status->size, PathUtil::join(driveItem, entry.path), entry.size))
                        return false;
                    break;
            }
        }
        return true;
    } catch (...) {
        return false;
    }
}

void FileCopier::verify(const std::string& root, const std::vector<TreeEntry>& entries) const {
    // A copy on a drive is checked on the medium or not at all.
    if (!untrustedUmask) readNextFromMedium(root, true);
    // The volume is asked only where the answer changes how the files are read: several
    // small ones a few at once, a large one with direct I/O, where a FUSE daemon serves it.
    const size_t small = smallFilesOf(entries);
    const bool large = std::any_of(entries.begin(), entries.end(), [&](const TreeEntry& entry) {
        return entry.kind == TreeEntry::Kind::file && entry.size > chunkSize;
    });
    const bool daemon = (small >= 2 || large) && servedByDaemonAt(root);
    std::unique_ptr<ConcurrentFiles> concurrent;
    if (const size_t readers = ConcurrentFiles::threadsFor(small, daemon, ConcurrentFiles::processors()))
        concurrent = std::make_unique<ConcurrentFiles>(readers, nullptr);
    Prefetcher prefetcher(concurrent ? std::vector<Prefetcher::File>() : filesOf(root, entries), true);
    size_t fileIndex = 0;
    HashedFiles hashedFiles;
    for (const auto& entry : entries) {
        std::string path = childPath(root, entry.path);
        if (concurrent && smallFile(entry)) {
            // Each file read once: the names of one file are hashed apart here.
            concurrent->add([this, path, &entry](const ConcurrentFiles::Progress&) {
                checkFileAt(path, entry, chunkSize, nullptr, false);
            });
            continue;
        }
        if (entry.kind == TreeEntry::Kind::file) {
            // A file read ahead is judged by the descriptor it was read through, opened by
            // this path a moment ago without following a link.
            Fd ahead = prefetcher.reach(fileIndex++);
            struct statx record;
            if (ahead && platform::statxOfDescriptor(ahead.get(), record) == 0)
                checkFile(path, entry, ahead, record, true, chunkSize, &hashedFiles, daemon);
            else
                checkFileAt(path, entry, chunkSize, &hashedFiles, daemon);
            continue;
        }
        const struct statx record = statusForCheck(path);
        if (entryKind(record.stx_mode) != entry.kind) throw EngineError::checksumMismatch(path);
        if (entry.kind == TreeEntry::Kind::symlink && readLinkAt(AT_FDCWD, path) != entry.target)
            throw EngineError::checksumMismatch(path);
    }
    if (concurrent) concurrent->finish();
}

void FileCopier::copyMetadata(const std::string& source, const std::string& destination,
                              const std::optional<FileStat>& stat) const {
    struct statx record;
    if (int error = statAt(AT_FDCWD, source, record)) throw POSIXFailure("lstat", source, error);
    std::optional<Times> times;
    if (stat) times = Times{timestampOf(stat->accessTime), timestampOf(stat->modificationTime)};

    if (!S_ISREG(record.stx_mode) && !S_ISDIR(record.stx_mode)) {
        applyMetadata(record, {-1, source}, {-1, destination}, source, times, trustOf(*this), "");
        return;
    }
    int extra = S_ISDIR(record.stx_mode) ? O_DIRECTORY : O_NONBLOCK;
    Fd from(openQuietly(AT_FDCWD, source.c_str(), extra));
    if (from.get() < 0) throw POSIXFailure("open", source, errno);
    Fd to = platform::openRead(destination, O_NOFOLLOW | extra);
    if (to.get() < 0) throw POSIXFailure("open", destination, errno);
    applyMetadata(record, {from.get(), source}, {to.get(), destination}, source, times, trustOf(*this), "");
}

std::set<std::string> FileCopier::sidecarPaths(const std::vector<TreeEntry>& entries,
                                               const std::string& driveRoot) const {
    // The volume is asked only when there is a companion to leave out: asking reads the mount table.
    auto sidecars = sidecarsAmong(entries);
    if (sidecars.empty() || VolumeInfo::storesMetadataNatively(driveRoot)) return {};
    return sidecars;
}

std::set<std::string> FileCopier::sidecarsAmong(const std::vector<TreeEntry>& entries) {
    std::set<std::string> paths;
    for (const auto& entry : entries) paths.insert(entry.path);
    std::set<std::string> sidecars;
    for (const auto& entry : entries) {
        if (entry.kind != TreeEntry::Kind::file) continue;
        std::string name = lastComponent(entry.path);
        if (name.size() <= 2 || name.compare(0, 2, "._") != 0) continue;
        std::string parent = parentOf(entry.path);
        std::string companion = (parent.empty() ? "" : parent + "/") + name.substr(2);
        if (paths.count(companion)) sidecars.insert(entry.path);
    }
    return sidecars;
}

}  // namespace keldwick
