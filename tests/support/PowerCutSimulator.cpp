/*
 * Stands in for the file-system calls to stage a power cut in tests. Before each call that changes
 * bytes, metadata or directory entries, it records what a crash could still lose, and it forgets
 * each record once an fsync or syncfs makes it durable. Each fsync, syncfs and commit of a watched
 * SQLite journal is an event, and the one that reaches the number set by cutAt turns the power
 * off. From then on, the calls that check it throw PowerCut. cutPower then puts back what was
 * flushed: bytes first, unflushed entry changes undone newest first, metadata last. It then resets
 * all bookkeeping, so the same volumes can run again.
 */
#include "support/PowerCutSimulator.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>

namespace keldwick::test {
namespace {

using platform::Fd;

// Everything below the simulator's own bookkeeping uses the system directly: during a
// cut the simulator is still the layer in force, and the power is off.

std::optional<struct stat> statAt(int dirFd, const std::string& name) {
    // Stats the entry itself, not what a symbolic link names; nullopt when it is absent or can't
    // be read.
    struct stat status {};
    if (::fstatat(dirFd, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return status;
}

std::string readAll(int fd) {
    std::string bytes;
    char buffer[65536];
    off_t offset = 0;
    for (;;) {
        // Reads by offset from the start, so the descriptor's own position is left as it was.
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0 && errno == EINTR) continue;
        // A failed read fails the test but still returns the bytes read so far.
        if (n < 0) ADD_FAILURE() << "power-cut simulator: can't read a file to keep its bytes: errno " << errno;
        if (n <= 0) return bytes;
        bytes.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
}

bool replaceAll(int fd, const std::string& bytes) {
    // Truncates to zero first, so the file ends holding exactly `bytes`; false on the first
    // failure, including a write that makes no progress.
    if (::lseek(fd, 0, SEEK_SET) < 0 || ::ftruncate(fd, 0) != 0) return false;
    for (size_t done = 0; done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Removes the entry, a folder with everything in it, by descriptors and without following links.
void removeEntry(int dirFd, const std::string& name) {
    auto status = statAt(dirFd, name);
    if (!status) return;
    if (S_ISDIR(status->st_mode)) {
        int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0) {
            // fdopendir takes fd over and closedir closes it, so this duplicate stays open for
            // removing the children after the listing ends.
            Fd inner(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
            if (DIR* listing = ::fdopendir(fd)) {
                // All names are gathered before any removal, so the listing is finished before the
                // folder's contents change.
                std::vector<std::string> names;
                while (dirent* entry = ::readdir(listing))
                    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                        names.push_back(entry->d_name);
                ::closedir(listing);
                // Depth first: each child is emptied and removed before unlinkat with AT_REMOVEDIR
                // removes its folder; failures along the way are not reported.
                for (const auto& child : names) removeEntry(inner.get(), child);
            } else {
                ::close(fd);
            }
        }
        ::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR);
    } else {
        ::unlinkat(dirFd, name.c_str(), 0);
    }
}

int failWithEIO() {
    // The failure a call gets when the device is gone, used where throwing isn't allowed.
    errno = EIO;
    return -1;
}

// A close-on-exec copy, so a record keeps reaching the item after the caller closes its own
// descriptor.
Fd duplicate(int fd) { return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 0)); }

// Keeps errno across the bookkeeping that follows a real call.
class SavedErrno {
public:
    // Made right after a real call: the fstat and bookkeeping after it can change errno, and the
    // destructor restores the value the caller must see.
    SavedErrno() : saved_(errno) {}
    ~SavedErrno() { errno = saved_; }

private:
    int saved_;
};

}  // namespace

PowerCutSimulator::PowerCutSimulator(std::vector<std::string> volumeRoots, std::string keepFolder)
    : keepFolder_(std::move(keepFolder)) {
    for (auto& root : volumeRoots) {
        // Roots are resolved with realpath because volumeOf compares them with /proc/self/fd
        // paths, which the kernel reports resolved; a root that can't be resolved is kept as
        // written.
        char resolved[PATH_MAX];
        roots_.push_back(::realpath(root.c_str(), resolved) ? std::string(resolved) : root);
    }
    ::mkdir(keepFolder_.c_str(), 0700);
    // The keep folder may already exist, so mkdir's result isn't checked; an O_PATH handle is
    // enough for linkat into and out of it.
    keep_ = Fd(::open(keepFolder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!keep_) ADD_FAILURE() << "power-cut simulator: can't open " << keepFolder_;
}

PowerCutSimulator::~PowerCutSimulator() {
    // Takes the commit hook off first, so SQLite can't call into a destroyed simulator, then
    // removes the kept links.
    if (journal_) sqlite3_commit_hook(journal_->db().handle(), nullptr, nullptr);
    forgetKept();
}

void PowerCutSimulator::watch(std::shared_ptr<Journal> journal) {
    std::lock_guard guard(lock_);
    // Only one journal is watched at a time: the previous one's hook comes off before the new
    // one's goes on.
    if (journal_) sqlite3_commit_hook(journal_->db().handle(), nullptr, nullptr);
    journal_ = std::move(journal);
    sqlite3_commit_hook(journal_->db().handle(), &PowerCutSimulator::commitHook, this);
}

int PowerCutSimulator::commitHook(void* self) {
    auto& simulator = *static_cast<PowerCutSimulator*>(self);
    std::lock_guard guard(simulator.lock_);
    // With the power off every commit is refused; otherwise the commit is an event, and the one
    // that reaches the cut is itself rolled back.
    if (simulator.off_) return 1;
    return simulator.reachEvent() ? 1 : 0;  // non-zero turns the commit into a rollback
}

void PowerCutSimulator::cutAt(int event) {
    std::lock_guard guard(lock_);
    // Zero means no cut, since reachEvent compares only against a non-zero cutAt_; events_ keeps
    // counting from its last reset, which cutPower does.
    cutAt_ = event;
}

int PowerCutSimulator::events() const {
    std::lock_guard guard(lock_);
    return events_;
}

bool PowerCutSimulator::isOff() const {
    std::lock_guard guard(lock_);
    return off_;
}

bool PowerCutSimulator::reachEvent() {
    // The event that reaches cutAt_ is the one the cut hits: with cutAt(3), the third fsync,
    // syncfs or commit returns true and doesn't take effect, and off_ stays set until cutPower.
    ++events_;
    if (cutAt_ != 0 && events_ == cutAt_) off_ = true;
    return off_;
}

int PowerCutSimulator::powerGone() const {
    // A destructor cleaning up while a cut unwinds must not throw again.
    if (std::uncaught_exceptions() > 0) return failWithEIO();
    // The exception carries cutAt_, the event the cut hit.
    throw PowerCut{cutAt_};
}

// MARK: Where things are

std::string PowerCutSimulator::pathOf(int fd) const {
    char buffer[PATH_MAX];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    // The kernel's link for the descriptor gives the item's current path; empty when it can't be
    // read, which volumeOf then matches to no root.
    ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

std::string PowerCutSimulator::volumeOf(const std::string& path, dev_t device) const {
    std::string best;
    // The longest matching root wins, and a root matches only whole components: with roots /v and
    // /v/inner, /v/inner/x belongs to /v/inner, and /vx to neither.
    for (const auto& root : roots_)
        if ((path == root || path.starts_with(root + "/")) && root.size() > best.size()) best = root;
    // Items under no root are grouped by device number, so a syncfs on that device still reaches
    // them.
    return best.empty() ? "device " + std::to_string(device) : best;
}

std::shared_ptr<PowerCutSimulator::Folder> PowerCutSimulator::folderAt(Fd handle) {
    struct stat status {};
    // nullptr when the handle didn't open or can't be stat'ed; callers then record nothing.
    if (!handle || ::fstat(handle.get(), &status) != 0) return nullptr;
    const Inode inode{status.st_dev, status.st_ino};
    // Folders are shared by inode: a second handle to a known folder is dropped and the first one
    // kept, so every change in one folder points at one Folder.
    if (auto found = folders_.find(inode); found != folders_.end()) return found->second;
    auto folder = std::make_shared<Folder>();
    folder->inode = inode;
    folder->volume = volumeOf(pathOf(handle.get()), status.st_dev);
    folder->handle = std::move(handle);
    folders_[inode] = folder;
    return folder;
}

std::shared_ptr<PowerCutSimulator::Folder> PowerCutSimulator::folderOf(int dirFd, const std::string& path,
                                                                       std::string& name) {
    // Trailing slashes are trimmed, so a/b/ names b in a; a lone / stays.
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    // For example, x gives . and x, /x gives / and x, a/b/c gives a/b and c; the parent is opened
    // relative to dirFd, like the call's own path.
    const std::string parent = slash == std::string::npos ? "." : slash == 0 ? "/" : trimmed.substr(0, slash);
    name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
    return folderAt(Fd(::openat(dirFd, parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)));
}

std::optional<PowerCutSimulator::Displaced> PowerCutSimulator::displace(const std::shared_ptr<Folder>& folder,
                                                                        const std::string& name) {
    if (!folder) return std::nullopt;
    auto status = statAt(folder->handle.get(), name);
    // An absent target has nothing to keep.
    if (!status) return std::nullopt;
    Displaced displaced;
    displaced.inode = {status->st_dev, status->st_ino};
    displaced.folder = S_ISDIR(status->st_mode);
    displaced.mode = status->st_mode & 07777;
    // A folder can't be hard-linked, so only its inode, mode and tracked Folder, if any, are kept;
    // putBack makes a new empty folder from them.
    if (displaced.folder) {
        if (auto found = folders_.find(displaced.inode); found != folders_.end()) displaced.asFolder = found->second;
        return displaced;
    }
    // Each kept link is named by a fresh number in the keep folder, so names never collide; the
    // extra link keeps the inode and its bytes alive after the entry is removed or replaced, and
    // linkat without flags keeps a symbolic link as itself.
    displaced.kept = std::to_string(++keptCount_);
    if (::linkat(folder->handle.get(), name.c_str(), keep_.get(), displaced.kept.c_str(), 0) != 0)
        ADD_FAILURE() << "power-cut simulator: can't keep " << name << " in " << keepFolder_ << ": errno " << errno;
    else
        keptNames_.push_back(displaced.kept);
    return displaced;
}

void PowerCutSimulator::noteBytesChange(int fd) {
    struct stat status {};
    // Only regular files have bytes to put back.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return;
    const Inode inode{status.st_dev, status.st_ino};
    // Only the first change since the last flush is snapshotted: the earlier snapshot already
    // holds the flushed bytes, and later writes must not replace it.
    if (snapshots_.count(inode)) return;
    Snapshot snapshot;
    // Reopened read-only through /proc, since fd may be open for writing only.
    Fd reader(::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC));
    if (reader) snapshot.bytes = readAll(reader.get());
    else ADD_FAILURE() << "power-cut simulator: can't reopen a file to keep its bytes: errno " << errno;
    // The writer duplicate lets cutPower write the bytes back even after the program closed fd or
    // removed the file's name.
    snapshot.writer = duplicate(fd);
    snapshot.volume = volumeOf(pathOf(fd), status.st_dev);
    snapshots_.emplace(inode, std::move(snapshot));
}

// The open item itself by path: works for O_PATH descriptors too, which most calls refuse.
std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Every extended attribute of an open file or folder, by name.
std::map<std::string, std::string> attributesOf(int fd) {
    std::map<std::string, std::string> attributes;
    const std::string item = procPath(fd);
    // Names come back as NUL-ended strings one after another, in a buffer of up to 64 KiB; a
    // failing list gives no attributes.
    std::string names(65536, '\0');
    const ssize_t length = ::listxattr(item.c_str(), names.data(), names.size());
    if (length < 0) return attributes;
    names.resize(static_cast<size_t>(length));
    for (size_t start = 0; start < names.size();) {
        // Each name is read up to its NUL, and the scan steps past it: for user.a then user.b, the
        // starts are 0 and 7.
        const std::string name = names.c_str() + start;
        start += name.size() + 1;
        std::string value(65536, '\0');
        const ssize_t size = ::getxattr(item.c_str(), name.c_str(), value.data(), value.size());
        // An attribute that can't be read, or whose value passes 64 KiB, is left out.
        if (size < 0) continue;
        value.resize(static_cast<size_t>(size));
        attributes[name] = value;
    }
    return attributes;
}

// The inode flag word (immutable, append-only...), read through a descriptor of its own
// since an O_PATH one takes no ioctl; nothing where the file system keeps none.
std::optional<int> inodeFlagsOf(int fd) {
    // O_NONBLOCK and O_NOCTTY keep the open from waiting on a FIFO or making a terminal the
    // controlling one.
    Fd opened(::open(procPath(fd).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int flags = 0;
    if (!opened || ::ioctl(opened.get(), FS_IOC_GETFLAGS, &flags) != 0) return std::nullopt;
    return flags;
}

bool setInodeFlagsOf(int fd, int flags) {
    Fd opened(::open(procPath(fd).c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    int now = 0;
    if (!opened || ::ioctl(opened.get(), FS_IOC_GETFLAGS, &now) != 0) return false;
    // Reads the flags first and sets them only when they differ; false when they can't be read.
    return now == flags || ::ioctl(opened.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// The flags under which an item would refuse the writes, truncations and metadata changes cutPower
// makes.
constexpr int kLockFlags = FS_IMMUTABLE_FL | FS_APPEND_FL;

void PowerCutSimulator::noteMetadataChange(int fd) {
    struct stat status {};
    // Only regular files and folders are recorded; a symbolic link opened with O_NOFOLLOW stops
    // here.
    if (::fstat(fd, &status) != 0 || !(S_ISREG(status.st_mode) || S_ISDIR(status.st_mode))) return;
    const Inode inode{status.st_dev, status.st_ino};
    // As with bytes, only the state from before the first change since the last flush is kept.
    if (metadata_.count(inode)) return;
    Metadata metadata;
    // Permission, set-ID and sticky bits, as chmod takes them.
    metadata.mode = status.st_mode & 07777;
    metadata.owner = status.st_uid;
    metadata.group = status.st_gid;
    // Access time, then modification time: the order utimensat takes.
    metadata.times[0] = status.st_atim;
    metadata.times[1] = status.st_mtim;
    metadata.attributes = attributesOf(fd);
    metadata.inodeFlags = inodeFlagsOf(fd);
    metadata.handle = duplicate(fd);
    metadata.volume = volumeOf(pathOf(fd), status.st_dev);
    metadata_.emplace(inode, std::move(metadata));
}

void PowerCutSimulator::noteMetadataChangeAt(int dirFd, const char* path, bool noFollow) {
    // An O_PATH descriptor opens even an item the process can't read; with noFollow it names a
    // symbolic link itself, which noteMetadataChange then skips.
    const Fd item(::openat(dirFd, path, O_PATH | O_CLOEXEC | (noFollow ? O_NOFOLLOW : 0)));
    if (item) noteMetadataChange(item.get());
}

void PowerCutSimulator::putBackMetadata(const Metadata& metadata) {
    const std::string item = procPath(metadata.handle.get());
    // Attributes added since the flush are removed, then missing or changed ones are written back;
    // failures here are not reported.
    const auto now = attributesOf(metadata.handle.get());
    for (const auto& [name, value] : now)
        if (!metadata.attributes.count(name)) ::removexattr(item.c_str(), name.c_str());
    for (const auto& [name, value] : metadata.attributes)
        if (!now.count(name) || now.at(name) != value)
            ::setxattr(item.c_str(), name.c_str(), value.data(), value.size(), 0);
    struct stat status {};
    // chown runs only when the owner or group differ. The steps stop at the first failure, and the
    // inode flags come last, so an immutable flag put back can't block the other steps.
    const bool ownerChanged = ::stat(item.c_str(), &status) == 0 &&
                              (status.st_uid != metadata.owner || status.st_gid != metadata.group);
    // A change of owner clears set-ID bits: the mode goes back after it.
    if ((ownerChanged && ::chown(item.c_str(), metadata.owner, metadata.group) != 0) ||
        ::chmod(item.c_str(), metadata.mode) != 0 || ::utimensat(AT_FDCWD, item.c_str(), metadata.times, 0) != 0 ||
        (metadata.inodeFlags && !setInodeFlagsOf(metadata.handle.get(), *metadata.inodeFlags)))
        ADD_FAILURE() << "power-cut simulator: can't put an item's flushed metadata back: errno " << errno;
}

// MARK: The calls

int PowerCutSimulator::openAt(int dirFd, const char* path, int flags, mode_t mode) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    // Any access mode other than read-only can change the file.
    const bool writes = (flags & O_ACCMODE) != O_RDONLY;
    std::shared_ptr<Folder> folder;
    std::string name;
    // When the parent can't be opened, existed stays true, so no creation is recorded.
    bool existed = true;
    std::optional<std::string> before;  // the bytes a truncating open drops
    if (flags & O_CREAT) {
        folder = folderOf(dirFd, path, name);
        existed = !folder || statAt(folder->handle.get(), name);
    }
    // A truncating open drops the bytes before any write, so they are read before the real call; a
    // file that already has a snapshot keeps its older one.
    if (existed && writes && (flags & O_TRUNC)) {
        // O_NOFOLLOW is passed on, so the reader opens the same item the call will.
        Fd reader(::openat(dirFd, path, O_RDONLY | O_CLOEXEC | (flags & O_NOFOLLOW)));
        struct stat status {};
        if (reader && ::fstat(reader.get(), &status) == 0 && S_ISREG(status.st_mode) &&
            !snapshots_.count({status.st_dev, status.st_ino}))
            before = readAll(reader.get());
    }
    const int fd = FileSystemCalls::openAt(dirFd, path, flags, mode);
    if (fd < 0) return fd;
    SavedErrno saved;
    struct stat status {};
    // From here on, bookkeeping fails quietly: the caller still gets its descriptor.
    if (::fstat(fd, &status) != 0) return fd;
    const Inode inode{status.st_dev, status.st_ino};
    // The new entry is undone at a cut unless its folder is flushed first.
    if (!existed) changes_.push_back({Change::Kind::created, folder, name, nullptr, "", inode, std::nullopt});
    // A new file's flushed content is empty, and a truncated one's is what it held; an existing
    // file opened without O_TRUNC is snapshotted at its first write instead.
    if (writes && S_ISREG(status.st_mode) && !snapshots_.count(inode) && (!existed || before))
        snapshots_.emplace(inode, Snapshot{before.value_or(""), duplicate(fd), volumeOf(pathOf(fd), status.st_dev)});
    return fd;
}

ssize_t PowerCutSimulator::write(int fd, const void* data, std::size_t size) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    // The snapshot is taken before the change, so the kept bytes are the flushed ones.
    noteBytesChange(fd);
    return FileSystemCalls::write(fd, data, size);
}

ssize_t PowerCutSimulator::pwrite(int fd, const void* data, std::size_t size, off_t offset) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    noteBytesChange(fd);
    return FileSystemCalls::pwrite(fd, data, size, offset);
}

int PowerCutSimulator::ftruncate(int fd, off_t size) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    // Shrinking or growing changes the bytes too, so it is snapshotted like a write.
    noteBytesChange(fd);
    return FileSystemCalls::ftruncate(fd, size);
}

int PowerCutSimulator::fallocate(int fd, int mode, off_t offset, off_t length) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    noteBytesChange(fd);
    return FileSystemCalls::fallocate(fd, mode, offset, length);
}

void PowerCutSimulator::playUntrustedFsync(const std::string& root, uint32_t magic) {
    std::lock_guard guard(lock_);
    // Folder fsyncs on this root stop counting as flushes, and fstatfs reports `magic` as its
    // type; root is compared with volumeOf's result, and one magic, the last given, serves every
    // such root.
    untrusted_.push_back(root);
    untrustedMagic_ = magic;
}

int PowerCutSimulator::fstatfs(int fd, struct statfs* into) {
    // Runs before the lock and regardless of off_: reading a volume's type changes nothing.
    const int result = FileSystemCalls::fstatfs(fd, into);
    std::lock_guard guard(lock_);
    struct stat status {};
    if (result == 0 && ::fstat(fd, &status) == 0 &&
        std::find(untrusted_.begin(), untrusted_.end(), volumeOf(pathOf(fd), status.st_dev)) != untrusted_.end())
        into->f_type = untrustedMagic_;
    return result;
}

int PowerCutSimulator::fsync(int fd) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    // The fsync the cut hits fails with EIO without reaching the real call, so what it would have
    // flushed is lost.
    if (reachEvent()) return failWithEIO();
    const int result = FileSystemCalls::fsync(fd);
    // A failed real fsync flushes nothing, so the records stay.
    if (result != 0) return result;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return result;
    // A folder's entries on a volume whose fsync can't be trusted wait for its syncfs.
    if (S_ISDIR(status.st_mode) &&
        std::find(untrusted_.begin(), untrusted_.end(), volumeOf(pathOf(fd), status.st_dev)) != untrusted_.end())
        return result;
    const Inode inode{status.st_dev, status.st_ino};
    // A flushed file or folder keeps its present metadata.
    metadata_.erase(inode);
    if (!S_ISDIR(status.st_mode)) {
        // A flushed file's bytes are durable, so its snapshot goes.
        snapshots_.erase(inode);
        return result;
    }
    // A folder's fsync makes durable the entries that live in it: a creation or removal in it, a
    // rename into it, and an exchange touching it on either side. The source folder of a rename
    // does not count.
    for (auto& change : changes_) {
        switch (change.kind) {
            case Change::Kind::created:
            case Change::Kind::removed:
                change.durable = change.durable || change.folder->inode == inode;
                break;
            case Change::Kind::renamed:
                change.durable = change.durable || change.toFolder->inode == inode;
                break;
            case Change::Kind::exchanged:
                change.durable = change.durable || change.folder->inode == inode || change.toFolder->inode == inode;
                break;
        }
    }
    return result;
}

int PowerCutSimulator::syncfs(int fd) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    if (reachEvent()) return failWithEIO();
    const int result = FileSystemCalls::syncfs(fd);
    if (result != 0) return result;
    struct stat status {};
    if (::fstat(fd, &status) != 0) return result;
    const std::string volume = volumeOf(pathOf(fd), status.st_dev);
    for (auto& change : changes_) {
        // A rename or exchange counts by its destination folder's volume, and the other changes by
        // their own folder's volume.
        const auto& folder = change.toFolder ? change.toFolder : change.folder;
        change.durable = change.durable || folder->volume == volume;
    }
    // Every bytes and metadata record on the volume is flushed at once.
    std::erase_if(snapshots_, [&](const auto& entry) { return entry.second.volume == volume; });
    std::erase_if(metadata_, [&](const auto& entry) { return entry.second.volume == volume; });
    return result;
}

int PowerCutSimulator::syncFileRange(int fd, off_t offset, off_t count, unsigned flags) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    // Range syncs pass through unrecorded: they neither count as events nor make a snapshot
    // durable.
    return FileSystemCalls::syncFileRange(fd, offset, count, flags);
}

int PowerCutSimulator::fchmod(int fd, mode_t mode) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    // Recorded before the change, so the kept metadata is the flushed state.
    noteMetadataChange(fd);
    return FileSystemCalls::fchmod(fd, mode);
}

