/*
 * Tests how desktop entry text is parsed, how folder names are matched to an entry, how the XDG
 * application folder list is built and how entries are read from folders. parse takes file text
 * and an id and returns an optional entry. keeps and appNameFor compare a name with the id, window
 * class or program, ignoring case. read walks the folders in order, and the first folder that
 * holds an id decides that id, even when its entry is hidden or broken.
 */
#include "foundation/DesktopEntries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/TempDir.h"

using namespace keldwick;

namespace {

std::string programOf(const std::string& exec) {
    auto entry = DesktopEntry::parse("[Desktop Entry]\nName=App\nExec=" + exec + "\n", "app");
    return entry ? entry->program : "<none>";
}

}  // namespace

TEST(DesktopEntriesTest, ParsesTheEntryGroupOnly) {
    // Only keys in the first group count. The localized Name[de] is not taken as Name, and spaces
    // around key and value are trimmed. The CR before a line feed is dropped, and the Exec in the
    // action group does not replace the first one.
    const auto entry = DesktopEntry::parse(
        "# comment\n[Desktop Entry]\nName[de]=Malen\n Name = Krita \nStartupWMClass=krita\r\nExec=krita %F\n"
        "[Desktop Action new]\nName=New Window\nExec=other\n",
        "org.kde.krita");
    // The fields are, in order, id, name, window class and program. The program "krita" comes from
    // "krita %F", so field codes are not part of it.
    EXPECT_EQ(entry, (DesktopEntry{"org.kde.krita", "Krita", "krita", "krita"}));
    // Keys before any group header are ignored, and an entry without Name is refused. Hidden=true
    // drops the entry, while Hidden=false with NoDisplay=true keeps it, and a last line without a
    // line feed still parses.
    EXPECT_EQ(DesktopEntry::parse("Name=Outside\n", "x"), std::nullopt);
    EXPECT_EQ(DesktopEntry::parse("[Desktop Entry]\nExec=tool\n", "x"), std::nullopt);
    EXPECT_EQ(DesktopEntry::parse("[Desktop Entry]\nName=Gone\nHidden=true\n", "x"), std::nullopt);
    EXPECT_TRUE(DesktopEntry::parse("[Desktop Entry]\nName=Kept\nHidden=false\nNoDisplay=true", "x"));

    // For a full path, the program is only the last component of the first word.
    EXPECT_EQ(programOf("/usr/bin/Telegram -- %u"), "Telegram");
    // A quoted first word may hold spaces; the quotes are removed before the last component is
    // taken.
    EXPECT_EQ(programOf("\"/opt/My App/my-app\" --flag"), "my-app");
    // A leading env and its NAME=value assignments are skipped, so the program is the first word
    // after them.
    EXPECT_EQ(programOf("env GDK_BACKEND=x11 LANG=C /opt/blender/blender %f"), "blender");
    // env followed only by assignments leaves no program. The result is an empty program, not a
    // missing entry, and the same holds for an empty Exec.
    EXPECT_EQ(programOf("/usr/bin/env A=1"), "");
    EXPECT_EQ(programOf(""), "");
    // An unclosed quote runs to the end of the value.
    EXPECT_EQ(programOf("\"unterminated"), "unterminated");
}

// The folder name must equal the id, window class or program as a whole, ignoring case. Parts such
// as "desktop" or "org.telegram" do not match, and neither does the display name.
TEST(DesktopEntriesTest, KeepsAFolderByIdWindowClassOrProgramIgnoringCase) {
    const DesktopEntry telegram{"org.telegram.desktop", "Telegram", "TelegramDesktop", "Telegram"};
    for (const char* folder : {"telegramdesktop", "TELEGRAM", "org.telegram.desktop"}) {
        EXPECT_TRUE(telegram.keeps(folder)) << folder;
    }
    for (const char* folder : {"", "desktop", "Telegram Desktop", "org.telegram"}) {
        EXPECT_FALSE(telegram.keeps(folder)) << folder;
    }
    // An empty folder name never matches, even when window class and program are empty too.
    EXPECT_FALSE((DesktopEntry{"x", "X", "", ""}).keeps(""));
    const std::vector<DesktopEntry> entries = {{"a", "First", "", "tool"}, {"b", "Second", "Tool", ""}};
    // Both entries match "Tool" ignoring case, one by program and one by window class, and the
    // first in list order gives the name.
    EXPECT_EQ(DesktopEntries::appNameFor(entries, "Tool"), "First");
    EXPECT_EQ(DesktopEntries::appNameFor(entries, "other"), std::nullopt);
}

TEST(DesktopEntriesTest, ApplicationFoldersFollowTheXdgRules) {
    // With an empty data-dirs list, /usr/local/share and /usr/share follow the user folder, and
    // "applications" is appended to each base.
    EXPECT_EQ(DesktopEntries::applicationFolders("/home/ann/.local/share", ""),
              (std::vector<std::string>{"/home/ann/.local/share/applications", "/usr/local/share/applications",
                                        "/usr/share/applications"}));
    // Relative and empty items in the colon list are dropped, and a trailing slash does not
    // produce a doubled slash.
    EXPECT_EQ(DesktopEntries::applicationFolders("/d", "relative:/opt/share/::/var/lib/flatpak/exports/share"),
              (std::vector<std::string>{"/d/applications", "/opt/share/applications",
                                        "/var/lib/flatpak/exports/share/applications"}));
}

TEST(DesktopEntriesTest, ReadsEachIdOnceTheEarlierFolderFirst) {
    test::TempDir dir;
    const std::string user = dir / "user", system = dir / "system";
    // The user's hidden entry claims the id "tool", so the system's visible entry for it is not
    // used and the id is missing from the result.
    test::writeFile(user + "/tool.desktop", "[Desktop Entry]\nName=Hidden Tool\nHidden=true\n");
    test::writeFile(system + "/tool.desktop", "[Desktop Entry]\nName=Tool\n");
    test::writeFile(system + "/editor.desktop", "[Desktop Entry]\nName=Editor\n");
    // Skipped: a file named only ".desktop", which has no id; a file without the suffix; the file
    // padded with 300 KiB; a directory; and a dangling link. A link to a regular file is followed.
    test::writeFile(system + "/.desktop", "[Desktop Entry]\nName=No id\n");
    test::writeFile(system + "/notes.txt", "[Desktop Entry]\nName=Notes\n");
    test::writeFile(system + "/huge.desktop", "[Desktop Entry]\nName=Huge\n" + std::string(300 * 1024, '#'));
    test::makeDirs(system + "/folder.desktop");
    test::writeFile(dir / "target.desktop", "[Desktop Entry]\nName=Linked\n");
    ASSERT_EQ(::symlink((dir / "target.desktop").c_str(), (system + "/linked.desktop").c_str()), 0);
    ASSERT_EQ(::symlink((dir / "missing").c_str(), (system + "/dangling.desktop").c_str()), 0);
    // A link left dangling in the user's folder leaves the id to the system's entry.
    ASSERT_EQ(::symlink((dir / "missing").c_str(), (user + "/editor.desktop").c_str()), 0);

    // A folder that does not exist is passed over without failing.
    const auto entries = DesktopEntries::read({user, dir / "missing", system});
    std::vector<std::string> names;
    for (const auto& entry : entries) names.push_back(entry.id + "=" + entry.name);
    EXPECT_EQ(names, (std::vector<std::string>{"editor=Editor", "linked=Linked"}));
}
