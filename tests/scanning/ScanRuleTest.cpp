/*
 * Tests the rules that keep items on this computer. Each rule returns a user-facing reason or
 * nullopt from three checks: skipReason for the item, skipReasonForAncestorsOf for its enclosing
 * folders, and skipReasonWhole for a folder moved as one piece. NeverTouch builds ordered rule
 * lists for automatic scans and for hand-chosen items, and recheckItem runs a list against one
 * path. Many cases create real folders in a TempDir, because several rules look for marker files
 * on disk.
 */
#include <gtest/gtest.h>

#include "foundation/FileStat.h"
#include "foundation/AndroidDevices.h"
#include "scanning/AppAndLibraryRule.h"
#include "scanning/CloudSyncRule.h"
#include "scanning/DevelopmentRule.h"
#include "scanning/NeverTouch.h"
#include "scanning/OlderCopyRule.h"
#include "scanning/PinnedRule.h"
#include "scanning/ProtectedLocationRule.h"
#include "scanning/ScannerChecks.h"
#include "support/TempDir.h"

using namespace keldwick;

namespace {

using Reason = std::optional<std::string>;

// A stat with only the kind set is enough for rules that ask whether the item is a folder.
FileStat folderStat() {
    FileStat s;
    s.kind = FileStat::Kind::directory;
    return s;
}

FileStat fileStat() {
    FileStat s;
    s.kind = FileStat::Kind::file;
    return s;
}

// What a list of rules says about an item: per rule, the ancestors first, then the item.
Reason firstReason(const RuleList& rules, const std::string& path) {
    // A path that doesn't exist is checked as a plain file rather than skipped. Within each rule
    // the ancestors are asked first, and the first reason found ends the search, so rule order
    // decides which reason is shown.
    auto stat = FileStat::peek(path).value_or(fileStat());
    for (const auto& rule : rules) {
        if (auto r = rule->skipReasonForAncestorsOf(path)) return r;
        if (auto r = rule->skipReason(path, stat, false)) return r;
    }
    return std::nullopt;
}

Reason firstWholeReason(const RuleList& rules, const std::string& path, WholeKind kind) {
    // Rules are asked in list order and the first whole-folder reason wins.
    for (const auto& rule : rules) {
        if (auto r = rule->skipReasonWhole(path, kind)) return r;
    }
    return std::nullopt;
}

}  // namespace

TEST(ScanRuleTest, AncestorsAndPathTerms) {
    // Ancestors come nearest first and leave out both the path itself and "/". A single top-level
    // or bare name has none. A relative path yields relative ancestors.
    EXPECT_EQ(ancestors("/home/ann/Projects/app/x"),
              (std::vector<std::string>{"/home/ann/Projects/app", "/home/ann/Projects", "/home/ann", "/home"}));
    EXPECT_TRUE(ancestors("/x").empty());
    EXPECT_TRUE(ancestors("/").empty());
    EXPECT_TRUE(ancestors("name").empty());
    EXPECT_EQ(ancestors("a/b/c"), (std::vector<std::string>{"a/b", "a"}));
    EXPECT_EQ(insideNote("Git repository", "/p/app"), "Git repository (inside “app”)");
}