int PowerCutSimulator::futimens(int fd, const struct timespec times[2]) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    noteMetadataChange(fd);
    return FileSystemCalls::futimens(fd, times);
}

int PowerCutSimulator::fsetxattr(int fd, const char* name, const void* value, std::size_t size, int flags) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    noteMetadataChange(fd);
    return FileSystemCalls::fsetxattr(fd, name, value, size, flags);
}

int PowerCutSimulator::flock(int fd, int operation) {
    // Unlocking is let through even with the power off; any other operation is refused then.
    if ((operation & LOCK_UN) == 0) {
        std::lock_guard guard(lock_);
        if (off_) return powerGone();
    }
    // Not under the simulator's lock: waiting for another holder must not stop its calls.
    return FileSystemCalls::flock(fd, operation);
}

int PowerCutSimulator::fchown(int fd, uid_t owner, gid_t group) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    noteMetadataChange(fd);
    return FileSystemCalls::fchown(fd, owner, group);
}

int PowerCutSimulator::fchmodAt(int dirFd, const char* path, mode_t mode, int flags) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    noteMetadataChangeAt(dirFd, path, flags & AT_SYMLINK_NOFOLLOW);
    return FileSystemCalls::fchmodAt(dirFd, path, mode, flags);
}

int PowerCutSimulator::fchownAt(int dirFd, const char* path, uid_t owner, gid_t group, int flags) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    noteMetadataChangeAt(dirFd, path, flags & AT_SYMLINK_NOFOLLOW);
    return FileSystemCalls::fchownAt(dirFd, path, owner, group, flags);
}

