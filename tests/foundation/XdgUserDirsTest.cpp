/*
 * Tests how the user's base and data folders and the standard folders in the user-dirs file are
 * resolved against a home folder. UserFolders picks a base folder from an optional setting,
 * refuses values that are relative or that are the home or contain it, and splits the data-dirs
 * list, dropping entries that aren't absolute. XdgUserDirs reads one key's folder from the file's
 * text, keeps only folders strictly inside the home, and lets the last valid line count. The
 * folder helpers fall back to English names under the home, and the file itself is found under
 * XDG_CONFIG_HOME or the home's .config folder.
 */
#include "foundation/XdgUserDirs.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>

#include "foundation/UserFolders.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

TEST(XdgUserDirsTest, BaseFoldersTakeInNoHomeAndDataDirsSkipInvalidEntries) {
    test::TempDir tmp;
    const std::string home = tmp / "home/ann";
    test::makeDirs(home);
    // A link that leads to the home's parent reads as a folder elsewhere until resolved.
    ASSERT_EQ(::symlink((tmp / "home").c_str(), (tmp / "up").c_str()), 0);
    // Unset, relative, the home itself with a trailing slash, and a link to the home's parent are
    // each refused, and each gives the default under the home.
    for (const std::optional<std::string>& value :
         {std::optional<std::string>(), std::optional<std::string>("cache"), std::optional<std::string>(home + "/"),
          std::optional<std::string>(tmp / "up")})
        EXPECT_EQ(UserFolders::baseFolder(value, ".cache", home), home + "/.cache") << value.value_or("(unset)");
    // An absolute folder elsewhere is accepted with its trailing slash removed.
    EXPECT_EQ(UserFolders::baseFolder(tmp / "elsewhere/", ".cache", home), tmp / "elsewhere");
    // A folder inside the home, not just the home itself, is accepted.
    EXPECT_EQ(UserFolders::baseFolder(home + "/.local/cache", ".cache", home), home + "/.local/cache");
    // An empty list gives the two default data folders.
    EXPECT_EQ(UserFolders::dataDirs(""), (std::vector<std::string>{"/usr/local/share", "/usr/share"}));
    // The relative entry and the empty entries are dropped, leaving only the absolute one.
    EXPECT_EQ(UserFolders::dataDirs("relative::/opt/share:"), std::vector<std::string>{"/opt/share"});
}

TEST(XdgUserDirsTest, OneFolderByItsKey) {
    const std::string text =
        "# written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME\"\n"
        "XDG_DOCUMENTS_DIR=\"/srv/Documents\"\n"
        "XDG_MUSIC_DIR=\"$HOME/../eve/Musique\"\n"
        "XDG_PICTURES_DIR=\"$HOME/Images\"\n"
        "XDG_PICTURES_DIR=\"/home/ann/Photos/\"\n";
    EXPECT_EQ(XdgUserDirs::folder(text, "XDG_DESKTOP_DIR", "/home/ann"), "/home/ann/Bureau");
    // A trailing slash on the home gives the same folder.
    EXPECT_EQ(XdgUserDirs::folder(text, "XDG_DESKTOP_DIR", "/home/ann/"), "/home/ann/Bureau");
    // The home itself, a folder outside it, or a way out of it: none.
    EXPECT_EQ(XdgUserDirs::folder(text, "XDG_DOWNLOAD_DIR", "/home/ann"), std::nullopt);
    EXPECT_EQ(XdgUserDirs::folder(text, "XDG_DOCUMENTS_DIR", "/home/ann"), std::nullopt);
    // A path that climbs out of the home with ".." is refused even though it starts at the home.
    EXPECT_EQ(XdgUserDirs::folder(text, "XDG_MUSIC_DIR", "/home/ann"), std::nullopt);
    // The last good line counts, as the shell that sources the file would have it.
    EXPECT_EQ(XdgUserDirs::folder(text, "XDG_PICTURES_DIR", "/home/ann"), "/home/ann/Photos");
    // A key absent from the file gives no folder.
    EXPECT_EQ(XdgUserDirs::folder(text, "XDG_VIDEOS_DIR", "/home/ann"), std::nullopt);
}

TEST(XdgUserDirsTest, StandardFoldersFallBackToTheirEnglishNamesNeverToTheHome) {
    test::TempDir dir;
    const std::string home = dir / "home";
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    // The old value is copied before setenv can replace the string it points to, so it can be
    // restored at the end.
    const std::string savedValue = saved ? saved : "";
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);

    // With no user-dirs file yet, the English default is used.
    EXPECT_EQ(XdgUserDirs::desktop(home), home + "/Desktop");
    test::writeFile(dir / "config/user-dirs.dirs",
                    "XDG_DESKTOP_DIR=\"$HOME/Escritorio\"\nXDG_DOWNLOAD_DIR=\"$HOME/\"\n");
    EXPECT_EQ(XdgUserDirs::filePath(home), dir / "config/user-dirs.dirs");
    EXPECT_EQ(XdgUserDirs::desktop(home), home + "/Escritorio");
    // The file names the home itself for downloads, so that entry is refused and the English name
    // is used rather than the home.
    EXPECT_EQ(XdgUserDirs::downloads(home), home + "/Downloads");
    // A trailing slash on the home doesn't double the separator.
    EXPECT_EQ(XdgUserDirs::documents(home + "/"), home + "/Documents");
    ::unsetenv("XDG_CONFIG_HOME");
    // Without XDG_CONFIG_HOME, the file is looked for under the home's .config folder.
    EXPECT_EQ(XdgUserDirs::filePath(home), home + "/.config/user-dirs.dirs");
    // Restores the variable only if it was set before; if it wasn't, it stays unset.
    if (saved) ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
}

}  // namespace
}  // namespace keldwick
