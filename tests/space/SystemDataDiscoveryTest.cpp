/*
 * Tests SystemData's discovery of large movable data in a home: app data folders under the data
 * home, emulator folders and model folders. Each item carries a name, a kind, its allocated size,
 * the latest modification date inside it and the process holding a file open there. movable takes
 * Places (the home, the data home and the folders of desktop entries), an open-file checker and a
 * minimum size. It returns items largest first, with ties kept in discovery order. Further tests
 * cover listFolder and measureFolder on missing or odd paths, and Places::of reading the XDG
 * variables.
 */
#include "space/SystemDataDiscovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>

#include "space/SpaceFixtures.h"

using namespace keldwick;
using namespace keldwick::test;
using Kind = MovableData::Kind;

namespace {

// A file of `bytes` bytes whose modification time is `seconds` since 1970.
std::string writeDated(const std::string& path, size_t bytes, int64_t seconds) {
    writeSized(path, bytes);
    // Access and modification times are both set to `seconds`. AT_SYMLINK_NOFOLLOW touches the
    // path itself, not a link's target.
    struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat");
    return path;
}

// Gives a pointer into `items`, valid only while that vector lives, and null when no item has the
// path.
const MovableData* find(const std::vector<MovableData>& items, const std::string& path) {
    for (const auto& item : items) {
        if (item.path == path) return &item;
    }
    return nullptr;
}

// Date holds seconds as a double.
Date at(int64_t seconds) { return Date{static_cast<double>(seconds)}; }

// The home's sources with $XDG_DATA_HOME in its default place and no desktop entries.
SystemData::Places inHome(const std::string& home) { return {home, home + "/.local/share", {}}; }

}  // namespace

TEST(SystemDataDiscovery, FindsEachKindWithItsNameSizeAndDate) {
    TempDir home;
    const std::string support = home / ".local/share";
    writeDated(support + "/Steam/games/a.pak", 20000, 1000);
    writeDated(support + "/Steam/games/b.pak", 4096, 3000);

    writeDated(home / ".android/avd/Pixel_7_API_34.avd/userdata.img", 16384, 9000);
    writeSized(home / ".android/avd/Pixel_7_API_34.ini", 100);
    writeSized(home / ".android/avd/stray/img", 4096);  // an emulator's folder ends in .avd
    writeDated(home / ".ollama/models/blobs/sha256-1", 24576, 11000);
    writeDated(home / ".lmstudio/models/m.gguf", 4096, 12000);
    writeDated(home / ".cache/lm-studio/models/n.gguf", 4096, 13000);

    // A minimum of 0 lists all five items. stray is no emulator because its folder lacks the .avd
    // ending.
    auto items = SystemData::movable(inHome(home.path()), FakeOpenFiles(), 0);
    ASSERT_EQ(items.size(), 5u);
    for (size_t i = 1; i < items.size(); ++i) EXPECT_GE(items[i - 1].size, items[i].size);

    const MovableData* app = find(items, support + "/Steam");
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, "Steam");
    EXPECT_EQ(app->kind, Kind::appFiles);
    EXPECT_EQ(app->size, allocatedOf(support + "/Steam/games/a.pak") + allocatedOf(support + "/Steam/games/b.pak"));
    // lastUsed is the latest modification time among the files: b.pak's 3000, not a.pak's 1000.
    EXPECT_EQ(app->lastUsed, at(3000));
    EXPECT_FALSE(app->openIn);

    const MovableData* emulator = find(items, home / ".android/avd/Pixel_7_API_34.avd");
    ASSERT_TRUE(emulator);
    // Underscores in the folder's name become spaces.
    EXPECT_EQ(emulator->name, "Pixel 7 API 34");
    EXPECT_EQ(emulator->kind, Kind::emulator);
    EXPECT_EQ(emulator->lastUsed, at(9000));  // no boot date: the latest file's

    const MovableData* ollama = find(items, home / ".ollama/models");
    ASSERT_TRUE(ollama);
    EXPECT_EQ(ollama->name, "Ollama models");
    EXPECT_EQ(ollama->kind, Kind::models);
    EXPECT_EQ(ollama->size, allocatedOf(home / ".ollama/models/blobs/sha256-1"));
    ASSERT_TRUE(find(items, home / ".lmstudio/models"));
    ASSERT_TRUE(find(items, home / ".cache/lm-studio/models"));
    EXPECT_EQ(find(items, home / ".cache/lm-studio/models")->name, "LM Studio models");

    // The minimum size is inclusive: the two smallest, of one file each, go just above it.
    const int64_t smallest = allocatedOf(home / ".lmstudio/models/m.gguf");
    // Both single-file model folders measure exactly `smallest`, so they stay at that minimum and
    // drop out at one byte more, which leaves 3.
    EXPECT_EQ(SystemData::movable(inHome(home.path()), FakeOpenFiles(), smallest).size(), 5u);
    EXPECT_EQ(SystemData::movable(inHome(home.path()), FakeOpenFiles(), smallest + 1).size(), 3u);
}

