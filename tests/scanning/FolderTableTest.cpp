/*
 * Tests three lookups used by scanning. FolderTable maps folders to values and reports, in one
 * walk, every folder that holds a path; it is checked against PathUtil::isInside. NameSieve is a
 * quick filter that says whether a name may be among those it was given. DevelopmentRule's project
 * checks must give the same verdicts with and without a FolderListingHint built from the folder's
 * listing, and entryExists must agree with real probes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "foundation/FileOps.h"
#include "foundation/PathUtil.h"
#include "scanning/DevelopmentRule.h"
#include "scanning/FolderTable.h"
#include "scanning/NameSieve.h"
#include "scanning/ScanRule.h"
#include "support/TempDir.h"

using namespace keldwick;

// Every pair of folder and path gives the verdict of PathUtil::isInside, found in one walk.
TEST(FolderTableTest, HoldsWhatIsInsideSays) {
    // Covers the root, the empty string, trailing and doubled slashes, a relative folder, and
    // "/a/b" twice under two values, both of which must be reported.
    const std::vector<std::string> folders = {
        "/", "", "/etc", "/etc/", "/home/ann", "/home/ann/snap", "/home/ann/.local/share/Trash", "/home/ann/",
        "/home//ann", "relative/dir", "/a/b/c", "/a/b", "/a/b",
    };
    // Includes near misses that share a prefix but not a component, such as "/etcetera",
    // "/home/anna" and "/a/bc".
    const std::vector<std::string> paths = {
        "",          "/",           "/etc",          "/etc/",          "/etc/passwd",  "/etcetera",
        "etc",       "/home",       "/home/ann",     "/home/ann/",     "/home/anna",   "/home/ann/snap",
        "/home/ann/snap/x",         "/home/ann/snapshots",             "/home/ann//snap/x",
        "/home//ann/x",             "/home/ann/.local/share/Trash/f",  "relative/dir", "relative/dir/x",
        "relative/directory",       "/relative/dir", "/a/b/c",         "/a/b/c/d",     "/a/bc",
        "/a/b/",     "/nowhere/x",
    };
    FolderTable table;
    // Each value is the folder's index, so the values found map back to the folders.
    for (uint32_t i = 0; i < folders.size(); ++i) table.add(folders[i], i);
    for (const auto& path : paths) {
        std::vector<uint32_t> expected, found;
        for (uint32_t i = 0; i < folders.size(); ++i) {
            // The expected answer, found by asking isInside of every folder in turn.
            if (PathUtil::isInside(path, folders[i])) expected.push_back(i);
        }
        table.forEachHolding(path, [&](uint32_t value) { found.push_back(value); });
        // Walked on from a folder above the path, the same folders in the same order.
        for (const std::string above : {"/home/ann", "/home", "/a/b", "/home/ann/snap", "relative", "/nowhere"}) {
            // Resumed only from folders strictly above the path.
            if (!path.starts_with(above + "/")) continue;
            std::vector<uint32_t> resumed;
            table.forEachHolding(path, table.below(above), [&](uint32_t value) { resumed.push_back(value); });
            EXPECT_EQ(resumed, found) << "path \"" << path << "\" from \"" << above << "\"";
        }
        // Sorted because the walk's order need not follow the index order; duplicate values stay
        // in.
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, expected) << "path \"" << path << "\"";
    }
    EXPECT_TRUE(FolderTable().empty());
    EXPECT_FALSE(table.empty());
}

// A name the sieve was given is never turned away, however long; others mostly are.
TEST(FolderTableTest, ANameSieveNeverTurnsAwayItsOwnNames) {
    const std::string longName(40, 'n');
    // Given names include a 40-byte name and one written as escaped bytes.
    const NameSieve sieve(std::vector<std::string_view>{"node_modules", ".git", "x", longName, "\xC3\xA9t\xC3\xA9"});
    // "nXde_modules" and a 35-byte prefix of the long name were never given, yet the sieve is
    // expected to let them through.
    const std::string_view maybe[] = {"node_modules", ".git", "x", longName, "\xC3\xA9t\xC3\xA9", "nXde_modules",
                                      std::string_view(longName).substr(0, 35)};
    for (const auto name : maybe) {
        EXPECT_TRUE(sieve.mayHold(name)) << name;
    }
    // Rejected: the empty name, a name one byte short, a change of case, and the escaped name cut
    // short by one byte.
    for (const std::string_view name : {"", "node_module", "Node_modules", ".gi", "y", "xx", "\xC3\xA9t\xC3"})
        EXPECT_FALSE(sieve.mayHold(name)) << name;
}

// A folder the walk has listed is judged from its names, one pass for every marker; the
// verdicts are those of probing each marker in the folder.
TEST(FolderTableTest, ProjectMarkersFromAListingMatchProbes) {
    test::TempDir dir;
    struct Case {
        std::vector<std::string> entries;
        // `project` is the expected isProject verdict and `marker` the expected hasProjectMarker
        // verdict.
        bool project, marker;
    } cases[] = {
        {{"a.txt", "b.jpg"}, false, false},
        {{"Makefile"}, true, true},
        {{"makefile"}, false, false},
        {{".git/"}, true, false},
        {{"node_modules/"}, true, false},
        {{"Pods/", "pyvenv.cfg"}, false, false},
        {{"App.xcodeproj/"}, true, true},
        {{"App.XCODEPROJ/"}, false, false},
        {{"x.sln.bak"}, false, false},
        {{"Cargo.toml", "pyvenv.cfg"}, false, true},
        {{"Cargo.toml.orig", "go.mod/"}, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::string folder = dir / ("f" + std::to_string(n++));
        test::makeDirs(folder);
        for (const auto& entry : c.entries) {
            if (entry.ends_with('/')) {
                test::makeDirs(folder + "/" + entry);
            } else {
                test::writeFile(folder + "/" + entry, "");
            }
        }
        EXPECT_EQ(DevelopmentRule::isProject(folder), c.project) << folder;
        EXPECT_EQ(DevelopmentRule::hasProjectMarker(folder), c.marker) << folder;
        // Includes a name that is absent and the empty name.
        const std::vector<const char*> probes = {"Makefile", ".git", "pyvenv.cfg", "absent", ""};
        std::vector<bool> probed;
        // Probed before the hint exists, straight from the file system.
        for (const char* probe : probes) probed.push_back(pathExists(PathUtil::join(folder, probe)));
        const auto names = listDirectory(folder);
        const auto order = nameOrder(names);
        // While the hint is alive, the same checks run again and must give the same verdicts.
        FolderListingHint hint(folder, names, order);
        EXPECT_EQ(DevelopmentRule::isProject(folder), c.project) << folder << " from its listing";
        EXPECT_EQ(DevelopmentRule::hasProjectMarker(folder), c.marker) << folder << " from its listing";
        for (size_t i = 0; i < probes.size(); ++i) {
            // entryExists must agree with the probes taken before the hint existed.
            EXPECT_EQ(entryExists(folder, probes[i]), probed[i]) << folder << " " << probes[i];
        }
    }
}