int PowerCutSimulator::utimensAt(int dirFd, const char* path, const struct timespec times[2], int flags) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    // A null path makes utimensat act on dirFd itself, so that descriptor's item is recorded.
    if (path) noteMetadataChangeAt(dirFd, path, flags & AT_SYMLINK_NOFOLLOW);
    else noteMetadataChange(dirFd);
    return FileSystemCalls::utimensAt(dirFd, path, times, flags);
}

int PowerCutSimulator::lsetxattr(const char* path, const char* name, const void* value, std::size_t size,
                                 int flags) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    // The path is taken from the working directory without following a final symbolic link, as
    // lsetxattr does.
    noteMetadataChangeAt(AT_FDCWD, path, true);
    return FileSystemCalls::lsetxattr(path, name, value, size, flags);
}

int PowerCutSimulator::lremovexattr(const char* path, const char* name) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    noteMetadataChangeAt(AT_FDCWD, path, true);
    return FileSystemCalls::lremovexattr(path, name);
}

int PowerCutSimulator::setInodeFlags(int fd, int flags) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    noteMetadataChange(fd);
    return FileSystemCalls::setInodeFlags(fd, flags);
}

int PowerCutSimulator::renameAt(int fromDirFd, const char* from, int toDirFd, const char* to, unsigned flags) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    std::string name, toName;
    auto folder = folderOf(fromDirFd, from, name);
    auto toFolder = folderOf(toDirFd, to, toName);
    // The moved entry is stat'ed before the call; without it, or without a destination folder,
    // nothing is recorded.
    std::optional<struct stat> moved = folder ? statAt(folder->handle.get(), name) : std::nullopt;
    const bool exchange = flags & RENAME_EXCHANGE;
    // Renaming an entry onto its own name changes nothing and is not recorded.
    const bool sameEntry = folder && toFolder && folder == toFolder && name == toName;
    std::optional<Displaced> displaced;
    if (moved && toFolder && !sameEntry) {
        if (exchange) {
            // An exchange keeps both entries, so the other side is noted by inode only, with no
            // kept link.
            if (auto other = statAt(toFolder->handle.get(), toName))
                displaced = Displaced{{other->st_dev, other->st_ino}, S_ISDIR(other->st_mode), 0, "", nullptr};
        } else if (!(flags & RENAME_NOREPLACE)) {
            // Under RENAME_NOREPLACE the target can't exist; otherwise an entry the rename
            // replaces is kept, so a cut can bring it back.
            displaced = displace(toFolder, toName);
        }
    }
    const int result = FileSystemCalls::renameAt(fromDirFd, from, toDirFd, to, flags);
    SavedErrno saved;
    // A failed rename records nothing; a link already kept for its target stays until forgetKept.
    if (result != 0 || !moved || !toFolder || sameEntry) return result;
    changes_.push_back({exchange ? Change::Kind::exchanged : Change::Kind::renamed, folder, name, toFolder, toName,
                        Inode{moved->st_dev, moved->st_ino}, displaced});
    return result;
}

