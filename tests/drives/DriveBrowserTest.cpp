/*
 * Checks DriveBrowser::items against real entries made in a temporary folder: which names it
 * leaves out, what kind, size, path and modification time it reports for files, folders, bundles
 * and links, what order it lists them in, and how it handles an empty or missing folder. The
 * helpers reduce the returned items to names in order, or pick one item by name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "drives/DriveBrowser.h"
#include "platform/POSIXFailure.h"
#include "support/TempDir.h"

using namespace keldwick;
using keldwick::test::TempDir;

namespace {

// Keeps the order the items came in, so a test checks the listing's order as well as its contents.
std::vector<std::string> names(const std::vector<DriveItem>& items) {
    std::vector<std::string> result;
    for (const auto& item : items) result.push_back(item.name());
    return result;
}

// Returns a reference into items, so the vector must outlive it. An absent name throws instead of
// returning, which ends the test.
const DriveItem& named(const std::vector<DriveItem>& items, const std::string& name) {
    for (const auto& item : items)
        if (item.name() == name) return item;
    throw std::runtime_error("no item named " + name);
}

}  // namespace

TEST(DriveBrowserTest, LeavesOutWhatTheUserShouldNotSee) {
    TempDir drive;
    test::writeFile(drive / ".keldwick-drive.json", "{}");
    test::writeFile(drive / ".keldwick-manifest.jsonl", "");
    test::makeDirs(drive / ".Trash-1000");
    test::makeDirs(drive / "$RECYCLE.BIN");
    test::makeDirs(drive / "System Volume Information");
    test::makeDirs(drive / "lost+found");
    test::writeFile(drive / "Icon\r", "");
    test::writeFile(drive / "icon\r", "");
    test::writeFile(drive / "$recycle.bin", "");
    test::writeFile(drive / "notes.txt", "hello");
    ASSERT_EQ(::mkfifo((drive / "pipe").c_str(), 0600), 0);

    // Names are matched exactly. "Icon\r" and the "$RECYCLE.BIN" folder are dropped, while
    // "icon\r" and a "$recycle.bin" file stay. The two dot files, the trash and system folders and
    // the named pipe are all left out.
    EXPECT_EQ(names(DriveBrowser::items(drive.path())),
              (std::vector<std::string>{"$recycle.bin", "icon\r", "notes.txt"}));
}

TEST(DriveBrowserTest, KindsSizesAndDates) {
    TempDir drive;
    test::writeFile(drive / "big.bin", std::string(100'000, 'x'));
    test::writeFile(drive / "Tool.app/share/tool.conf", "[tool]");
    test::makeDirs(drive / "Photos");
    ASSERT_EQ(::symlink((drive / "big.bin").c_str(), (drive / "to-big").c_str()), 0);
    ASSERT_EQ(::symlink("Photos", (drive / "to-folder").c_str()), 0);
    // The first entry leaves the access time as it is (UTIME_OMIT). The second sets the
    // modification time to 1,600,000,000 s and 500,000,000 ns, which is read back below as
    // 1,600,000,000.5 seconds.
    struct timespec times[2] = {{0, UTIME_OMIT}, {1'600'000'000, 500'000'000}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (drive / "big.bin").c_str(), times, 0), 0);

    auto items = DriveBrowser::items(drive.path());
    const DriveItem& big = named(items, "big.bin");
    EXPECT_EQ(big.path, drive / "big.bin");
    EXPECT_EQ(big.id(), big.path);
    EXPECT_FALSE(big.isFolder);
    EXPECT_EQ(big.size, 100'000);
    EXPECT_DOUBLE_EQ(big.modified.secondsSince1970, 1'600'000'000.5);

    // Tool.app is a real folder with a file inside, yet it is expected as an item that is not a
    // folder and has no size.
    const DriveItem& app = named(items, "Tool.app");
    EXPECT_FALSE(app.isFolder);
    EXPECT_FALSE(app.size);

    const DriveItem& photos = named(items, "Photos");
    EXPECT_TRUE(photos.isFolder);
    EXPECT_FALSE(photos.size);

    // Links show their own length and are never folders.
    EXPECT_EQ(named(items, "to-big").size, static_cast<int64_t>((drive / "big.bin").size()));
    EXPECT_FALSE(named(items, "to-big").isFolder);
    // The link's target text "Photos" is 6 bytes long, so 6 is the link's own length and says
    // nothing about the folder.
    EXPECT_EQ(named(items, "to-folder").size, 6);
    EXPECT_FALSE(named(items, "to-folder").isFolder);
}

// Case is ignored (apple, b, Banana) and digit runs compare by value (file2, file9, file10). "é"
// sorts with "e", so eclair comes before élan. The folder b sits among the files rather than ahead
// of them.
TEST(DriveBrowserTest, SortsLikeAFileManager) {
    TempDir drive;
    for (const char* name : {"file10", "file9", "file2", "Banana", "apple", "a", "Zebra", "élan", "eclair"})
        test::writeFile(drive / name, "");
    test::makeDirs(drive / "b");
    EXPECT_EQ(names(DriveBrowser::items(drive.path())),
              (std::vector<std::string>{"a", "apple", "b", "Banana", "eclair", "élan", "file2", "file9", "file10",
                                        "Zebra"}));
}

TEST(DriveBrowserTest, EmptyAndMissingFolders) {
    TempDir drive;
    EXPECT_TRUE(DriveBrowser::items(drive.path()).empty());
    try {
        DriveBrowser::items(drive / "missing");
        FAIL() << "expected a failure";
    } catch (const POSIXFailure& failure) {
        EXPECT_EQ(failure.operation(), "opendir");
    }
}