TEST(SystemDataDiscovery, AppFilesAreTheDataFoldersOfAppsNamedByTheirDesktopEntries) {
    // $XDG_DATA_HOME lies outside the home; the desktop's folders, this program's, Flatpak's
    // and Snap's apps' data and the other platform's places are never listed.
    TempDir root;
    const std::string home = root / "home", data = root / "data", system = root / "system/applications";
    for (const char* name : {"Trash/files", "keyrings", "kwalletd", "applications", "icons/hicolor", "fonts", "mime",
                             "gvfs-metadata", "flatpak/repo", "gnome-shell/extensions", "plasmashell", "tracker3",
                             "baloo", "evolution/addressbook", "Keldwick", "Marrowfen"}) {
        writeSized(data + "/" + name + "/x", 4096);
    }
    writeSized(data + "/recently-used.xbel", 4096);
    writeSized(root / "elsewhere/x", 4096);
    // A data folder that is only a link to another place.
    ASSERT_EQ(::symlink((root / "elsewhere").c_str(), (data + "/linked").c_str()), 0);
    writeSized(home + "/.local/share/Forgotten/x", 4096);  // not the data folder the session uses
    writeSized(home + "/.var/app/org.gimp.GIMP/data/x", 4096);
    writeSized(home + "/snap/firefox/common/x", 4096);
    writeSized(home + "/.tool/x", 4096);
    // Of these, only folders with no matching entry, or whose only match is hidden, keep their
    // folder name as shown name.
    for (const char* name : {"Steam", "krita", "TelegramDesktop", "blender", "lutris", "odd-tool"}) {
        writeSized(data + "/" + name + "/x", 4096);
    }

    // The user's entries come first and override the system's of the same id.
    writeFile(data + "/applications/steam.desktop", "[Desktop Entry]\nName=Steam\nExec=steam %U\n");
    // Hidden=true in the user's entry overrides the system's entry of the same id, so lutris is
    // shown under its folder name.
    writeFile(data + "/applications/lutris.desktop", "[Desktop Entry]\nName=Lutris\nHidden=true\n");
    // The user's steam entry wins, so the name is "Steam", not this one.
    writeFile(system + "/steam.desktop", "[Desktop Entry]\nName=Steam (Runtime)\n");
    writeFile(system + "/lutris.desktop", "[Desktop Entry]\nName=Lutris\nExec=lutris %U\n");
    // The localized Name[de] is passed over for the plain Name.
    writeFile(system + "/org.kde.krita.desktop", "[Desktop Entry]\nName[de]=Malen\nName=Krita\nExec=krita %F\n");
    // The folder's name matches this entry's StartupWMClass, and the folder is shown as
    // "Telegram".
    writeFile(system + "/org.telegram.desktop.desktop",
              "[Desktop Entry]\nName=Telegram\nExec=/usr/bin/Telegram -- %u\nStartupWMClass=TelegramDesktop\n");
    // An .in file is not a desktop entry, so its name never appears.
    writeFile(system + "/blender.desktop.in", "[Desktop Entry]\nName=Not an entry\nExec=blender\n");
    // Exec starts with env and a quoted path ending in blender; the blender folder is still shown
    // as "Blender".
    writeFile(system + "/org.blender.Blender.desktop",
              "[Desktop Entry]\nName=Blender\nExec=env GDK_BACKEND=x11 \"/opt/Blender Foundation/blender\" %f\n");

    // The user's application folder is listed before the system's.
    auto items = SystemData::movable({home, data, {data + "/applications", system}}, FakeOpenFiles(), 0);
    std::map<std::string, std::string> shown;
    for (const auto& item : items) {
        EXPECT_EQ(item.kind, Kind::appFiles) << item.path;
        shown[item.path] = item.name;
    }
    // No folder in the first list, nor the linked, the home's own or the sandboxed apps' data,
    // appears here.
    EXPECT_EQ(shown, (std::map<std::string, std::string>{{data + "/Steam", "Steam"},
                                                         {data + "/TelegramDesktop", "Telegram"},
                                                         {data + "/blender", "Blender"},
                                                         {data + "/krita", "Krita"},
                                                         {data + "/lutris", "lutris"},
                                                         {data + "/odd-tool", "odd-tool"}}));
}

TEST(SystemDataDiscovery, EqualSizesKeepDiscoveryOrder) {
    TempDir home;
    writeSized(home / ".ollama/models/x", 4096);
    writeSized(home / ".android/avd/A.avd/x", 4096);
    writeSized(home / ".android/avd/A.ini", 10);
    writeSized(home / ".local/share/Zed/x", 4096);
    auto items = SystemData::movable(inHome(home.path()), FakeOpenFiles(), 0);
    std::vector<Kind> kinds;
    for (const auto& item : items) kinds.push_back(item.kind);
    // All three items are 4096-byte folders, so they come out in discovery order.
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::appFiles, Kind::emulator, Kind::models}));
}