int PowerCutSimulator::unlinkAt(int dirFd, const char* path, int flags) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    std::string name;
    auto folder = folderOf(dirFd, path, name);
    // The entry is kept before the unlink, which would free its inode.
    auto displaced = displace(folder, name);
    const int result = FileSystemCalls::unlinkAt(dirFd, path, flags);
    SavedErrno saved;
    // A failure, or a name that wasn't there, records nothing.
    if (result != 0 || !displaced) return result;
    changes_.push_back({Change::Kind::removed, folder, name, nullptr, "", displaced->inode, displaced});
    return result;
}

void PowerCutSimulator::recordCreated(int dirFd, const char* path) {
    std::string name;
    auto folder = folderOf(dirFd, path, name);
    // Runs after the creation succeeded, so the stat gives the new entry's inode.
    if (auto status = folder ? statAt(folder->handle.get(), name) : std::nullopt)
        changes_.push_back({Change::Kind::created, folder, name, nullptr, "", {status->st_dev, status->st_ino},
                            std::nullopt});
}

int PowerCutSimulator::mkdirAt(int dirFd, const char* path, mode_t mode) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    // Creations are recorded after the real call, from what it made.
    const int result = FileSystemCalls::mkdirAt(dirFd, path, mode);
    SavedErrno saved;
    if (result != 0) return result;
    recordCreated(dirFd, path);
    return result;
}

