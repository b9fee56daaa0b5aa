/*
 * Decides whether a path lies in a protected place. Every protected row and the program's own
 * folders are kept in one FolderTable: rows under their position, own folders under kOwnFolder.
 * protectedReason collects the entries that hold a path, then falls back to the hidden entries at
 * the top of the home. Each of the three ScanRule answers goes through protectedReason, for the
 * path, for its parent, or for a whole folder after a check for own folders inside it.
 */
#include "scanning/ProtectedLocationRule.h"

#include <algorithm>

#include "foundation/PathUtil.h"
#include "foundation/AndroidDevices.h"
#include "foundation/SystemData.h"
#include "foundation/UserFolders.h"
#include "scanning/NeverTouch.h"

namespace keldwick {

ProtectedLocationRule::ProtectedLocationRule(const std::string& home, const std::vector<std::string>& systemFolders,
                                             bool chosenByHand)
    : emulatorDevices_(AndroidDevices::devicesFolder(home)),
      home_(home),
      dataHome_(home.empty() ? std::string() : UserFolders::dataHome(home)),
      chosenByHand_(chosenByHand) {
    for (const auto& [relative, reason] : NeverTouch::linuxProtectedHomeFolders()) {
        protected_.push_back({PathUtil::join(home, relative), reason});
    }
    // Rows before this index come from the home list and rows from it onward are system folders;
    // only system rows can be marked as holding the home.
    firstSystemRow_ = protected_.size();
    for (const auto& folder : systemFolders) protected_.push_back({folder, "A system folder"});
    if (!home.empty()) ownFolders_ = {UserFolders::support(home), UserFolders::config(home)};

    for (uint32_t i = 0; i < protected_.size(); ++i) {
        folders_.add(protected_[i].path, i);
        // A system folder that holds the home folder (a home under /var/home, say)
        // protects everything but the home folder itself; otherwise nothing could move.
        holdsHome_.push_back(i >= firstSystemRow_ && !home_.empty() && PathUtil::isInside(home_, protected_[i].path));
    }
    for (const auto& folder : ownFolders_) folders_.add(folder, kOwnFolder);
    // Computed once so that lookups of paths under the home start from the home, without walking
    // its leading components each time. It is left empty for a home that ends in '/'.
    if (!home_.empty() && home_.back() != '/') belowHome_ = folders_.below(home_);
}

std::optional<std::string> ProtectedLocationRule::protectedReason(const std::string& path) const {
    // The program's own folders first, then the first row in table order.
    bool own = false;
    // first starts at kOwnFolder, which lies beyond every row, so a lower value means a row
    // matched. Keeping the minimum picks the earliest row in table order, whatever order the table
    // reports holders in.
    uint32_t first = kOwnFolder;
    std::optional<bool> inHome;
    auto holding = [&](uint32_t value) {
        if (value == kOwnFolder) {
            own = true;
            return;
        }
        if (value >= first) return;
        // A system row that holds the home is ignored for any path inside the home. The inside
        // test runs at most once per call and is cached in inHome.
        if (holdsHome_[value]) {
            if (!inHome) inHome = PathUtil::isInside(path, home_);
            if (*inHome) return;
        }
        first = value;
    };
    // Most paths a scan asks about lie in the home: its own components are walked once.
    if (belowHome_ && path.size() > home_.size() && path[home_.size()] == '/' && path.starts_with(home_)) {
        inHome = true;
        folders_.forEachHolding(path, *belowHome_, holding);
    } else {
        folders_.forEachHolding(path, holding);
    }
    if (own) return kOwnRecords;
    if (first != kOwnFolder) return protected_[first].reason;
    // The home itself and paths outside it are never refused by the hidden-entry fallback.
    if (home_.empty() || path == home_) return std::nullopt;
    if (!inHome) inHome = PathUtil::isInside(path, home_);  // asked once of a path
    if (!*inHome) return std::nullopt;
    // start is the index just past the home and its slash. For example, home "/home/u" with path
    // "/home/u/.ssh/id" gives start 8 and entry ".ssh", which is then looked up in the credential
    // list.
    const size_t start = home_.size() + (home_.back() == '/' ? 0 : 1);
    if (start >= path.size() || path[start] != '.') return std::nullopt;
    if (chosenByHand_ && SystemData::isOpenToChosen(path, home_, dataHome_)) return std::nullopt;
    const std::string entry = path.substr(start, path.find('/', start) - start);
    const auto& credentials = NeverTouch::credentialFolders();
    if (std::find(credentials.begin(), credentials.end(), entry) != credentials.end()) return kHoldsKeys;
    return kHiddenAppData;
}

std::optional<std::string> ProtectedLocationRule::skipReason(const std::string& path, const FileStat&, bool) const {
    return protectedReason(path);
}

std::optional<std::string> ProtectedLocationRule::skipReasonForAncestorsOf(const std::string& path) const {
    return protectedReason(PathUtil::parent(path));
}

std::optional<std::string> ProtectedLocationRule::skipReasonWhole(const std::string& folder, WholeKind kind) const {
    // A folder that strictly contains an own folder can't move whole. A folder equal to an own
    // folder falls through to protectedReason, which returns kOwnRecords.
    for (const auto& own : ownFolders_) {
        if (PathUtil::isInside(own, folder) && own != folder) return kHoldsOwnRecords;
    }
    // A device folder whose parent is exactly the devices folder skips the rows entirely, even
    // where they would refuse it.
    if (kind == WholeKind::emulator && PathUtil::parent(folder) == emulatorDevices_) return std::nullopt;
    return protectedReason(folder);
}

}  // namespace keldwick
