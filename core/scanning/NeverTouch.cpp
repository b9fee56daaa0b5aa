/*
 * Builds the fixed never-move tables and the two rule lists from them. Each table is a
 * function-local static, filled on first call and then returned by reference. systemFolders()
 * copies linuxSystemFolders() after its own four entries. ProtectedFolders pairs a
 * ProtectedLocationRule over the system folders with the credential folders joined to one home.
 * rules() and rulesForChosen() build a fresh set of shared rule objects on every call; the chosen
 * list drops the recently restored pin and ends with a pin over the credential folders.
 */
#include "scanning/NeverTouch.h"

#include <algorithm>

#include "foundation/PathUtil.h"
#include "foundation/XdgUserDirs.h"
#include "scanning/AppAndLibraryRule.h"
#include "scanning/CloudSyncRule.h"
#include "scanning/DevelopmentRule.h"
#include "scanning/OlderCopyRule.h"
#include "scanning/PinnedRule.h"
#include "scanning/ProtectedLocationRule.h"

namespace keldwick::NeverTouch {

const std::vector<std::string>& linuxSystemFolders() {
    // /media, /mnt and /run (which holds /run/media) are where drives mount: a managed
    // folder that resolves onto the drive must not be scanned as if it were local.
    static const std::vector<std::string> folders = {
        "/etc", "/var", "/lib", "/lib32", "/lib64", "/libx32", "/boot", "/dev",
        "/proc", "/sys", "/run", "/srv", "/snap", "/media", "/mnt", "/tmp",
    };
    return folders;
}

const std::vector<std::string>& systemFolders() {
    // The lambda runs once, so the list is 20 entries: "/usr", "/bin", "/sbin" and "/opt" at
    // indexes 0 to 3, then the 16 Linux folders ending with "/tmp".
    static const std::vector<std::string> folders = [] {
        std::vector<std::string> list = {"/usr", "/bin", "/sbin", "/opt"};
        list.insert(list.end(), linuxSystemFolders().begin(), linuxSystemFolders().end());
        return list;
    }();
    return folders;
}

const std::vector<std::string>& credentialFolders() {
    static const std::vector<std::string> names = {".ssh", ".gnupg", ".password-store", ".aws",
                                                   ".azure", ".kube", ".docker", ".netrc"};
    return names;
}

const std::vector<std::pair<std::string, std::string>>& linuxProtectedHomeFolders() {
    static const std::vector<std::pair<std::string, std::string>> rows = {
        {".local/share/Trash", "In the Trash"},
        // Snap and Flatpak apps' data: confinement would not follow a link onto the drive.
        {"snap", "Managed by Snap"},
        {".var/app", "Managed by Flatpak"},
    };
    return rows;
}

const std::vector<std::string>& linuxStandardFolderNames() {
    static const std::vector<std::string> names = {"Videos", "Templates"};
    return names;
}

const std::vector<std::string>& linuxAppExtensions() {
    static const std::vector<std::string> extensions = {"appimage"};
    return extensions;
}

// The eight fixed names are pushed without a duplicate test. Only the entries from XdgUserDirs are
// checked, and the check is exact string equality, so an XDG Documents equal to join(home,
// "Documents") is not listed twice.
std::vector<std::string> standardFolders(const std::string& home) {
    std::vector<std::string> folders;
    for (const char* name : {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Public"}) {
        folders.push_back(PathUtil::join(home, name));
    }
    for (const auto& name : linuxStandardFolderNames()) folders.push_back(PathUtil::join(home, name));
    for (auto& folder : XdgUserDirs::read(home)) {
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
    return folders;
}

// The `false` passed here matches the one in rules(). credentials_ gets one joined path per
// credential name, 8 in all.
ProtectedFolders::ProtectedFolders(const std::string& home)
    : locations_(std::make_shared<ProtectedLocationRule>(home, systemFolders(), false)) {
    for (const auto& name : credentialFolders()) credentials_.push_back(PathUtil::join(home, name));
}

// The location rule is asked first, so its reason wins over the keys reason. The credential test
// uses isInside, so both home/.ssh and home/.ssh/config give kHoldsKeys.
std::optional<std::string> ProtectedFolders::reason(const std::string& path) const {
    if (auto reason = locations_->protectedReason(path)) return reason;
    for (const auto& folder : credentials_)
        if (PathUtil::isInside(path, folder)) return ProtectedLocationRule::kHoldsKeys;
    return std::nullopt;
}

namespace {

// The same three texts serve both rule lists, so a pinned item gets the same wording whether it is
// scanned or hand-picked.
std::shared_ptr<const ScanRule> keptOnThisComputer(const std::vector<std::string>& pinned) {
    return std::make_shared<PinnedRule>(pinned, "Kept on this computer", "Inside a folder kept on this computer",
                                        "Holds something kept on this computer");
}

}  // namespace

// The `systemFolders` parameter hides the function of that name, so the location rule gets
// whatever list the caller passes. Each call makes new rule objects, and the order given in the
// header is the order of this initializer.
RuleList rules(const std::string& home, const std::vector<std::string>& pinned,
               const std::vector<std::string>& recentlyRestored, const std::vector<std::string>& withOlderCopies,
               const std::vector<std::string>& systemFolders) {
    return {
        std::make_shared<ProtectedLocationRule>(home, systemFolders, false),
        std::make_shared<DevelopmentRule>(false, home),
        std::make_shared<AppAndLibraryRule>(),
        std::make_shared<CloudSyncRule>(),
        keptOnThisComputer(pinned),
        std::make_shared<PinnedRule>(recentlyRestored, "Brought back recently", "Inside a folder brought back recently",
                                     "Holds something brought back recently"),
        std::make_shared<OlderCopyRule>(withOlderCopies),
    };
}

RuleList rulesForChosen(const std::string& home, const std::vector<std::string>& pinned,
                        const std::vector<std::string>& withOlderCopies, const std::vector<std::string>& systemFolders) {
    // These are the same joined paths ProtectedFolders builds, used here as pins so that the
    // folders and everything inside them are refused.
    std::vector<std::string> credentials;
    for (const auto& name : credentialFolders()) credentials.push_back(PathUtil::join(home, name));
    // The reason is copied into a std::string once and passed for all three texts, so inside,
    // holding and exact matches all read the same.
    const std::string keys = ProtectedLocationRule::kHoldsKeys;
    return {
        std::make_shared<ProtectedLocationRule>(home, systemFolders, true),
        std::make_shared<DevelopmentRule>(true, home),
        std::make_shared<AppAndLibraryRule>(),
        std::make_shared<CloudSyncRule>(),
        keptOnThisComputer(pinned),
        std::make_shared<OlderCopyRule>(withOlderCopies),
        std::make_shared<PinnedRule>(credentials, keys, keys, keys),
    };
}

}  // namespace keldwick::NeverTouch
