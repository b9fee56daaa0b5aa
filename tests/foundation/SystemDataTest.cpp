/*
 * Pins SystemData's name tables (desktop data folders, the program's own folders, app folders) and
 * isOpenToChosen, which judges a path against a home folder and a data folder by exact names and
 * whole path components.
 */
#include <gtest/gtest.h>

#include <set>

#include "foundation/SystemData.h"

using namespace keldwick;

TEST(SystemDataTest, Tables) {
    const auto& names = SystemData::desktopDataFolders();
    // A set no smaller than the list shows the table holds no name twice.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
    for (const char* name : {"Trash", "keyrings", "kwalletd", "applications", "icons", "fonts", "mime", "sounds",
                             "themes", "gvfs-metadata", "recently-used.xbel", "flatpak", "gnome-shell", "plasmashell",
                             "xfce4", "nautilus", "tracker3", "baloo", "evolution"}) {
        EXPECT_TRUE(SystemData::isDesktopDataFolder(name)) << name;
        EXPECT_FALSE(SystemData::isAppFolder(name)) << name;
    }
    // Lookups are case-sensitive: trash is not Trash.
    EXPECT_FALSE(SystemData::isDesktopDataFolder("trash"));
    EXPECT_EQ(SystemData::ownFolders(), (std::unordered_set<std::string>{"Keldwick", "Marrowfen"}));
    EXPECT_FALSE(SystemData::isAppFolder("Keldwick"));
    // An empty name is never an app folder.
    EXPECT_FALSE(SystemData::isAppFolder(""));
    EXPECT_TRUE(SystemData::isAppFolder("Steam"));
}

TEST(SystemDataTest, OpenToChosen) {
    const std::string home = "/home/ann";
    const std::string data = home + "/.local/share";
    // Open are an app folder directly in the data folder and paths beneath it. Closed are the data
    // folder itself, a doubled slash, a sibling named shared, desktop data and the program's own
    // folders. Under home only fixed spots open, and only at their listed depth: ~/.ollama/models
    // but not ~/.ollama; an .avd folder in ~/.android/avd but not avd itself, nor one in avdx.
    struct Case {
        std::string path;
        bool open;
    } cases[] = {
        {data + "/Steam", true},
        {data + "/Steam/steamapps/common/Game/big.pak", true},
        {data, false},
        {data + "/", false},
        {data + "//Steam", false},
        {home + "/.local/shared/Steam", false},
        {home + "/.local", false},
        {data + "/Trash/files/x", false},
        {data + "/keyrings/login.keyring", false},
        {data + "/gnome-shell/extensions", false},
        {data + "/flatpak/repo", false},
        {data + "/recently-used.xbel", false},
        {data + "/Keldwick/journal.sqlite", false},
        {data + "/Marrowfen", false},
        {data + "/trash", true},  // names are exact: a folder of that name is an app's
        {home + "/.var/app/org.gimp.GIMP/data", false},
        {home + "/snap/firefox/common", false},
        {home + "/.tool", false},
        {home + "/Documents/x", false},
        {home + "/.ollama/models", true},
        {home + "/.ollama/models/blobs/sha256-1", true},
        {home + "/.ollama", false},
        {home + "/.cache/huggingface/hub", true},
        {home + "/.cache", false},
        {home + "/.android/avd/Pixel_8.avd", true},
        {home + "/.android/avd", false},
        {home + "/.android/avdx/Pixel_8.avd", false},
    };
    for (const auto& c : cases) EXPECT_EQ(SystemData::isOpenToChosen(c.path, home, data), c.open) << c.path;
    // Every listed desktop data folder stays closed, not only the ones named above.
    for (const auto& name : SystemData::desktopDataFolders()) {
        EXPECT_FALSE(SystemData::isOpenToChosen(data + "/" + name + "/x", home, data)) << name;
    }

    // $XDG_DATA_HOME elsewhere: its app folders follow it, ~/.local/share is nothing special.
    const std::string elsewhere = "/srv/ann-data/";
    // A trailing slash on the data folder is accepted.
    EXPECT_TRUE(SystemData::isOpenToChosen("/srv/ann-data/Steam/x", home, elsewhere));
    EXPECT_FALSE(SystemData::isOpenToChosen("/srv/ann-data/icons/x", home, elsewhere));
    EXPECT_FALSE(SystemData::isOpenToChosen(data + "/Steam", home, elsewhere));
    // With an empty data folder, nothing under ~/.local/share is open.
    EXPECT_FALSE(SystemData::isOpenToChosen(data + "/Steam", home, ""));
}
