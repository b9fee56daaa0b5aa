#include "engine/HomeFolder.h"

#include <algorithm>
#include <cerrno>

#include "foundation/EngineError.h"
#include "foundation/FileOps.h"
#include "foundation/ItemName.h"
#include "foundation/OffloadRecord.h"
#include "foundation/FileStat.h"
#include "foundation/Formatting.h"
#include "foundation/ItemChecks.h"
#include "foundation/Journal.h"
#include "foundation/PathUtil.h"
#include "engine/FileCopier.h"
#include "platform/FileStatus.h"
#include "platform/POSIXFailure.h"

namespace keldwick {

namespace {

std::string identityOf(const struct stat& status) {
    return std::to_string(status.st_dev) + ":" + std::to_string(status.st_ino);
}

}  // namespace

HomeFolder::HomeFolder(const std::string& item)
    : itemPath_(item), folder_(PathUtil::parent(item)), name_(PathUtil::name(item)), path_(folder_) {
    // O_PATH: held to reach entries, never read, so a folder the user may enter and
    // write but not list still works as it does by name.
    fd_ = platform::openDirectory(AT_FDCWD, folder_, O_PATH);
    if (!fd_) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw POSIXFailure("open", folder_, errno);
    }
    // Without procfs, by name alone.
    static const bool procfs = FileStat::peek("/proc/self/fd/.").has_value();
    if (procfs) path_ = "/proc/self/fd/" + std::to_string(fd_.get());
}

HomeFolder::HomeFolder(const OffloadRecord& record, Journal* journal) : HomeFolder(record.originalPath) {
    if (!record.homeFolder || !fd_) return;
    const auto held = identity();
    if (held == record.homeFolder) return;
    recorded_ = held && holdsProof(record, journal);
    // The numbers changed under the same folder: the record follows it, so the next look
    // needs no proof.
    if (recorded_ && journal) journal->setHomeFolder(record.id, *held);
}

namespace {

// Whether `found` is the record's item by its stamp, and a folder also by its tree.
bool matchesRecord(const std::string& path, const FileStat& found, const OffloadRecord& record, Journal* journal) {
    if (!record.itemStamp || found.isDirectory() != record.isDirectory || found.isSymlink()) return false;
    // A folder's own size is its listing's, which a copy of it needn't share: its time only.
    auto compared = [&](const std::string& stamp) {
        return found.isDirectory() ? stamp.substr(std::min(stamp.find(':'), stamp.size())) : stamp;
    };
    if (compared(HomeFolder::stampOf(found)) != compared(*record.itemStamp)) return false;
    if (!found.isDirectory() || !journal) return true;
    const std::vector<TreeEntry> recorded = journal->treeEntries(record.id);
    if (recorded.empty()) return true;  // not verified yet: the stamp is all there is
    auto shape = [](std::vector<TreeEntry> entries) {
        for (auto& entry : entries) entry.sha256.reset();
        std::sort(entries.begin(), entries.end(),
                  [](const TreeEntry& a, const TreeEntry& b) { return a.path < b.path; });
        return entries;
    };
    try {
        return shape(FileCopier().walk(path, FileCopier::SpecialFiles::skip)) == shape(recorded);
    } catch (const std::exception&) {
        return false;  // unreadable: proves nothing
    }
}

}  // namespace

bool HomeFolder::holdsProof(const OffloadRecord& record, Journal* journal) const {
    // The item's place, then the working names a move or a bring-back leaves beside it.
    for (const std::string& place : {item(), working(TemporaryKind::link, record.id),
                                     working(TemporaryKind::restore, record.id),
                                     working(TemporaryKind::trash, record.id)}) {
        auto found = FileStat::peek(place);
        if (!found) continue;
        if (found->isSymlink() ? isLinkToDriveCopy(place, record) : matchesRecord(place, *found, record, journal))
            return true;
    }
    return false;
}

std::string HomeFolder::stampOf(const FileStat& status) {
    return std::to_string(status.size) + ":" + std::to_string(status.modificationTime.seconds) + ":" +
           std::to_string(status.modificationTime.nanoseconds);
}

std::optional<std::string> HomeFolder::identity() const {
    struct stat held {};
    if (!fd_ || platform::statusOf(fd_.get(), held) != 0) return std::nullopt;
    return identityOf(held);
}

std::string HomeFolder::notRecordedText(const std::string& driveName) const {
    return quoted(ItemName::display(itemPath_)) + " isn't at " + quoted(folder_) +
           " any more: its link is gone. Its copy stays safe on " + driveName + ".";
}

void HomeFolder::requireRecorded(const std::string& driveName) const {
    if (!recorded_) throw PlaceNotProven(notRecordedText(driveName));
}

void HomeFolder::flushFolder(const std::string& folder, const std::optional<std::string>& identity) {
    platform::Fd opened = platform::openDirectory(AT_FDCWD, folder);
    if (!opened) throw POSIXFailure("open", folder, errno);
    struct stat status {};
    if (platform::statusOf(opened.get(), status) != 0) throw POSIXFailure("stat", folder, errno);
    if (identity && identityOf(status) != *identity)
        throw EngineError::invalidState("The folder " + quoted(folder) +
                                        " was replaced by another one before its changes were saved to the disk. "
                                        "Keldwick will look again later.");
    platform::flushFolderAt(opened.get(), folder);
}

std::string HomeFolder::entry(const std::string& name) const { return PathUtil::join(path_, name); }

std::string HomeFolder::working(TemporaryKind kind, int64_t id) const {
    return entry(PathUtil::name(temporaryPath(PathUtil::join(folder_, name_), kind, id)));
}

std::string HomeFolder::named(const std::string& entry) const {
    const std::string prefix = path_ + "/";
    if (path_ == folder_ || entry.compare(0, prefix.size(), prefix) != 0) return entry;
    return PathUtil::join(folder_, entry.substr(prefix.size()));
}

bool HomeFolder::stillInPlace() const {
    if (!fd_) return true;
    struct stat held {};
    struct stat named {};
    if (platform::statusOf(fd_.get(), held) != 0 || platform::statusFollowing(folder_, named) != 0) return false;
    return held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

}  // namespace keldwick
