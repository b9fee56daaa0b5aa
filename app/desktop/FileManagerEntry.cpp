/*
 * Finds which file manager menu, if any, offers the program's "Move to Keldwick Drive" entry.
 * `live` gathers the facts from the running process and its environment. `place` uses them to
 * match the current desktop to one known file manager. It then checks that this manager reads the
 * installation's share folder and that the entry file is there, so a menu path is named only when
 * the entry can really appear.
 */
#include "desktop/FileManagerEntry.h"

#include <algorithm>
#include <sstream>

#include "desktop/LoginItem.h"
#include "foundation/PathUtil.h"
#include "foundation/UserFolders.h"
#include "platform/FileStatus.h"
#include "platform/ProcessFacts.h"

namespace keldwick::FileManagerEntry {

namespace {

constexpr const char* kEntryName = "Move to Keldwick Drive";

std::string variable(const char* name) {
    return platform::environmentVariable(name).value_or("");
}

// Empty parts are dropped, so "a::b" gives {"a", "b"} and empty text gives no parts.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; std::getline(stream, part, separator);) {
        if (!part.empty()) parts.push_back(part);
    }
    return parts;
}

// Follows symbolic links, so a link to a regular file counts as a file.
bool isFile(const std::string& path) {
    struct stat st {};
    return platform::statusFollowing(path, st) == 0 && S_ISREG(st.st_mode);
}

// Trailing slashes aside, the same folder.
bool sameFolder(std::string a, std::string b) {
    while (a.size() > 1 && a.back() == '/') a.pop_back();
    while (b.size() > 1 && b.back() == '/') b.pop_back();
    return a == b;
}

struct Manager {
    std::vector<std::string> desktops;  // as $XDG_CURRENT_DESKTOP names them
    std::string entry;                  // below share/
    bool readsDataDirs;                 // or only the user's data folder
    std::string menuPath;
};

// Built once, on first use; a static local reference stays valid for the whole run.
const std::vector<Manager>& managers() {
    static const std::vector<Manager> all = {
        // Nautilus runs scripts only from the user's own folder, in its Scripts submenu.
        {{"GNOME", "Unity", "ubuntu"}, std::string("nautilus/scripts/") + kEntryName, false,
         std::string("Scripts \u25B8 ") + kEntryName},
        {{"KDE"}, "kio/servicemenus/keldwick-move.desktop", true, kEntryName},
        {{"X-Cinnamon", "Cinnamon"}, "nemo/actions/keldwick-move.nemo_action", true, kEntryName},
    };
    return all;
}

}  // namespace

Facts live() {
    Facts facts;
    if (auto real = platform::resolvedPath("/proc/self/exe")) facts.executable = *real;
    facts.dataHome = UserFolders::dataHome(UserFolders::home());
    facts.dataDirs = UserFolders::dataDirs();
    facts.currentDesktop = variable("XDG_CURRENT_DESKTOP");
    return facts;
}

std::optional<std::string> place(const Facts& facts) {
    if (facts.executable.empty()) return std::nullopt;
    const std::string program = loginItemProgram(facts.executable);
    if (program == facts.executable) return std::nullopt;  // not run from an installation
    // The share folder sits beside the program's own folder: two parents up from the program, then
    // "share".
    const std::string share = PathUtil::join(PathUtil::parent(PathUtil::parent(program)), "share");

    // XDG_CURRENT_DESKTOP may list several names, such as "ubuntu:GNOME"; either name selects the
    // Nautilus entry.
    const std::vector<std::string> desktops = split(facts.currentDesktop, ':');
    for (const Manager& manager : managers()) {
        const bool ours = std::any_of(desktops.begin(), desktops.end(), [&](const std::string& desktop) {
            return std::find(manager.desktops.begin(), manager.desktops.end(), desktop) != manager.desktops.end();
        });
        if (!ours) continue;
        bool read = sameFolder(share, facts.dataHome);
        if (manager.readsDataDirs) {
            read = read || std::any_of(facts.dataDirs.begin(), facts.dataDirs.end(),
                                       [&](const std::string& folder) { return sameFolder(share, folder); });
        }
        if (read && isFile(PathUtil::join(share, manager.entry))) return manager.menuPath;
        // The first manager whose desktop matches decides; the others are not tried, even when
        // this one fails.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace keldwick::FileManagerEntry
