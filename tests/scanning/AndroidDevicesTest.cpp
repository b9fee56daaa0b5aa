/*
 * Builds fixture Android emulator device folders under a temporary home, runs the Scanner with its
 * device pass and SystemData::movable over them, and checks that both agree on which folders are
 * devices and what name each shows. The scanner alone also reports why a device is held back. The
 * scan's clock is set 1,000 days ahead, so files written just now count as old and the age rule
 * passes them unless a case sets the snapshot times back. A second test checks the rules that work
 * from a path or config text alone: isDeviceFolder, ItemName::display and displayName.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "foundation/Clock.h"
#include "foundation/AndroidDevices.h"
#include "foundation/ItemName.h"
#include "foundation/PathUtil.h"
#include "scanning/NeverTouch.h"
#include "scanning/Scanner.h"
#include "space/SystemDataDiscovery.h"
#include "support/FakeOpenFiles.h"
#include "support/TempDir.h"

using namespace keldwick;

namespace {

// Seconds in a day. Used for the 30-day minimum age and for the 1,000-day shift of the scan's
// clock.
constexpr double kDay = 86'400;

// Sets both timestamps to whole seconds, dropping any fraction of `modified`. AT_SYMLINK_NOFOLLOW
// makes a link's own times change, not its target's.
void setModified(const std::string& path, Date modified) {
    // The first entry is the access time and the second the modification time; both get the same
    // value.
    const struct timespec times[2] = {{static_cast<time_t>(modified.secondsSince1970), 0},
                                      {static_cast<time_t>(modified.secondsSince1970), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Fixture devices in one home, each seen by the scanner's device pass and by System
// Data. The scan happens 1,000 days from now, so freshly written files are old.
TEST(AndroidDevicesTest, DevicesThroughTheScannerAndSystemData) {
    // One fixture device per row. The two optional fields at the end state what the scanner and
    // the listing must report.
    struct Case {
        const char* folder;                   // NAME of NAME.avd
        bool ini;                             // NAME.ini beside the folder
        const char* config;                   // config.ini; nullptr for none
        const char* lockEntry;                // "file", "folder", "link" or nullptr
        bool heldOpen;
        bool bootedLately;                    // snapshots modified a day before the scan
        std::optional<std::string> shown;     // the name both show; nothing: not a device
        std::optional<std::string> skip;      // the scanner's reason; nothing: proposed whole
    };
    // Worked rows: "Work Phone" is read despite CRLF line ends and spaces around '='. An empty
    // displayname falls back to the folder name with underscores as spaces, so "Tablet_API_33"
    // shows as "Tablet API 33". "Orphan" has no NAME.ini, so neither pass treats it as a device,
    // even though its config names it.
    const std::vector<Case> cases = {
        {"Pixel_7_API_34", true, "hw.ramSize=2048\r\navd.ini.displayname = Work Phone\r\n", nullptr, false, false,
         "Work Phone", std::nullopt},
        {"Tablet_API_33", true, "hw.ramSize=4096\navd.ini.displayname=\n", nullptr, false, false, "Tablet API 33",
         std::nullopt},
        {"No_Config", true, nullptr, nullptr, false, false, "No Config", std::nullopt},
        {"Lock_File", true, nullptr, "file", false, false, "Lock File", "Running"},
        {"Lock_Folder", true, nullptr, "folder", false, false, "Lock Folder", "Running"},
        {"Lock_Link", true, nullptr, "link", false, false, "Lock Link", "Running"},
        {"Held", true, nullptr, nullptr, true, false, "Held", "In use by qemu-system-x86_64"},
        {"Booted", true, nullptr, nullptr, false, true, "Booted", "Used lately"},
        {"Orphan", false, "avd.ini.displayname=Orphan\n", nullptr, false, false, std::nullopt, std::nullopt},
    };

    test::TempDir dir;
    // The canonical home is used so that the device paths built here compare equal to the paths in
    // the report and the listing.
    const std::string home = *PathUtil::canonical(dir.path()) + "/home";
    const std::string devices = AndroidDevices::devicesFolder(home);
    const Date now = Clock::system()->now().adding(1000 * kDay);
    // Truncated to whole seconds, as setModified does, so the lastUsed comparison below can match
    // exactly.
    const Date booted{static_cast<double>(static_cast<int64_t>(now.adding(-kDay).secondsSince1970))};
    std::vector<OpenFileUsage> uses;
    for (const auto& c : cases) {
        const std::string device = devices + "/" + c.folder + ".avd";
        // Every device gets 12 KB of content, above the one-byte size floors set in the policy
        // below.
        test::writeFile(device + "/userdata-qemu.img", std::string(8192, 'u'));
        test::writeFile(device + "/snapshots/default_boot/ram.bin", std::string(4096, 's'));
        // The NAME.ini beside the folder points at it through a path= line.
        if (c.ini) test::writeFile(devices + "/" + c.folder + ".ini", "path=" + device + "\n");
        if (c.config) test::writeFile(device + "/config.ini", c.config);
        // A null lockEntry becomes an empty view, so none of the three comparisons below match.
        const std::string_view lock = c.lockEntry ? c.lockEntry : "";
        if (lock == "file") test::writeFile(device + "/multiinstance.lock", "");
        if (lock == "folder") test::makeDirs(device + "/hardware-qemu.ini.lock");
        if (lock == "link") {
            // A dangling link is enough: its target never exists, yet the row still expects
            // "Running".
            ASSERT_EQ(symlink("12345", (device + "/cache.img.lock").c_str()), 0);
        }
        // Process 42 holds the device's image. The same list feeds both the Scanner and
        // FakeOpenFiles, so both passes see it.
        if (c.heldOpen) uses.push_back({device + "/userdata-qemu.img", 42, "qemu-system-x86_64"});
        // Only the snapshots folder's time changes. This puts the device inside the 30-day minimum
        // age and gives the listing its lastUsed.
        if (c.bootedLately) setModified(device + "/snapshots", booted);
    }

    // Size floors of one byte leave age, locks and open files as the only reasons left to hold a
    // device back.
    OffloadPolicy policy;
    policy.minimumAge = 30 * kDay;
    policy.minimumItemSize = 1;
    policy.minimumEmulatorSize = 1;
    Scanner scan(policy, NeverTouch::rules(home, {}, {}, {}, {"/usr"}), {}, uses, now);
    // Setting emulatorDevices turns on the scanner's device pass over that folder.
    scan.emulatorDevices = devices;
    // The home is walked too: its hidden folders hold the devices, which must not come twice.
    const ScanReport report = scan.scan({home});

    const test::FakeOpenFiles openFiles(uses);
    const auto items = SystemData::movable(SystemData::Places{home, home + "/.local/share", {}}, openFiles, 1);

    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        const std::string device = devices + "/" + c.folder + ".avd";
        // This counts rather than finds, so a device proposed both by the device pass and by the
        // home walk gives 2 and fails the check below.
        const auto proposed = std::count_if(report.candidates.begin(), report.candidates.end(),
                                            [&](const Candidate& candidate) { return candidate.path == device; });
        const auto skipped = std::find_if(report.skipped.begin(), report.skipped.end(),
                                          [&](const SkippedItem& item) { return item.path == device; });
        const auto listed =
            std::count_if(items.begin(), items.end(), [&](const MovableData& item) { return item.path == device; });
        // Not a device: it is absent from the candidates, the skipped items and the listing alike.
        if (!c.shown) {
            EXPECT_EQ(proposed, 0);
            EXPECT_EQ(skipped, report.skipped.end());
            EXPECT_EQ(listed, 0);
            continue;
        }
        // A device held back is still listed by System Data; only the scanner leaves it out.
        if (c.skip) {
            EXPECT_EQ(proposed, 0);
            ASSERT_NE(skipped, report.skipped.end());
            EXPECT_EQ(skipped->reason, *c.skip);
        } else {
            // On failure, the scanner's skip reason is printed if it gave one.
            ASSERT_EQ(proposed, 1) << (skipped == report.skipped.end() ? "" : skipped->reason);
            const auto candidate = std::find_if(report.candidates.begin(), report.candidates.end(),
                                                [&](const Candidate& candidate) { return candidate.path == device; });
            EXPECT_EQ(candidate->whole, WholeKind::emulator);
            EXPECT_EQ(candidate->deviceName, c.shown);
        }
        // Every row that is a device is listed exactly once, skipped or not.
        ASSERT_EQ(listed, 1);
        const auto item = std::find_if(items.begin(), items.end(), [&](const MovableData& i) { return i.path == device; });
        EXPECT_EQ(item->kind, MovableData::Kind::emulator);
        EXPECT_EQ(item->name, *c.shown);
        // Only the held device names the process that has it open.
        EXPECT_EQ(item->openIn, c.heldOpen ? std::optional<std::string>("qemu-system-x86_64") : std::nullopt);
        if (c.bootedLately) {
            EXPECT_EQ(item->lastUsed, booted);
        }
        // The name the listing read serves every later message, without a read of its own.
        EXPECT_EQ(ItemName::display(device), *c.shown + " emulator");
    }
}

// None of these calls touch the disk; the paths need not exist.
TEST(AndroidDevicesTest, NamesWithoutReadingAnyFile) {
    EXPECT_TRUE(AndroidDevices::isDeviceFolder("/home/ann/.android/avd/Pixel_7.avd"));
    // An empty stem, a .ini file, or a .avd folder outside .android/avd is not a device folder.
    EXPECT_FALSE(AndroidDevices::isDeviceFolder("/home/ann/.android/avd/.avd"));
    EXPECT_FALSE(AndroidDevices::isDeviceFolder("/home/ann/.android/avd/Pixel_7.ini"));
    EXPECT_FALSE(AndroidDevices::isDeviceFolder("/home/ann/Documents/Pixel_7.avd"));
    // A device no listing has seen yet shows its folder's name.
    EXPECT_EQ(ItemName::display("/nowhere/.android/avd/Never_Listed.avd"), "Never Listed emulator");
    // Outside the devices folder, display() gives the last component unchanged.
    EXPECT_EQ(ItemName::display("/nowhere/Documents/Never_Listed.avd"), "Never_Listed.avd");
    // Whether the name shown is the last component, as display() has it.
    for (const char* path : {"/nowhere/.android/avd/Never_Listed.avd", "/nowhere/.android/avd/Never_Listed.avd/",
                             "/nowhere/Documents/Never_Listed.avd", "/home/ann/report.pdf", "/home/ann/.avd", "/"})
        EXPECT_EQ(ItemName::isLastComponent(path), ItemName::display(path) == PathUtil::name(path)) << path;
    // The last displayname line wins. The key must start a line, and a value holding a NUL byte
    // gives no name; the explicit length 23 keeps the NUL and the "B" after it in the text.
    EXPECT_EQ(AndroidDevices::displayName("avd.ini.displayname=A\navd.ini.displayname=B\n"), "B");
    EXPECT_EQ(AndroidDevices::displayName("xavd.ini.displayname=A\n"), std::nullopt);
    EXPECT_EQ(AndroidDevices::displayName(std::string_view("avd.ini.displayname=A\0B", 23)), std::nullopt);
}

}  // namespace
