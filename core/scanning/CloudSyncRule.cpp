/*
 * Refuses folders kept by a file sync service, told by a marker entry the service leaves in the
 * folder, and gives the service's name as the reason. syncReason answers from the walk's listing
 * of the folder when one is held and probes the disk otherwise; skipReason applies it to a folder
 * itself and skipReasonForAncestorsOf to the folders above a path.
 */
#include "scanning/CloudSyncRule.h"

#include <limits.h>

#include <utility>
#include <vector>

#include "foundation/PathUtil.h"

namespace keldwick {

namespace {

const std::vector<std::pair<std::string, std::string>>& syncMarkers() {
    static const std::vector<std::pair<std::string, std::string>> rows = {
        {".dropbox", "Dropbox"},
        {".dropbox.cache", "Dropbox"},
        {".stfolder", "Syncthing"},
        {".sync", "Resilio Sync"},
        {".owncloudsync.log", "Nextcloud or ownCloud"},
        {".tmp.drivedownload", "Google Drive"},
        {".tmp.driveupload", "Google Drive"},
        {".megaignore", "MEGA"},
    };
    return rows;
}

}  // namespace

std::optional<std::string> CloudSyncRule::syncReason(const std::string& folder) const {
    // The folder's listing, when the walk holds one, found once for every marker.
    const FolderListingHint* hint = !folder.empty() && folder.back() != '/' ? FolderListingHint::find(folder) : nullptr;
    for (const auto& [marker, service] : syncMarkers()) {
        // Where the joined path would reach PATH_MAX the direct probe decides, so the answer is
        // the one a probe gives.
        const bool found = hint && folder.size() + 1 + marker.size() < PATH_MAX ? hint->contains(marker)
                                                                               : entryExists(folder, marker);
        // Markers are tried in table order and the first one found names the service.
        if (found) return "Synced by " + service;
    }
    // Linux keeps no per-item cloud attribute: only a sync service's marker tells.
    return std::nullopt;
}

std::optional<std::string> CloudSyncRule::skipReason(const std::string& path, const FileStat& stat, bool) const {
    if (!stat.isDirectory()) return std::nullopt;
    return syncReason(path);
}

std::optional<std::string> CloudSyncRule::skipReasonForAncestorsOf(const std::string& path) const {
    for (const auto& ancestor : ancestors(path)) {
        // The reason is returned as it stands, with no inside-note naming the ancestor.
        if (auto reason = syncReason(ancestor)) return reason;
    }
    return std::nullopt;
}

}  // namespace keldwick
