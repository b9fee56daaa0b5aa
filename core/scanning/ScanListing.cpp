// Reading a folder's names for the walk, and answering lookups of them from the listing.

#include "scanning/ScanWalk.h"

#include <algorithm>
#include <chrono>

#include "foundation/FileOps.h"
#include "foundation/ItemChecks.h"
#include "platform/FileIO.h"
#include "platform/FileStatus.h"

namespace keldwick::ScanWalk {

// databaseCompanion answered from the listing of the file's folder when the walk holds
// one (the companions are its siblings), else from the file system.
std::optional<std::string> companionOf(const std::string& path) {
    static constexpr std::string_view suffixes[] = {"-wal", "-shm", "-journal"};
    const auto slash = path.rfind('/');
    const FolderListingHint* hint =
        slash == std::string::npos || slash == 0 ? nullptr : FolderListingHint::find(std::string_view(path).substr(0, slash));
    const std::string_view name = std::string_view(path).substr(slash + 1);
    // A name that is just a suffix has the folder itself as its shorter form.
    if (!hint || name.empty() || std::find(std::begin(suffixes), std::end(suffixes), name) != std::end(suffixes)) {
        return databaseCompanion(path);
    }
    for (const std::string_view suffix : suffixes) {
        // A companion path too long to name fails lstat, so it isn't one.
        if (path.size() + suffix.size() < PATH_MAX && hint->contains(std::string(name) + std::string(suffix))) {
            return path + std::string(suffix);
        }
        if (name.size() > suffix.size() && name.ends_with(suffix) && hint->contains(name.substr(0, name.size() - suffix.size()))) {
            return path.substr(0, path.size() - suffix.size());
        }
    }
    return std::nullopt;
}

void Walk::list(const Volume& volume, const Folder* parent, const std::string& path, const std::string& name,
                const FileStat& status, int depth, Listing& listing, std::vector<bool>& maybeFolder) const {
    if (auto ready = readAhead_ ? readAhead_->take(path, status) : std::nullopt) {
        listing.folder = std::move(ready->fd);
        listing.names = std::move(ready->names);
        maybeFolder = std::move(ready->maybeFolder);
        listing.listed = true;
    } else {
        const auto start = readAhead_ ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point();
        listing.folder = parent && parent->fd >= 0 ? platform::openDirectory(parent->fd, name, O_NOFOLLOW)
                                                   : platform::openDirectory(AT_FDCWD, path, O_NOFOLLOW);
        if (!listing.folder) return;
        listing.listed = platform::readNamesAndKinds(listing.fd(), listing.names, maybeFolder, volume.listingEnd);
        if (!listing.listed) {
            listing.names.clear();
            maybeFolder.clear();
        }
        listing.waited = readAhead_ && readAhead_->waited(start, listing.names.size());
    }
    listing.byName = nameOrder(listing.names);
    listing.exactNames = listing.listed && platform::folderMatchesNamesExactly(listing.fd(), volume.nameMatching);
    if (depth >= openDepth_) listing.release();
}

namespace {

// Whether the walk enters the entry at `i`: visit() lists it.
bool enters(const std::vector<std::string>& names, const std::vector<bool>& maybeFolder, uint32_t i) {
    const std::string& name = names[i];
    return maybeFolder[i] && !isTemporaryName(name) && !isPackageName(name) && isAsciiOrValidUTF8(name);
}

// The subfolders a walk enters, in the order it enters them.
void entered(const std::vector<std::string>& names, const std::vector<bool>& maybeFolder,
             std::vector<uint32_t>& into) {
    for (uint32_t i = 0; i < names.size(); ++i) {
        if (enters(names, maybeFolder, i)) into.push_back(i);
    }
}

}  // namespace

// What comes next on one thread: the folder's subfolders, then those of the folders
// above it that follow, in the order the walk takes them, as many as can be held.
void Walk::readAheadFrom(const FolderJob& job) const {
    if (!readAhead_ || !job.volume->device) return;
    std::vector<FolderReadAhead::Ahead> next;
    size_t wanted = scanner_.readAheadFolders;
    uint32_t after = 0;  // the first position the walk has yet to enter
    for (const FolderJob* at = &job; at && wanted > 0; at = at->parent) {
        const Listing& listing = at->listing;
        FolderReadAhead::Ahead ahead{&at->path, listing.fd(), {}};
        for (uint32_t i = after; i < listing.names.size() && wanted > 0; ++i) {
            if (!enters(listing.names, at->maybeFolder, i)) continue;
            ahead.subfolders.push_back(&listing.names[i]);
            --wanted;
        }
        if (!ahead.subfolders.empty()) next.push_back(std::move(ahead));
        after = at->place + 1;
    }
    readAhead_->readAhead(next, *job.volume->device, job.volume->listingEnd, entered);
}

bool Walk::searchable(const FileStat& stat, int fd) const {
    if (uid_ == 0) return true;
    if (stat.ownerID == uid_) return (stat.mode & S_IXUSR) != 0;
    return fd >= 0 && platform::mayAccessAt(fd, ".", platform::kMayRun);
}

// The listing may stand in for lookups of the folder's names only where a lookup would
// give the same answer: the names compare byte for byte and the entries can be reached.
bool Walk::answersProbes(const Listing& listing, const FileStat& stat) const {
    return listing.listed && listing.exactNames && searchable(stat, listing.fd());
}

}  // namespace keldwick::ScanWalk
