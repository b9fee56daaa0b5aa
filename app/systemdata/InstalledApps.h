#pragma once
// The installed applications as the desktop lists them (the desktop entries of the XDG
// data folders' "applications", read by DesktopEntries), matched to the folder an app
// keeps its files in, so that such a folder shows its app's icon. A folder named "Steam"
// matches the app whose entry is "steam.desktop" or whose Name is "Steam"; failing that,
// one whose name begins with "Steam " ("Steam Link"). Case is ignored.

#include <optional>
#include <string>
#include <vector>

#include "foundation/DesktopEntries.h"

class QIcon;

namespace keldwick {

class InstalledApps {
public:
    // The session's application folders, the user's own first, as System Data's listing
    // reads them: the user's data folder (UserFolders::dataHome) and each of
    // $XDG_DATA_DIRS (default /usr/local/share:/usr/share), each + "/applications".
    static std::vector<std::string> applicationFolders();

    // The entries of the folders in order: an entry of the user's hides or replaces the
    // system's of the same id. Reads the disk: a worker thread's call. Never throws.
    static InstalledApps read(const std::vector<std::string>& folders);

    explicit InstalledApps(std::vector<DesktopEntry> entries = {});

    // The app that keeps its files in a folder called `itemName`; none without one.
    std::optional<DesktopEntry> match(const std::string& itemName) const;

    bool operator==(const InstalledApps&) const = default;

private:
    struct Keys {
        std::string id, name;  // lower-cased, once: the window matches its rows at every render
        bool operator==(const Keys&) const = default;
    };
    std::vector<DesktopEntry> entries_;
    std::vector<Keys> keys_;  // one per entry
};

// An entry's Icon as an icon: a theme icon by its name, or the picture an absolute path
// names. A null icon when the theme has no such icon or the file holds no picture.
// Main thread.
QIcon appIcon(const std::string& icon);

}  // namespace keldwick