int PowerCutSimulator::symlinkAt(const char* target, int dirFd, const char* path) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    const int result = FileSystemCalls::symlinkAt(target, dirFd, path);
    SavedErrno saved;
    if (result != 0) return result;
    recordCreated(dirFd, path);
    return result;
}

// A new name for a file is an entry like any other: undone unless its folder was flushed.
int PowerCutSimulator::linkAt(int fromDirFd, const char* from, int toDirFd, const char* to, int flags) {
    std::lock_guard guard(lock_);
    if (off_) return powerGone();
    const int result = FileSystemCalls::linkAt(fromDirFd, from, toDirFd, to, flags);
    SavedErrno saved;
    if (result != 0) return result;
    recordCreated(toDirFd, to);
    return result;
}

// MARK: The cut

bool PowerCutSimulator::holds(const Folder& folder, const std::string& name, Inode inode) const {
    // A folder that putBack made anew has a new inode; renumbered_ maps the recorded one to it.
    if (auto found = renumbered_.find(inode); found != renumbered_.end()) inode = found->second;
    auto status = statAt(folder.handle.get(), name);
    // True only when the name still names that inode, so an entry replaced since is left alone.
    return status && Inode{status->st_dev, status->st_ino} == inode;
}

void PowerCutSimulator::putBack(const Folder& folder, const std::string& name, const Displaced& displaced) {
    // A name taken again leaves the displaced item out.
    if (statAt(folder.handle.get(), name)) return;
    if (!displaced.folder) {
        ::linkat(keep_.get(), displaced.kept.c_str(), folder.handle.get(), name.c_str(), 0);
        return;
    }
    // A removed folder comes back as a new one; changes made inside the old one are undone
    // in the new one.
    if (::mkdirat(folder.handle.get(), name.c_str(), displaced.mode) != 0) return;
    auto status = statAt(folder.handle.get(), name);
    if (!status) return;
    // Later holds checks on the old inode go to the new folder.
    renumbered_[displaced.inode] = {status->st_dev, status->st_ino};
    // The tracked Folder gets a handle to the new folder, so older changes recorded in it act
    // there.
    if (displaced.asFolder)
        displaced.asFolder->handle =
            Fd(::openat(folder.handle.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

void PowerCutSimulator::undo(const Change& change) {
    // Undoing fails only where a durable change took the place away (its folder removed,
    // or its name taken): then what the undone change made is orphaned, and goes.
    const Folder& folder = *change.folder;
    switch (change.kind) {
        case Change::Kind::created:
            // A creation goes only if its name still holds what was made; a folder goes with
            // everything in it.
            if (holds(folder, change.name, change.inode)) removeEntry(folder.handle.get(), change.name);
            break;
        case Change::Kind::removed:
            putBack(folder, change.name, *change.displaced);
            break;
        case Change::Kind::renamed: {
            const Folder& to = *change.toFolder;
            // Moved back under RENAME_NOREPLACE; if the old name is taken or its folder is gone,
            // the moved entry is removed instead.
            if (holds(to, change.toName, change.inode) &&
                ::renameat2(to.handle.get(), change.toName.c_str(), folder.handle.get(), change.name.c_str(),
                            RENAME_NOREPLACE) != 0)
                removeEntry(to.handle.get(), change.toName);
            // The entry the rename replaced comes back where the moved one stood.
            if (change.displaced) putBack(to, change.toName, *change.displaced);
            break;
        }
        case Change::Kind::exchanged: {
            const Folder& to = *change.toFolder;
            // Swapped back only when both sides still hold what the exchange left there.
            if (change.displaced && holds(to, change.toName, change.inode) &&
                holds(folder, change.name, change.displaced->inode))
                ::renameat2(folder.handle.get(), change.name.c_str(), to.handle.get(), change.toName.c_str(),
                            RENAME_EXCHANGE);
            break;
        }
    }
}

void PowerCutSimulator::cutPower() {
    std::lock_guard guard(lock_);
    // off_ stays set while the files are put back, and the held lock keeps other threads' calls
    // waiting until the power comes back.
    off_ = true;
    // An item made immutable or append-only since its flush would refuse what follows:
    // its flushed flags come back last, with the rest of its metadata.
    for (const auto& [inode, metadata] : metadata_)
        if (auto now = inodeFlagsOf(metadata.handle.get()); now && (*now & kLockFlags))
            setInodeFlagsOf(metadata.handle.get(), *now & ~kLockFlags);
    // Bytes come back through the writer duplicates, which reach each inode whatever names it has
    // now.
    for (auto& [inode, snapshot] : snapshots_)
        if (!snapshot.writer || !replaceAll(snapshot.writer.get(), snapshot.bytes))
            ADD_FAILURE() << "power-cut simulator: can't put a file's flushed bytes back: errno " << errno;
    // Newest first, so each change is undone on the state it left: a folder is put back before the
    // removals that emptied it are undone.
    for (auto change = changes_.rbegin(); change != changes_.rend(); ++change)
        if (!change->durable) undo(*change);
    // Last: putting bytes back and undoing entries moved the dates.
    for (const auto& [inode, metadata] : metadata_) putBackMetadata(metadata);
    // Every record goes: the files now match the last flush, which becomes the new starting point.
    metadata_.clear();
    snapshots_.clear();
    changes_.clear();
    // Folder handles are dropped only after the changes that shared them.
    folders_.clear();
    renumbered_.clear();
    forgetKept();
    // The count restarts and no cut is set, so a test sets cutAt again for the next run.
    events_ = 0;
    cutAt_ = 0;
    off_ = false;
}

void PowerCutSimulator::forgetKept() {
    // Removes only the links this simulator made; the keep folder itself stays.
    for (const auto& name : keptNames_) ::unlinkat(keep_.get(), name.c_str(), 0);
    keptNames_.clear();
}

}  // namespace keldwick::test
