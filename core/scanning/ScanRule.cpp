/*
 * Supplies the rules' default answers and the per-thread shortcuts for their existence probes. A
 * FolderListingHint pushes itself onto this thread's chain of hints. pathExists and entryExists
 * answer a probe from the hint of the probed path's folder when that is one of the two innermost.
 * Other probes go to AboveRootsProbes::exists. When a Scope has installed probes on the thread, it
 * caches lstat answers for entries of the roots' ancestors in a mutex-guarded map. Hints and
 * scopes each restore the pointer they saved, so they must end in reverse order of creation.
 */
#include "scanning/ScanRule.h"

#include <limits.h>

#include <algorithm>

#include "foundation/FileOps.h"
#include "foundation/Formatting.h"
#include "foundation/PathUtil.h"
#include "platform/FileStatus.h"

namespace keldwick {

std::optional<std::string> ScanRule::skipReasonForAncestorsOf(const std::string&) const { return std::nullopt; }

std::optional<std::string> ScanRule::skipReasonWhole(const std::string& folder, WholeKind) const {
    auto stat = FileStat::peek(folder);
    // A folder whose status can't be read gets no reason, and the ancestors' rules are never asked
    // about it.
    if (!stat) return std::nullopt;
    if (auto reason = skipReasonForAncestorsOf(folder)) return reason;
    return skipReason(folder, *stat, false);
}

bool ScanRule::keepsTogether(const std::string&) const { return false; }

std::vector<std::string> ancestors(const std::string& path) {
    std::vector<std::string> result;
    std::string current = PathUtil::parent(path);
    // Stops at an empty or "/" parent, or when the parent no longer changes, so the loop ends
    // whatever PathUtil::parent returns for its own output.
    while (!current.empty() && current != "/") {
        result.push_back(current);
        std::string next = PathUtil::parent(current);
        if (next == current) break;
        current = std::move(next);
    }
    return result;
}

namespace {
// The innermost hint of this thread; each links to the one it covers.
thread_local const FolderListingHint* innermostHint = nullptr;
thread_local const AboveRootsProbes* installedProbes = nullptr;
}  // namespace

// Only the ancestors are kept, so exists caches probes of names directly inside one of them, never
// of deeper paths.
AboveRootsProbes::AboveRootsProbes(const std::vector<std::string>& roots) {
    for (const auto& root : roots) {
        for (auto& folder : ancestors(root)) folders_.insert(std::move(folder));
    }
}

AboveRootsProbes::Scope::Scope(const AboveRootsProbes* probes) : previous_(installedProbes) { installedProbes = probes; }

AboveRootsProbes::Scope::~Scope() { installedProbes = previous_; }

bool AboveRootsProbes::exists(const std::string& path) {
    const AboveRootsProbes* probes = installedProbes;
    const auto slash = path.rfind('/');
    const bool kept = probes && slash != std::string::npos && probes->folders_.count(path.substr(0, slash)) != 0;
    if (kept) {
        std::lock_guard guard(probes->lock_);
        // The lock is dropped before the lstat, so two threads may both probe one path; emplace
        // keeps the first answer stored.
        if (const auto known = probes->answers_.find(path); known != probes->answers_.end()) return known->second;
    }
    struct stat st;
    const bool found = platform::statusNoFollow(path, st) == 0;
    if (kept) {
        std::lock_guard guard(probes->lock_);
        probes->answers_.emplace(path, found);
    }
    return found;
}

// Holds references, not copies: the folder, names and byName must outlive the hint.
FolderListingHint::FolderListingHint(const std::string& folder, const std::vector<std::string>& names,
                                     const std::vector<uint32_t>& byName)
    : folder_(folder), names_(names), byName_(byName), previous_(innermostHint) {
    innermostHint = this;
}

FolderListingHint::~FolderListingHint() { innermostHint = previous_; }

const FolderListingHint* FolderListingHint::find(std::string_view folder) {
    // Only the two innermost: a walk probes the folder it is in and, for build folders,
    // the one above.
    int looked = 0;
    // looked counts hints passed, so at most the innermost and the one it covers are compared.
    for (const FolderListingHint* hint = innermostHint; hint && looked < 2; hint = hint->previous_, ++looked) {
        if (hint->folder_ == folder) return hint;
    }
    return nullptr;
}

bool FolderListingHint::contains(std::string_view name) const {
    // Most probes are of names that sort before every name a folder holds (".git",
    // ".stfolder"): one compare answers them.
    if (byName_.empty() || name < names_[byName_.front()] || name > names_[byName_.back()]) return false;
    // Needs byName_ in byte order, as nameOrder builds it. For names {"b","a","c"}, byName
    // {1,0,2}, probing "b" lands on position 0, whose name matches.
    const auto at = std::lower_bound(byName_.begin(), byName_.end(), name,
                                     [&](uint32_t index, std::string_view wanted) { return names_[index] < wanted; });
    return at != byName_.end() && names_[*at] == name;
}

std::vector<uint32_t> nameOrder(const std::vector<std::string>& names) {
    std::vector<uint32_t> order(names.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    // Positions of equal names may come out in either order.
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return names[a] < names[b]; });
    return order;
}

bool pathExists(const std::string& path) {
    // lstat refuses a path this long (ENAMETOOLONG) whatever the listing holds.
    if (innermostHint && path.size() < PATH_MAX) {
        const auto slash = path.rfind('/');
        // slash > 0 keeps a top-level path such as "/x", whose folder would be empty, off the
        // hints, and slash + 1 < size rejects a trailing slash.
        if (slash != std::string::npos && slash > 0 && slash + 1 < path.size()) {
            if (const auto* hint = FolderListingHint::find(std::string_view(path).substr(0, slash))) {
                return hint->contains(std::string_view(path).substr(slash + 1));
            }
        }
    }
    return AboveRootsProbes::exists(path);
}

bool entryExists(const std::string& folder, std::string_view name) {
    // The joined path's own test of pathExists, asked of the parts: the hint is the
    // folder's, the name has no slash, and the whole stays below lstat's limit.
    if (innermostHint && folder.size() > 0 && folder.back() != '/' && !name.empty() &&
        name.find('/') == std::string_view::npos && folder.size() + 1 + name.size() < PATH_MAX) {
        if (const auto* hint = FolderListingHint::find(folder)) return hint->contains(name);
    }
    return pathExists(PathUtil::join(folder, name));
}

std::vector<std::string> folderNames(const std::string& folder) {
    // From a hint, the names come in the order the walk read them, not sorted.
    if (const auto* hint = FolderListingHint::find(folder)) return hint->names();
    try {
        return listDirectory(folder);
    } catch (const std::exception&) {
        return {};
    }
}

std::string insideNote(const std::string& reason, const std::string& folder) {
    return reason + " (inside " + quoted(PathUtil::name(folder)) + ")";
}

}  // namespace keldwick