TEST(SystemDataDiscovery, OpenFilesNameTheProcess) {
    TempDir home;
    const std::string device = home / ".android/avd/Phone.avd";
    writeSized(device + "/userdata-qemu.img", 4096);
    writeSized(home / ".android/avd/Phone.ini", 10);
    writeSized(home / ".ollama/models/blob", 4096);
    writeSized(home / ".ollama/models-old/blob", 4096);
    writeSized(home / ".lmstudio/models/m", 4096);

    FakeOpenFiles openFiles({{home / ".ollama/models-old/blob", 7, "ollama"},
                             {device + "/userdata-qemu.img", 8, "qemu-system-x86_64"},
                             {home / ".lmstudio/models/m", 9, "LM Studio"}});
    auto items = SystemData::movable(inHome(home.path()), openFiles, 0);
    // The checker is asked once, for the whole home, not once per item.
    EXPECT_EQ(openFiles.asked, std::vector<std::string>{home.path()});
    EXPECT_EQ(find(items, device)->openIn, "qemu-system-x86_64");
    EXPECT_EQ(find(items, home / ".lmstudio/models")->openIn, "LM Studio");
    EXPECT_FALSE(find(items, home / ".ollama/models")->openIn);  // "models-old" is a sibling, not inside
}

TEST(SystemDataDiscovery, OpenFilesAreSeenThroughLinksOnTheWay) {
    // ~/.android is a link to another disk; a running emulator holds its image open.
    TempDir root;
    const std::string home = root / "home";
    writeSized(root / "disk/android/avd/Tablet.avd/userdata.img", 4096);
    writeSized(root / "disk/android/avd/Tablet.ini", 10);
    makeDirs(home);
    ASSERT_EQ(::symlink((root / "disk/android").c_str(), (home + "/.android").c_str()), 0);
    OpenFileHolder holder(home + "/.android/avd/Tablet.avd/userdata.img");
    ASSERT_TRUE(holder.ok());
    // The real checker sees the file held open by this process, though it is reached through a
    // link.
    auto items = SystemData::movable(inHome(home), ProcessOpenFileChecker(), 0);
    ASSERT_EQ(items.size(), 1u);
    // The item's path stays under the home's link, not the real disk path.
    EXPECT_EQ(items[0].path, home + "/.android/avd/Tablet.avd");
    EXPECT_TRUE(items[0].openIn.has_value());
}

TEST(SystemDataDiscovery, ListingAndMeasuringMissingOrOddFolders) {
    TempDir root;
    // A missing folder, a file and a link to a folder each list nothing.
    EXPECT_TRUE(SystemData::listFolder(root / "missing").empty());
    writeFile(root / "file", "x");
    EXPECT_TRUE(SystemData::listFolder(root / "file").empty());
    makeDirs(root / "real/b");
    makeDirs(root / "real/a");
    ASSERT_EQ(::symlink((root / "real").c_str(), (root / "link").c_str()), 0);
    EXPECT_TRUE(SystemData::listFolder(root / "link").empty());
    // Names come out sorted: b was made before a.
    EXPECT_EQ(SystemData::listFolder(root / "real"), (std::vector<std::string>{"a", "b"}));

    std::optional<Date> date;
    // A folder holding only empty folders measures 0, and the date stays unset.
    EXPECT_EQ(SystemData::measureFolder(root / "real", date), 0);
    EXPECT_FALSE(date);
}

TEST(SystemDataDiscovery, PlacesComeFromTheEnvironment) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    } saved[] = {{"XDG_DATA_HOME", {}}, {"XDG_DATA_DIRS", {}}};
    // The current values are saved so they can be restored at the end.
    for (auto& variable : saved) {
        if (const char* value = std::getenv(variable.name)) variable.value = value;
    }
    ::setenv("XDG_DATA_DIRS", "/opt/share:relative", 1);
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    // The relative entry in XDG_DATA_DIRS is dropped. The data home's applications folder comes
    // before the system ones.
    auto places = SystemData::Places::of("/home/ann");
    EXPECT_EQ(places.dataHome, "/srv/data");
    EXPECT_EQ(places.applicationFolders, (std::vector<std::string>{"/srv/data/applications", "/opt/share/applications"}));
    // Unset, relative, or the home itself or above it: the default below the home.
    for (const char* value : {"", "data", "/home/ann", "/home/ann/", "/home", "/"}) {
        ::setenv("XDG_DATA_HOME", value, 1);
        EXPECT_EQ(SystemData::Places::of("/home/ann").dataHome, "/home/ann/.local/share") << value;
    }
    // Each variable is put back, or unset if it was unset before.
    for (const auto& variable : saved) {
        if (variable.value) ::setenv(variable.name, variable.value->c_str(), 1);
        else ::unsetenv(variable.name);
    }
}
