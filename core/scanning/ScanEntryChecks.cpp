// What the walk decides about each entry it meets: skipped with a reason, summed into its
// folder, proposed on its own or as a whole folder.

#include "scanning/ScanWalk.h"

#include <algorithm>

#include "foundation/FileOps.h"
#include "foundation/Formatting.h"
#include "foundation/ItemChecks.h"
#include "foundation/PathUtil.h"
#include "platform/Extents.h"
#include "platform/FileIO.h"
#include "scanning/DevelopmentRule.h"
#include "scanning/ScannerChecks.h"

namespace keldwick::ScanWalk {

// Every skip is counted, but only the first limit_ skips are listed with their reasons.
void Walk::recordSkip(Log& log, const std::string& path, std::string reason) const {
    ++log.skippedCount;
    if (static_cast<int64_t>(log.skipped.size()) < limit_) log.skipped.push_back(SkippedItem{path, std::move(reason)});
}

std::optional<std::string> Walk::itemReason(const std::string& path, const FileStat& stat, bool package) const {
    // Rules are asked in list order and the first reason wins, so earlier rules decide which text
    // is recorded.
    for (const auto& rule : scanner_.rules) {
        if (auto reason = rule->skipReason(path, stat, package)) return reason;
    }
    return std::nullopt;
}

void Walk::countBlocks(const Volume& volume, const std::string& path, const FileStat& stat, Summary& into) const {
    // On a volume where files can share extents, the extent map is collected so that settleShared
    // can count shared blocks once. When no map is available, or extents aren't shared, the
    // allocated size is added, saturating at the maximum.
    if (volume.sharesExtents) {
        if (auto extents = platform::extentMap(path.c_str())) {
            into.mapped.add(*extents);
            return;
        }
    }
    into.size = Saturating::add(into.size, stat.allocatedSize);
}

std::optional<std::string> Walk::inUseInside(const std::string& folder) const {
    const auto& byPath = inUseByPath_;
    // An exact match is checked first. Otherwise the first key at or after folder + "/" is the
    // only one that could start with that prefix. For example, /a/b finds a use at /a/b/c, but a
    // use only at /a/bc sorts after the prefix without starting with it, so nothing is returned.
    if (auto exact = byPath.find(folder); exact != byPath.end()) return exact->second;
    const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
    auto next = byPath.lower_bound(prefix);
    if (next != byPath.end() && next->first.starts_with(prefix)) return next->second;
    return std::nullopt;
}

Step Walk::visit(const Volume& volume, Log& log, const Folder* parent, const std::string& path,
                 const std::string& name, bool isRoot, int depth) const {
    ++log.visited;
    // Temporary names and entries that can't be statted are dropped without a skip record; links
    // and special files are dropped the same way below.
    if (isTemporaryName(name)) return {};
    auto status = statEntry(parent, name, path);
    if (!status) return {};
    if (status->isSymlink() || status->kind == FileStat::Kind::other) return {};
    // The journal and the drive's manifest hold names as text: a name that isn't can't
    // be recorded, so neither it nor anything inside it can move.
    if (!isAsciiOrValidUTF8(isRoot ? std::string_view(path) : std::string_view(name))) {
        return {skip(log, path, kUnrecordableNameReason)};
    }
    const bool isFolder = status->isDirectory();
    const bool package = isFolder && isPackageName(name);

    const bool plainFolder = isFolder && !package;
    // A plain folder is listed once, before the rules look at it: their probes of its
    // entries are answered from the listing, and the walk goes on with it.
    std::unique_ptr<FolderJob> job;
    std::optional<FolderListingHint> hint;
    if (plainFolder) {
        job = std::make_unique<FolderJob>();
        job->path = path;
        job->stat = *status;
        job->isRoot = isRoot;
        job->depth = depth;
        job->volume = &volume;
    }

    // A managed folder is always listed and walked, never offered whole, and neither the device
    // test nor the rules apply to it.
    if (isRoot) {
        if (!plainFolder) return {Node{}};  // a managed folder that is a file or a package offers nothing
        list(volume, parent, path, name, *status, depth, job->listing, job->maybeFolder);
        job->hinted = answersProbes(job->listing, *status);
        job->neverWhole = true;
        return Step(std::move(job));
    }

    // An entry on another device is recorded as a skip rather than dropped silently.
    if (volume.device && *volume.device != status->device) return {skip(log, path, "On another disk")};
    const bool isFixed = isFolder && fixed_.count(path) != 0;
    if (plainFolder) {
        list(volume, parent, path, name, *status, depth, job->listing, job->maybeFolder);
        job->hinted = answersProbes(job->listing, *status);
        if (job->hinted) hint.emplace(job->path, job->listing.names, job->listing.byName);
        // A fixed folder never takes the project test, so it is walked like any other folder even
        // when it is a project.
        if (!isFixed && DevelopmentRule::isProject(path)) {
            // The listing answers the rules' probes of the project too.
            return {visitWhole(volume, log, path, *status, WholeKind::project, std::nullopt, &job->listing)};
        }
    }
    // The order of checks is ownership and name, then the rules, then open files; the first reason
    // found is the one recorded.
    if (auto reason = reasonNotMovable(*status, name, uid_)) return {skip(log, path, std::move(*reason))};
    if (auto reason = itemReason(path, *status, package)) return {skip(log, path, std::move(*reason))};
    if (auto open = openFiles_.find(path); open != openFiles_.end()) {
        return {skip(log, path, "Open in " + open->second)};
    }

    // A plain folder that passed every check is walked, and its contents decide what moves. A
    // fixed folder is marked so that it is never proposed whole.
    if (plainFolder) {
        job->neverWhole = isFixed;
        return Step(std::move(job));
    }
    Summary summary;
    if (package) {
        summary = packageSummary(volume, path);
    } else {
        countBlocks(volume, path, *status, summary);
        settleShared(summary);
        // driveSize keeps the logical size, while size holds the blocks counted after settling.
        summary.driveSize = status->size;
        summary.fileCount = 1;
    }
    return {leaf(log, path, name, *status, package, summary)};
}

Visit Walk::leaf(Log& log, const std::string& path, const std::string& name, const FileStat& stat, bool package,
                 Summary summary) const {
    // Every date the item has is offered to the summary. A recently-used bookmark stands in for
    // the access date, and a package without a bookmark offers no access date at all.
    summary.offer(stat.modificationDate(), LastUsedSource::modificationDate);
    summary.offer(stat.creationDate(), LastUsedSource::creationDate);
    if (auto added = ExtraStat::fromStatus(path, stat, false).added) summary.offer(*added, LastUsedSource::addedDate);
    if (auto used = scanner_.lastUsedDates.find(path); used != scanner_.lastUsedDates.end()) {
        summary.offer(used->second, LastUsedSource::recentlyUsed);
    } else if (!package) {
        summary.offer(stat.accessDate(), LastUsedSource::accessDate);
    }

    Node node{summary, {}};
    if (!summary.movable) return node;
    const OffloadPolicy& policy = scanner_.policy;
    const double itemAge = age(summary.lastUsed);
    // The name's type once, for each policy asked, and only for an item big and old
    // enough for the type to matter: most files of a home are not.
    std::optional<OffloadPolicy::NameType> nameType;
    auto type = [&]() -> const OffloadPolicy::NameType& {
        if (!nameType) nameType = OffloadPolicy::nameType(name, package);
        return *nameType;
    };
    // Every block shared with something outside it: moving it would free nothing.
    if (summary.size == 0 && summary.keptElsewhere > 0) {
        // Such an item is listed as freeing nothing only when it would otherwise qualify. Here it
        // is judged by driveSize, since size is 0.
        if (summary.driveSize >= policy.minimumItemSize && itemAge >= policy.minimumAge && policy.allowsType(type()))
            node.summary.freesNothing.push_back(path);
        return node;
    }
    bool recent = false;
    // The main policy is tried first, then the recent-light settings, which need the larger of the
    // two minimum sizes and check the type under the light policy. With minimumItemSize at 100 MiB
    // and a light minimumSize of 1 GiB, a 500 MiB item too young for minimumAge is dropped. A 2
    // GiB item past the light minimumAge, with an allowed type, is proposed and marked recent.
    if (summary.size >= policy.minimumItemSize && itemAge >= policy.minimumAge && policy.allowsType(type())) {
        recent = false;
    } else if (const auto& light = policy.recentLightFiles;
               light && summary.size >= std::max(policy.minimumItemSize, light->minimumSize) &&
               itemAge >= light->minimumAge && OffloadPolicy::light().allowsType(type())) {
        recent = true;
    } else {
        return node;
    }
    if (!package) {
        // A file with a companion is recorded as a database part and not proposed, but its node is
        // still returned.
        if (auto companion = companionOf(path)) {
            recordSkip(log, path, "Part of a database (with " + quoted(PathUtil::name(*companion)) + ")");
            return node;
        }
    }
    // The score is computed from the size and the last-used date relative to the scan's now.
    node.candidates.emplace_back(path, package, summary.size, summary.fileCount, summary.lastUsed, summary.source,
                                 Ranker::score(summary.size, summary.lastUsed, scanner_.now), recent, std::nullopt,
                                 summary.driveSize);
    return node;
}

Visit Walk::visitWhole(const Volume& volume, Log& log, const std::string& path, const FileStat& stat, WholeKind kind,
                       const std::optional<AndroidDevice>& device, const Listing* listing) const {
    const OffloadPolicy& policy = scanner_.policy;
    if (kind == WholeKind::project && !policy.moveProjects) return skip(log, path, "Code project");
    // A whole folder is refused for any drive not in the native format, whatever its contents.
    if (!policy.driveIsNativeFormat) return skip(log, path, "Only moves to a drive formatted for Linux");
    if (auto reason = reasonNotMovable(stat, PathUtil::name(path), uid_)) return skip(log, path, std::move(*reason));
    for (const auto& rule : scanner_.rules) {
        if (auto reason = rule->skipReasonWhole(path, kind)) return skip(log, path, std::move(*reason));
    }
    if (auto process = inUseInside(path)) return skip(log, path, "In use by " + *process);

    // The inspector stops once it meets anything used after now minus this age: the light minimum
    // age when the light settings exist, otherwise the main minimum age.
    const double stopAge = policy.recentLightFiles ? policy.recentLightFiles->minimumAge : policy.minimumAge;
    WholeFolderInspector inspector;
    for (const auto& [used, date] : scanner_.lastUsedDates) {
        // Only the bookmark dates at or inside this folder are handed to the inspector.
        if (PathUtil::isInside(used, path)) inspector.lastUsedDates.emplace(used, date);
    }
    inspector.stopIfUsedAfter = scanner_.now.adding(-stopAge);
    inspector.alsoUsed = device ? device->lastBooted : std::nullopt;
    inspector.device = volume.device;
    inspector.listingEnd = volume.listingEnd;
    inspector.keepsSymlinks = true;
    inspector.readAhead = readAhead_ ? &*readAhead_ : nullptr;
    std::optional<WholeFolderInspector::Listed> listed;
    // When the walk has already listed this folder and kept its descriptor open, the inspector
    // reads those names instead of listing the folder again.
    if (listing && listing->listed && listing->fd() >= 0)
        listed = WholeFolderInspector::Listed{listing->fd(), &listing->names};
    const auto result = inspector.inspect(path, listed ? &*listed : nullptr);
    if (result.kind == WholeFolderInspector::Result::Kind::blocked) return skip(log, path, result.reason);
    if (result.kind == WholeFolderInspector::Result::Kind::usedRecently) {
        return skip(log, path, kind == WholeKind::project ? "Code you're working on" : "Used lately");
    }

    const auto& inspected = result.summary;
    // A folder whose every counted block is shared with something outside it would free nothing.
    if (inspected.size == 0 && inspected.keptElsewhere > 0) return skip(log, path, kSharedDataReason);
    int64_t minimum = policy.minimumItemSize;
    // An emulator device takes the larger of the two minimum sizes: 100 MiB and 2 GiB give 2 GiB.
    // A folder younger than minimumAge also needs the light minimum size when the light settings
    // exist.
    if (kind == WholeKind::emulator) minimum = std::max(policy.minimumEmulatorSize, policy.minimumItemSize);
    const double wholeAge = age(inspected.lastUsed);
    int64_t threshold = minimum;
    if (wholeAge < policy.minimumAge && policy.recentLightFiles) {
        threshold = std::max(policy.recentLightFiles->minimumSize, minimum);
    }
    // A folder below the threshold is dropped without a skip record.
    if (inspected.size < threshold) return std::nullopt;

    // The node carries the folder's totals for its parent, and its only candidate is the whole
    // folder, marked recent when it is younger than minimumAge.
    Node node;
    node.summary.size = inspected.size;
    node.summary.driveSize = inspected.driveSize;
    node.summary.fileCount = inspected.fileCount;
    node.summary.movable = false;
    node.candidates.emplace_back(path, true, inspected.size, inspected.fileCount, inspected.lastUsed, inspected.source,
                                 Ranker::score(inspected.size, inspected.lastUsed, scanner_.now),
                                 wholeAge < policy.minimumAge, kind, inspected.driveSize);
    return node;
}

Summary Walk::packageSummary(const Volume& volume, const std::string& path) const {
    Summary summary;
    auto status = FileStat::peek(path);
    // A package that is gone, or is no longer a folder, is unmovable with zero totals.
    if (!status || !status->isDirectory()) {
        summary.movable = false;
        return summary;
    }
    const std::optional<uint64_t> device = volume.device;
    forEachEntryInside(path, [&](const std::string&, const std::string& full, const FileStat& entry) {
        // Once an entry fails a check, no further entries are checked, but every file is still
        // counted so the totals stay complete.
        if (summary.movable) {
            const std::string name = PathUtil::name(full);
            if (device && *device != entry.device) {
                summary.movable = false;
            } else if (!isAsciiOrValidUTF8(name)) {
                summary.movable = false;  // can't be recorded, as in the walk
            } else if (entry.isSymlink() || entry.kind == FileStat::Kind::other) {
                summary.movable = false;
            } else if (reasonNotMovable(entry, name, uid_)) {
                summary.movable = false;
            } else if (itemReason(full, entry, entry.isDirectory() && isPackageName(name))) {
                summary.movable = false;
            }
        }
        // Only regular files add blocks, bytes and count, and only their modification dates are
        // offered.
        if (entry.isFile()) {
            countBlocks(volume, full, entry, summary);
            summary.driveSize = Saturating::add(summary.driveSize, entry.size);
            summary.fileCount = Saturating::add(summary.fileCount, 1);
            summary.offer(entry.modificationDate(), LastUsedSource::modificationDate);
        }
        return true;
    });
    settleShared(summary);
    // At least 1, so an empty package still counts as one item.
    summary.fileCount = std::max<int64_t>(summary.fileCount, 1);
    return summary;
}

}  // namespace keldwick::ScanWalk
