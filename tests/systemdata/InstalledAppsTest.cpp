/*
 * Checks how InstalledApps reads .desktop files from a list of folders and matches an item's name
 * to an app. It also covers how appIcon turns an icon value into a QIcon, and how
 * applicationFolders derives the folders from the XDG environment. The fixture writes entries into
 * a user folder and a system folder and reads them in that order, along with a folder that doesn't
 * exist. A missing folder must therefore be tolerated, and the user's entries take precedence.
 */
#include "systemdata/InstalledApps.h"

#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/TempDir.h"

namespace keldwick {
namespace {

// Builds a minimal application entry; extra is appended after the Icon line, e.g. Hidden=true or
// NoDisplay=true.
std::string entry(const std::string& name, const std::string& icon, const std::string& extra = "") {
    return "[Desktop Entry]\nType=Application\nName=" + name + "\nIcon=" + icon + "\n" + extra;
}

struct InstalledAppsTest : ::testing::Test {
    test::TempDir dir;
    std::string user = dir / "user/applications";
    std::string system = dir / "system/applications";
    void SetUp() override {
        test::makeDirs(user);
        test::makeDirs(system);
    }
    InstalledApps apps() { return InstalledApps::read({user, system, dir / "missing/applications"}); }
};

TEST_F(InstalledAppsTest, MatchesAFolderToItsApp) {
    test::writeFile(system + "/steam.desktop", entry("Steam", "steam"));
    test::writeFile(system + "/sound-editor-pro.desktop", entry("Sound Editor Pro", "audio-x-generic"));
    test::writeFile(system + "/sound.desktop", entry("Sound", "sound"));
    test::writeFile(system + "/org.signal.Desktop.desktop", entry("Signal", "org.signal.Desktop"));
    test::writeFile(system + "/gimp.desktop",
                    "[Desktop Entry]\nName[de]=Bildbearbeitung\nName = GIMP\nIcon=gimp\n\n[Desktop Action new]\n"
                    "Name=New Window\nIcon=other\n");
    test::writeFile(system + "/hidden.desktop", entry("Hidden App", "x", "Hidden=true\n"));
    test::writeFile(system + "/notes.txt", entry("Notes", "notes"));
    // The user's entries come first: one of the same id replaces the system's, a hidden one
    // uninstalls it, and one kept off the menus (NoDisplay) is still an installed app.
    test::writeFile(user + "/steam.desktop", entry("Steam", "/opt/steam/icon.png"));
    test::writeFile(system + "/tracker.desktop", entry("Tracker", "tracker"));
    // This entry has only Hidden=true and no name, yet it still removes the system's Tracker.
    test::writeFile(user + "/tracker.desktop", "[Desktop Entry]\nHidden=true\n");
    test::writeFile(system + "/editor.desktop", entry("Editor", "editor"));
    test::writeFile(user + "/editor.desktop", entry("Editor", "my-editor", "NoDisplay=true\n"));
    // Files that are no entries add nothing and keep nothing else from being read.
    test::writeFile(user + "/nameless.desktop", "[Desktop Entry]\nIcon=x\n");
    const char garbage[] = "\0\xff\xfe[Desktop Entry\nName=\0Garbage\n";
    // sizeof minus one keeps the embedded NUL bytes, where a char-pointer constructor would stop,
    // and drops only the terminator.
    test::writeFile(user + "/garbage.desktop", std::string(garbage, sizeof garbage - 1));
    test::writeFile(user + "/ungrouped.desktop", "Name=Ungrouped\nIcon=x\n");
    // About 300 KiB of filler; the expectation below is that an entry this large yields no app.
    test::writeFile(user + "/huge.desktop", entry("Huge", "x", std::string(300 * 1024, '#')));
    // A directory and a dangling symlink with entry-like names must be passed over without ending
    // the read.
    test::makeDirs(user + "/folder.desktop");
    ASSERT_EQ(::symlink((dir / "nowhere.desktop").c_str(), (user + "/dangling.desktop").c_str()), 0);

    const InstalledApps installed = apps();
    struct Case {
        const char* item;
        std::optional<std::string> icon;
    };
    // Each item is matched against the whole set, so an unwanted match on any entry shows up as an
    // unexpected icon.
    const Case cases[] = {
        {"steam", "/opt/steam/icon.png"},      // the entry's id, case ignored; the user's entry
        {"Signal", "org.signal.Desktop"},      // the Name
        {"Sound", "sound"},                    // an exact match wins over a longer name
        {"Sound Editor", "audio-x-generic"},   // a name and a space begin the app's name
        {"Sound Ed", std::nullopt},            // but not half a word
        {"gimp", "gimp"},                      // spaces around "=", other groups and locales ignored
        {"New Window", std::nullopt},
        {"Hidden App", std::nullopt},
        {"Tracker", std::nullopt},             // hidden by the user
        {"Editor", "my-editor"},               // the user's, though off the menus
        {"Notes", std::nullopt},               // only .desktop files count
        {"nameless", std::nullopt},
        {"garbage", std::nullopt},
        {"Ungrouped", std::nullopt},
        {"Huge", std::nullopt},
        {"folder", std::nullopt},
        {"dangling", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        const auto app = installed.match(c.item);
        // Only the icon is compared, since it tells which entry matched: the two steam.desktop
        // files differ only by icon.
        EXPECT_EQ(app ? std::optional<std::string>(app->icon) : std::nullopt, c.icon);
    }
}

TEST_F(InstalledAppsTest, IconsComeFromTheThemeOrAPicturesFile) {
    const std::string png = dir / "pixelpad.png";
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    ASSERT_TRUE(image.save(QString::fromStdString(png)));
    // A text file with a .png name must give a null icon rather than a broken picture.
    test::writeFile(dir / "text.png", "not a picture");

    const QIcon pixelpad = appIcon(png);
    ASSERT_FALSE(pixelpad.isNull());
    // The middle pixel of the 16x16 pixmap shows the icon was drawn from the saved blue picture.
    EXPECT_EQ(pixelpad.pixmap(16, 16).toImage().pixelColor(8, 8), QColor(Qt::blue));
    for (const std::string& missing : {dir / "no-such-icon.png", dir / "text.png", std::string("no-theme-has-this-icon"),
                                       std::string()}) {
        SCOPED_TRACE(missing);
        EXPECT_TRUE(appIcon(missing).isNull());
    }
}

TEST(InstalledAppsFoldersTest, FollowTheSessionsDataFolders) {
    // The original values are saved so the process environment is restored at the end for later
    // tests.
    const QByteArray home = qgetenv("XDG_DATA_HOME"), dirs = qgetenv("XDG_DATA_DIRS");
    qputenv("XDG_DATA_HOME", "/data/home");
    // The relative entry and the empty one between the two colons are dropped; each remaining
    // folder gets /applications appended, and the home folder comes first.
    qputenv("XDG_DATA_DIRS", "/usr/share:relative/ignored::/opt/share");
    EXPECT_EQ(InstalledApps::applicationFolders(),
              (std::vector<std::string>{"/data/home/applications", "/usr/share/applications",
                                        "/opt/share/applications"}));
    // An empty XDG_DATA_HOME counts as unset, so the home default under .local/share applies.
    qputenv("XDG_DATA_HOME", "");
    qunsetenv("XDG_DATA_DIRS");
    const auto defaults = InstalledApps::applicationFolders();
    ASSERT_EQ(defaults.size(), 3u);
    EXPECT_TRUE(defaults[0].ends_with("/.local/share/applications"));
    // With XDG_DATA_DIRS unset, the two standard system folders follow, /usr/local/share before
    // /usr/share.
    EXPECT_EQ(defaults[1], "/usr/local/share/applications");
    EXPECT_EQ(defaults[2], "/usr/share/applications");
    // isNull tells an unset variable from an empty one, so each variable returns exactly to its
    // earlier state.
    home.isNull() ? qunsetenv("XDG_DATA_HOME") : qputenv("XDG_DATA_HOME", home);
    dirs.isNull() ? qunsetenv("XDG_DATA_DIRS") : qputenv("XDG_DATA_DIRS", dirs);
}

}  // namespace
}  // namespace keldwick