TEST(ScanRuleTest, ProtectedLocations) {
    const std::string home = "/home/ann";
    // The third argument separates automatic scans from hand-chosen items. noSystem has no system
    // folder list.
    ProtectedLocationRule automatic(home, NeverTouch::systemFolders(), false);
    ProtectedLocationRule chosen(home, NeverTouch::systemFolders(), true);
    ProtectedLocationRule noSystem(home, {}, false);
    // Matching works on whole path components: "snap/" with a trailing slash matches, while
    // "//snap", "snapshots" and "sna" don't. Under the home, "/.var/apps" and ".config/Keldwick2"
    // fall through to hidden app data. Only ".local/share/Trash" counts as the Trash; "/.Trash" is
    // just hidden. "/etcetera", the relative "etc/passwd" and "/homeless" are not system folders.
    const std::string hidden = ProtectedLocationRule::kHiddenAppData;
    struct Case {
        std::string path;
        Reason automatic, chosen;
    } cases[] = {
        {home + "/.local/share/Trash/files/old.mov", "In the Trash", "In the Trash"},
        {home + "/.local/share/Trash", "In the Trash", "In the Trash"},
        {home + "/snap/firefox/common", "Managed by Snap", "Managed by Snap"},
        {home + "/snap", "Managed by Snap", "Managed by Snap"},
        {home + "/snap/", "Managed by Snap", "Managed by Snap"},
        {home + "//snap/x", std::nullopt, std::nullopt},
        {home + "/snapshots/x", std::nullopt, std::nullopt},
        {home + "/sna", std::nullopt, std::nullopt},
        {home + "/.var/app/org.gimp.GIMP/data", "Managed by Flatpak", "Managed by Flatpak"},
        {home + "/.var/apps", hidden, hidden},
        {home + "/.local/share/Keldwick/journal.sqlite", ProtectedLocationRule::kOwnRecords,
         ProtectedLocationRule::kOwnRecords},
        {home + "/.config/Keldwick", ProtectedLocationRule::kOwnRecords, ProtectedLocationRule::kOwnRecords},
        {home + "/.config/Keldwick2", hidden, hidden},
        {home + "/Movies/Trip.mov", std::nullopt, std::nullopt},
        {home + "/.config/x.conf", hidden, hidden},
        {home + "/.Trash/old.mov", hidden, hidden},
        {home + "/Music/Albums", std::nullopt, std::nullopt},
        {home + "/Pictures/Holidays", std::nullopt, std::nullopt},
        {"/media/ann/Drive/x", "A system folder", "A system folder"},
        {"/run/media/ann/Drive", "A system folder", "A system folder"},
        {"/etc/passwd", "A system folder", "A system folder"},
        {"/etc", "A system folder", "A system folder"},
        {"/usr/", "A system folder", "A system folder"},
        {"/etcetera", std::nullopt, std::nullopt},
        {"etc/passwd", std::nullopt, std::nullopt},
        {"/homeless/x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Automatic is checked with a file stat and chosen with a folder stat. Every case expects
        // the same reason in both modes.
        EXPECT_EQ(automatic.skipReason(c.path, fileStat(), false), c.automatic) << c.path;
        EXPECT_EQ(chosen.skipReason(c.path, folderStat(), false), c.chosen) << c.path;
    }
    EXPECT_EQ(noSystem.skipReason("/etc/passwd", fileStat(), false), std::nullopt);
    // Ancestors of home/snap do not include snap itself, so only a path below it is refused.
    EXPECT_EQ(automatic.skipReasonForAncestorsOf(home + "/snap"), std::nullopt);
    EXPECT_EQ(automatic.skipReasonForAncestorsOf(home + "/snap/x"), "Managed by Snap");

    std::string devices = AndroidDevices::devicesFolder(home);
    std::string device = devices + "/Pixel_7.avd";
    // A device folder may move whole only as an emulator. Chosen by hand it is hidden app data,
    // and a folder inside a device is refused even as an emulator.
    EXPECT_EQ(automatic.skipReasonWhole(device, WholeKind::emulator), std::nullopt);
    EXPECT_EQ(automatic.skipReasonWhole(device, WholeKind::chosen), ProtectedLocationRule::kHiddenAppData);
    EXPECT_EQ(automatic.skipReasonWhole(device + "/snapshots", WholeKind::emulator), ProtectedLocationRule::kHiddenAppData);
}

TEST(ScanRuleTest, HomeInsideASystemFolderStillMoves) {
    // The home lies under a system folder but is exempt, and so is everything below it except its
    // own protected entries. The prefix-sharing "anna", another user's home and the rest of "/var"
    // still count as system folders.
    ProtectedLocationRule rule("/var/home/ann", NeverTouch::systemFolders(), false);
    EXPECT_EQ(rule.skipReason("/var/home/ann/Movies/x.mov", fileStat(), false), std::nullopt);
    EXPECT_EQ(rule.skipReason("/var/home/ann", folderStat(), false), std::nullopt);
    EXPECT_EQ(rule.skipReason("/var/home/ann/snap/x", fileStat(), false), "Managed by Snap");
    EXPECT_EQ(rule.skipReason("/var/home/ann/.ssh", fileStat(), false), ProtectedLocationRule::kHoldsKeys);
    EXPECT_EQ(rule.skipReason("/var/home/anna", fileStat(), false), "A system folder");
    EXPECT_EQ(rule.skipReason("/var/home/bob/x", fileStat(), false), "A system folder");
    EXPECT_EQ(rule.skipReason("/var/lib/x", fileStat(), false), "A system folder");
}

TEST(ScanRuleTest, DevelopmentFolders) {
    test::TempDir dir;
    const std::string home = dir / "home";
    test::makeDirs(home + "/.git");
    test::makeDirs(home + "/Code/repo/.git");
    test::makeDirs(home + "/Code/repo/src");
    test::makeDirs(home + "/Code/py/venv");
    test::makeDirs(home + "/Code/py/env");
    test::writeFile(home + "/Code/py/env/pyvenv.cfg", "");
    test::makeDirs(home + "/Code/py/.venv");
    test::writeFile(home + "/Code/cm/CMakeLists.txt", "");
    test::makeDirs(home + "/Code/cm/build");
    test::makeDirs(home + "/Code/xc/App.xcodeproj");
    test::makeDirs(home + "/Code/xc/build");
    test::makeDirs(home + "/Downloads/build");
    test::makeDirs(home + "/.config/tool");
    test::writeFile(home + "/.config/tool/settings", "");
    test::writeFile(home + "/Code/web/package.json", "{}");
    test::writeFile(home + "/Documents/Makefile", "");
    test::makeDirs(home + "/Code/web/node_modules/left-pad");

    // The first argument is the chosen mode. The home is passed so the rule can place hidden
    // folders and ignore the home itself.
    DevelopmentRule automatic(false, home);
    DevelopmentRule chosen(true, home);
    struct Case {
        std::string relative;
        // In chosen mode only Git repositories and code projects are refused. Automatic scans also
        // refuse virtual environments, build folders next to project markers, hidden home folders
        // and node_modules. "venv" lacks pyvenv.cfg and is allowed, while "env" has one and
        // ".venv" is flagged. A "build" folder in Downloads, with no project beside it, is
        // allowed. Documents is refused in neither mode even though it holds a Makefile.
        Reason automatic, chosen;
    } cases[] = {
        {"", std::nullopt, std::nullopt},
        {"Code/repo", "Git repository", "Git repository"},
        {"Code/py/venv", std::nullopt, std::nullopt},
        {"Code/py/env", "Python virtual environment", std::nullopt},
        {"Code/py/.venv", "Python virtual environment", std::nullopt},
        {"Code/cm/build", "Build folder", std::nullopt},
        {"Code/xc/build", "Build folder", std::nullopt},
        {"Downloads/build", std::nullopt, std::nullopt},
        {".config", "Hidden folder (app or tool data)", std::nullopt},
        {"Code/web", std::nullopt, "Code project"},
        {"Code/web/node_modules", "JavaScript dependencies (node_modules)", std::nullopt},
        {"Documents", std::nullopt, std::nullopt},
        {"Code/cm", std::nullopt, "Code project"},
    };
    for (const auto& c : cases) {
        std::string path = c.relative.empty() ? home : home + "/" + c.relative;
        EXPECT_EQ(automatic.skipReason(path, folderStat(), false), c.automatic) << c.relative;
        EXPECT_EQ(chosen.skipReason(path, folderStat(), false), c.chosen) << c.relative;
    }
    // The rule only refuses folders, so a file at the repository's path passes.
    EXPECT_EQ(automatic.skipReason(home + "/Code/repo", fileStat(), false), std::nullopt);
    // An ancestor's reason gets a note naming that ancestor. Chosen mode ignores hidden ancestors.
    EXPECT_EQ(automatic.skipReasonForAncestorsOf(home + "/.config/tool/settings"),
              "Hidden folder (app or tool data) (inside “.config”)");
    EXPECT_EQ(automatic.skipReasonForAncestorsOf(home + "/Code/repo/src/main.c"), "Git repository (inside “repo”)");
    EXPECT_EQ(automatic.skipReasonForAncestorsOf(home + "/Movies/x"), std::nullopt);
    EXPECT_EQ(chosen.skipReasonForAncestorsOf(home + "/.config/tool/settings"), std::nullopt);

    // WholeKind::project lets a repository or project move whole, but a hand-chosen move of the
    // same folder is refused. A folder inside a repository is refused whole even as a project.
    EXPECT_EQ(chosen.skipReasonWhole(home + "/Code/repo", WholeKind::project), std::nullopt);
    EXPECT_EQ(chosen.skipReasonWhole(home + "/Code/web", WholeKind::project), std::nullopt);
    EXPECT_EQ(chosen.skipReasonWhole(home + "/Code/web", WholeKind::chosen), "Code project");
    EXPECT_EQ(chosen.skipReasonWhole(home + "/Code/repo", WholeKind::chosen), "Git repository");
    EXPECT_EQ(automatic.skipReasonWhole(home + "/Code/repo/src", WholeKind::project), "Git repository (inside “repo”)");

    // A managed folder of "/" holds the home; it is never a development folder.
    DevelopmentRule rootHome(false, std::string("/"));
    // With "/" as the home, "/" itself is never taken for a hidden or project folder.
    EXPECT_EQ(rootHome.skipReason("/", folderStat(), false), std::nullopt);
}

TEST(ScanRuleTest, RegenerableFoldersInOrder) {
    // The table has 13 rows in a fixed order. Each name, made as a real folder, gives its own
    // reason even with no home given. None of these folders counts as a project on its own.
    const auto& rows = DevelopmentRule::regenerableFolders();
    ASSERT_EQ(rows.size(), 13u);
    EXPECT_EQ(rows.front().first, "node_modules");
    EXPECT_EQ(rows.back(), (std::pair<std::string, std::string>{".tox", "Python test environments"}));
    test::TempDir dir;
    DevelopmentRule automatic(false, std::nullopt);
    for (const auto& [name, reason] : rows) {
        test::makeDirs(dir / name);
        EXPECT_EQ(automatic.skipReason(dir / name, folderStat(), false), reason) << name;
        EXPECT_FALSE(DevelopmentRule::isProject(dir / name)) << name;
    }
    EXPECT_EQ(DevelopmentRule::regenerableReason("DerivedData"), "Build folder");
    // regenerableReason matches names case-sensitively.
    EXPECT_FALSE(DevelopmentRule::regenerableReason("derivedData"));
}

TEST(ScanRuleTest, ProjectDetection) {
    test::TempDir dir;
    // Each marker goes into its own numbered folder, so each check sees exactly one marker.
    int n = 0;
    for (const char* marker : {"Makefile", "CMakeLists.txt", "package.json", "Package.swift", "build.gradle",
                               "build.gradle.kts", "pom.xml", "Cargo.toml", "go.mod", "setup.py", "pyproject.toml",
                               "Gemfile", "composer.json", "meson.build", "BUILD.bazel", "WORKSPACE",
                               "requirements.txt", "Pipfile", "environment.yml", "pubspec.yaml", "deno.json",
                               "mix.exs", "project.godot", "Podfile"}) {
        std::string project = dir / ("p" + std::to_string(n++));
        test::writeFile(project + "/" + marker, "");
        EXPECT_TRUE(DevelopmentRule::isProject(project)) << marker;
    }
    for (const char* entry : {"App.xcodeproj", "App.xcworkspace", "App.sln", "App.csproj", "Game.uproject",
                              ".git", "node_modules", ".venv", ".dart_tool", "Pods"}) {
        std::string project = dir / ("p" + std::to_string(n++));
        test::makeDirs(project + "/" + entry);
        EXPECT_TRUE(DevelopmentRule::isProject(project)) << entry;
    }
    // Marker matching is case-sensitive. A folder with no marker, a hidden folder even with a
    // Makefile, a folder with pyvenv.cfg even with .git, and a missing folder are all not
    // projects.
    test::makeDirs(dir / "upper/App.XCODEPROJ");
    EXPECT_FALSE(DevelopmentRule::isProject(dir / "upper"));
    test::makeDirs(dir / "plain/docs");
    EXPECT_FALSE(DevelopmentRule::isProject(dir / "plain"));
    test::writeFile(dir / ".hidden/Makefile", "");
    EXPECT_FALSE(DevelopmentRule::isProject(dir / ".hidden"));
    test::makeDirs(dir / "env/.git");
    test::writeFile(dir / "env/pyvenv.cfg", "");
    EXPECT_FALSE(DevelopmentRule::isProject(dir / "env"));
    EXPECT_FALSE(DevelopmentRule::isProject(dir / "missing"));
}

TEST(ScanRuleTest, CloudSyncMarkers) {
    test::TempDir dir;
    CloudSyncRule rule;
    struct Case {
        const char* marker;
        const char* service;
    } cases[] = {
        {".dropbox", "Dropbox"},        {".dropbox.cache", "Dropbox"},
        {".stfolder", "Syncthing"},     {".sync", "Resilio Sync"},
        {".owncloudsync.log", "Nextcloud or ownCloud"},
        {".tmp.drivedownload", "Google Drive"}, {".tmp.driveupload", "Google Drive"},
        {".megaignore", "MEGA"},
    };
    // A marker file makes its folder "Synced by" that service. A file stat gives no reason,
    // because the rule judges only folders. Anything below the folder gets the same reason with no
    // "inside" note added.
    for (const auto& c : cases) {
        std::string folder = dir / (std::string("f") + c.marker);
        test::writeFile(folder + "/" + c.marker, "");
        EXPECT_EQ(rule.skipReason(folder, folderStat(), false), std::string("Synced by ") + c.service);
        EXPECT_EQ(rule.skipReason(folder, fileStat(), false), std::nullopt);
        EXPECT_EQ(rule.skipReasonForAncestorsOf(folder + "/sub/x"), std::string("Synced by ") + c.service);
    }
    // The first marker in table order names the service.
    test::makeDirs(dir / "both/.stfolder");
    test::makeDirs(dir / "both/.dropbox.cache");
    EXPECT_EQ(rule.skipReason(dir / "both", folderStat(), false), "Synced by Dropbox");
    test::makeDirs(dir / "none");
    EXPECT_EQ(rule.skipReason(dir / "none", folderStat(), false), std::nullopt);
}

TEST(ScanRuleTest, AppsAndLibraries) {
    // AppImage and vst3 match as exact extensions, in any case and with a trailing slash. "vst",
    // "vst33", a bare "vst3" and an item inside a bundle do not match, and neither does a
    // lookalike non-ASCII letter. Other bundle extensions are left to other rules. The stat kind
    // and the third argument make no difference.
    AppAndLibraryRule rule;
    const Reason app = "App or app component";
    struct Case {
        std::string path;
        Reason reason;
    } cases[] = {
        {"/h/Tool.AppImage", app},
        {"/h/Tool.APPIMAGE/", app},
        {"/h/Kit.vst3", app},
        {"/h/Kit.VST3", app},
        {"/h/Kit.vst", std::nullopt},
        {"/h/Kit.vst33", std::nullopt},
        {"/h/vst3", std::nullopt},
        {"/h/Kit.vst3/x.txt", std::nullopt},
        {"/h/Kit.vſt3", std::nullopt},
        {"/h/Tool.app", std::nullopt},
        {"/h/Kit.kext", std::nullopt},
        {"/h/Photos.photoslibrary", std::nullopt},
        {"/h/Trip.mov", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rule.skipReason(c.path, folderStat(), true), c.reason) << c.path;
        EXPECT_EQ(rule.skipReason(c.path, fileStat(), false), c.reason) << c.path;
    }
    // Things inside a matching bundle are refused through the ancestor check, but a bundle is not
    // its own ancestor.
    EXPECT_EQ(rule.skipReasonForAncestorsOf("/h/Tool.AppImage/usr/bin/tool"), "App or app component (inside “Tool.AppImage”)");
    EXPECT_EQ(rule.skipReasonForAncestorsOf("/h/Tool.app/bin/tool"), std::nullopt);
    EXPECT_EQ(rule.skipReasonForAncestorsOf("/h/Kit.vst3"), std::nullopt);
}

TEST(ScanRuleTest, APhotoCollectionKeptByItsCatalogueStaysWhole) {
    test::TempDir dir;
    // A folder holding a catalogue database, or an index.xml together with exif-info.db, is a
    // collection. An index.xml alone is not. The catalogue file itself counts as inside the
    // collection.
    test::writeFile(dir / "Pictures/Family/digikam4.db", "");
    test::writeFile(dir / "Pictures/Family/2019/Beach.jpg", "");
    test::writeFile(dir / "Album/index.xml", "");
    test::writeFile(dir / "Album/exif-info.db", "");
    test::writeFile(dir / "Album/2020/a.jpg", "");
    test::writeFile(dir / "Site/index.xml", "");
    test::writeFile(dir / "Site/page/a.jpg", "");
    test::writeFile(dir / "Photos/2019/Beach.jpg", "");
    struct Case {
        std::string path;
        Reason reason;
    };
    const std::string family = dir / "Pictures/Family";
    const std::vector<Case> cases = {
        {family, "Photo collection kept by digiKam"},
        {family + "/2019", "Photo collection kept by digiKam (inside “Family”)"},
        {family + "/2019/Beach.jpg", "Photo collection kept by digiKam (inside “Family”)"},
        {family + "/digikam4.db", "Photo collection kept by digiKam (inside “Family”)"},
        {dir / "Album/2020/a.jpg", "Photo collection kept by KPhotoAlbum (inside “Album”)"},
        // A plain Pictures folder, the folder above a collection and an index.xml alone.
        {dir / "Pictures", std::nullopt},
        {dir / "Photos/2019/Beach.jpg", std::nullopt},
        {dir / "Site/page/a.jpg", std::nullopt},
    };
    // AppAndLibraryRule alone judges collections here.
    const RuleList rules = {std::make_shared<AppAndLibraryRule>()};
    for (const auto& c : cases) EXPECT_EQ(firstReason(rules, c.path), c.reason) << c.path;
    // Moved as one piece, a folder holding a collection is refused with the collection's reason.
    EXPECT_EQ(recheckItem(dir / "Pictures", rules, std::nullopt), "Photo collection kept by digiKam (“Family”)");
    // A folder with no catalogue anywhere below it passes.
    EXPECT_EQ(recheckItem(dir / "Photos", rules, std::nullopt), std::nullopt);
}

TEST(ScanRuleTest, OlderCopiesIgnoreCaseAndPinsDoNot) {
    test::TempDir dir;
    // Older copies match without regard to case and by whole components, so "Films" is not a
    // match. keepsTogether holds for a folder above a listed path and not for a partial name.
    OlderCopyRule older({"/home/ann/film"});
    EXPECT_EQ(older.skipReason("/home/Ann/Film", fileStat(), false), "An older copy is still on your drive");
    EXPECT_EQ(older.skipReason("/home/Ann/Film/a", fileStat(), false), "An older copy is still on your drive");
    EXPECT_EQ(older.skipReason("/home/Ann/Films", fileStat(), false), std::nullopt);
    EXPECT_EQ(older.skipReasonForAncestorsOf("/home/ANN/film/x"), "Inside a folder whose older copy is still on your drive");
    EXPECT_TRUE(older.keepsTogether("/home/Ann"));
    EXPECT_FALSE(older.keepsTogether("/home/Ann/Fil"));

    test::makeDirs(dir / "Ann/Film");
    // The whole check reads the disk, so the listed path is found even when its case differs from
    // the real folder.
    OlderCopyRule onDisk({dir / "ANN/FILM"});
    EXPECT_EQ(onDisk.skipReasonWhole(dir / "Ann", WholeKind::chosen), "Holds an item whose older copy is still on your drive");
    EXPECT_EQ(onDisk.skipReasonWhole(dir / "Ann/Film", WholeKind::chosen), "An older copy is still on your drive");

    // The three reasons come from the constructor. Pins compare case-sensitively and by whole
    // components. A folder above a pin is refused whole, while a folder below one takes the pin's
    // own reason. A pin does not keep its parent together.
    PinnedRule pinned({"/a/b"}, "Kept on this computer", "Inside a folder kept on this computer", "Holds something kept on this computer");
    EXPECT_EQ(pinned.skipReason("/A/B", fileStat(), false), std::nullopt);
    EXPECT_EQ(pinned.skipReason("/a/b", fileStat(), false), "Kept on this computer");
    EXPECT_EQ(pinned.skipReason("/a/b/c", fileStat(), false), "Kept on this computer");
    EXPECT_EQ(pinned.skipReason("/a/bc", fileStat(), false), std::nullopt);
    EXPECT_EQ(pinned.skipReasonForAncestorsOf("/a/b/c"), "Inside a folder kept on this computer");
    EXPECT_EQ(pinned.skipReasonForAncestorsOf("/a/bc/d"), std::nullopt);
    EXPECT_EQ(pinned.skipReasonWhole("/a", WholeKind::chosen), "Holds something kept on this computer");
    EXPECT_EQ(pinned.skipReasonWhole("/a/b/c", WholeKind::chosen), "Kept on this computer");
    EXPECT_EQ(pinned.skipReasonWhole("/a/bc", WholeKind::chosen), std::nullopt);
    EXPECT_FALSE(pinned.keepsTogether("/a"));
}

TEST(ScanRuleTest, DefaultWholeReasonNeedsTheFolder) {
    test::TempDir dir;
    AppAndLibraryRule rule;
    // The default whole check asks only about a folder that exists, so a missing path gets no
    // reason.
    EXPECT_EQ(rule.skipReasonWhole(dir / "gone.vst3", WholeKind::chosen), std::nullopt);
    test::makeDirs(dir / "there.vst3");
    EXPECT_EQ(rule.skipReasonWhole(dir / "there.vst3", WholeKind::chosen), "App or app component");
}

TEST(NeverTouchTest, Tables) {
    // The list starts with four fixed folders followed by the Linux table. It never includes /home
    // or /root.
    const auto& system = NeverTouch::systemFolders();
    EXPECT_EQ(std::vector<std::string>(system.begin(), system.begin() + 4),
              (std::vector<std::string>{"/usr", "/bin", "/sbin", "/opt"}));
    EXPECT_EQ(system.size(), 4 + NeverTouch::linuxSystemFolders().size());
    for (const auto& folder : system) {
        EXPECT_NE(folder, "/home");
        EXPECT_NE(folder, "/root");
    }
    EXPECT_EQ(NeverTouch::credentialFolders(),
              (std::vector<std::string>{".ssh", ".gnupg", ".password-store", ".aws", ".azure", ".kube", ".docker",
                                        ".netrc"}));
    test::TempDir dir;
    std::string home = dir / "home";
    // A trailing slash on the home does not double the separator in the default folder paths.
    auto standard = NeverTouch::standardFolders(home + "/");
    EXPECT_EQ(standard, (std::vector<std::string>{home + "/Desktop", home + "/Documents", home + "/Downloads",
                                                   home + "/Music", home + "/Pictures", home + "/Public",
                                                   home + "/Videos", home + "/Templates"}));

    test::writeFile(home + "/.config/user-dirs.dirs",
                    "# written by xdg-user-dirs-update\n"
                    "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
                    "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n"
                    "XDG_MUSIC_DIR=\"$HOME/Mu\\\"sik\"\n"
                    "XDG_PUBLICSHARE_DIR=\"$HOME/\"\n"
                    "XDG_TEMPLATES_DIR=\"/elsewhere/Vorlagen\"\n"
                    "XDG_VIDEOS_DIR=\"" + home + "/Filme/\"\n"
                    "XDG_BROKEN_DIR=\"$HOME/unterminated\n"
                    "NOT_A_KEY=\"$HOME/x\"\n");
    // From user-dirs.dirs, three entries are added after the eight defaults. An escaped quote is
    // unescaped, an absolute path inside the home loses its trailing slash, and Downloads is not
    // added twice. The home itself, a path outside the home, an unterminated value and a key not
    // of the XDG_..._DIR form are all dropped.
    standard = NeverTouch::standardFolders(home);
    EXPECT_EQ(std::vector<std::string>(standard.begin() + 8, standard.end()),
              (std::vector<std::string>{home + "/Schreibtisch", home + "/Mu\"sik", home + "/Filme"}));
}

TEST(NeverTouchTest, RuleListsInOrder) {
    test::TempDir dir;
    std::string home = dir / "home";
    test::makeDirs(home + "/snap/Keep");
    test::makeDirs(home + "/chosen/.ssh");
    test::writeFile(home + "/chosen/.ssh/id", "");

    // The arguments are the home, the pins, the recently brought-back folders, the older copies
    // and the system folders.
    auto automatic = NeverTouch::rules(home, {home + "/snap/Keep"}, {home + "/back"}, {home + "/old"},
                                       NeverTouch::systemFolders());
    ASSERT_EQ(automatic.size(), 7u);
    // A pin inside a protected location: the protected location speaks first.
    EXPECT_EQ(firstReason(automatic, home + "/snap/Keep"), "Managed by Snap");
    EXPECT_EQ(firstReason(automatic, home + "/back/x"), "Inside a folder brought back recently");
    EXPECT_EQ(firstReason(automatic, home + "/old"), "An older copy is still on your drive");
    EXPECT_EQ(firstWholeReason(automatic, home + "/back", WholeKind::chosen), "Brought back recently");
    EXPECT_EQ(firstReason(automatic, home + "/Movies/x.mov"), std::nullopt);
    EXPECT_EQ(firstReason(automatic, dir / "outside"), "A system folder");

    // The hand-chosen list has seven rules as well, with nothing pinned or brought back.
    auto chosen = NeverTouch::rulesForChosen(home, {}, {}, NeverTouch::systemFolders());
    ASSERT_EQ(chosen.size(), 7u);
    // Only the home's own credential folders count: a ".ssh" elsewhere is plain data,
    // while the home itself holds the real ones.
    EXPECT_EQ(firstReason(chosen, home + "/chosen"), std::nullopt);
    EXPECT_EQ(firstWholeReason(chosen, home + "/chosen", WholeKind::chosen), std::nullopt);
    // The home holds the program's own records, which are named first.
    EXPECT_EQ(firstWholeReason(chosen, home, WholeKind::chosen), "Holds Keldwick's own records");
    EXPECT_EQ(firstReason(chosen, home + "/.ssh/id_ed25519"), "Holds keys or passwords");
    EXPECT_EQ(firstReason(chosen, home + "/.netrc"), "Holds keys or passwords");
}

// The home's hidden entries hold the apps' settings, keys and data, and the program's own
// folders hold its records: none of them leaves by a scan or by hand (the engine asks
// recheckItem before every move), except what the system data window offers. Handing
// over the settings file once made the program forget its drive.
TEST(NeverTouchTest, HiddenHomeEntriesAndTheProgramsOwnFoldersStay) {
    test::TempDir dir;
    const std::string home = dir / "home";
    // XDG_DATA_HOME is saved and both variables are cleared, so the default .local/share and
    // .config locations apply until the end of the test.
    const char* saved = std::getenv("XDG_DATA_HOME");
    const std::string savedData = saved ? saved : "";
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("XDG_CONFIG_HOME");
    for (auto file : {".local/share/Keldwick/settings.json", ".local/share/keyrings/login.keyring",
                      ".mozilla/firefox/profiles.ini", ".config/dconf/user", ".config/Keldwick/Keldwick.conf",
                      ".bashrc", ".ssh/id_ed25519", ".ollama/models/blobs/a", ".android/avd/Pixel.avd/disk.img",
                      ".android/avd/Pixel.ini", "Documents/report.pdf", ".local/share/Steam/steamapps/game.pak",
                      ".local/share/gnome-shell/extensions/x", ".var/app/org.gimp.GIMP/data/x"}) {
        test::writeFile(home + "/" + file, "x");
    }
    const auto automatic = NeverTouch::rules(home, {}, {}, {}, {});
    const auto chosen = NeverTouch::rulesForChosen(home, {}, {}, {});
    const std::string own = "Part of Keldwick's own records";
    const std::string hidden = "Your apps' hidden settings and data";
    struct Case {
        std::string path;
        std::optional<WholeKind> whole;
        Reason automatic, chosen;
    };
    // Automatic scans refuse every hidden entry. In chosen mode, model stores, emulator device
    // folders and game libraries may go, but not their parents or neighbours. Own records are
    // refused in both modes, and so is .local/share as a folder holding them. The flatpak reason
    // comes before the hidden reason.
    const Case cases[] = {
        {home + "/.local/share/Keldwick/settings.json", std::nullopt, own, own},
        {home + "/.local/share/Keldwick", WholeKind::chosen, own, own},
        {home + "/.config/Keldwick/Keldwick.conf", std::nullopt, own, own},
        {home + "/.local/share/keyrings/login.keyring", std::nullopt, hidden, hidden},
        {home + "/.local/share/keyrings", WholeKind::chosen, hidden, hidden},
        {home + "/.mozilla", WholeKind::chosen, hidden, hidden},
        {home + "/.config/dconf/user", std::nullopt, hidden, hidden},
        {home + "/.bashrc", std::nullopt, hidden, hidden},
        {home + "/.ssh/id_ed25519", std::nullopt, "Holds keys or passwords", "Holds keys or passwords"},
        // What the system data window offers may go, by hand only.
        {home + "/.ollama/models", WholeKind::chosen, hidden, std::nullopt},
        {home + "/.android/avd/Pixel.avd", WholeKind::chosen, hidden, std::nullopt},
        {home + "/.android/avd", WholeKind::chosen, hidden, hidden},
        {home + "/.android/avd/Pixel.ini", std::nullopt, hidden, hidden},
        {home + "/.local/share/Steam", WholeKind::chosen, hidden, std::nullopt},
        {home + "/.local/share/Steam/steamapps/game.pak", std::nullopt, hidden, std::nullopt},
        {home + "/.local/share/gnome-shell", WholeKind::chosen, hidden, hidden},
        {home + "/.local/share", WholeKind::chosen, "Holds Keldwick's own records", "Holds Keldwick's own records"},
        {home + "/.var/app/org.gimp.GIMP", WholeKind::chosen, "Managed by Flatpak", "Managed by Flatpak"},
        {home + "/Documents/report.pdf", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(recheckItem(c.path, automatic, c.whole), c.automatic) << c.path;
        EXPECT_EQ(recheckItem(c.path, chosen, c.whole), c.chosen) << c.path;
    }

    // Where the environment puts the support folder elsewhere, it is still named, and a
    // folder holding it never moves whole.
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    test::writeFile(home + "/data/Keldwick/journal.sqlite", "x");
    const auto elsewhere = NeverTouch::rulesForChosen(home, {}, {}, {});
    EXPECT_EQ(recheckItem(home + "/data/Keldwick/journal.sqlite", elsewhere, std::nullopt), own);
    EXPECT_EQ(recheckItem(home + "/data", elsewhere, WholeKind::chosen), "Holds Keldwick's own records");
    // Put the saved value back, or clear the variable if it had none.
    if (saved) ::setenv("XDG_DATA_HOME", savedData.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}
