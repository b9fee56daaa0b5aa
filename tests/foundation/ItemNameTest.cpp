#include <gtest/gtest.h>
#include <unistd.h>

#include "foundation/ItemName.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

// A device moved to a drive, listed after a restart: its folder is a link to the copy,
// and the name comes from the copy's config.ini, as the listing before the move gave it.
TEST(ItemNameTest, AMovedDeviceIsNamedFromItsConfigThroughItsLink) {
    test::TempDir dir;
    const std::string copy = dir / "drive/Pixel_7_API_34.avd";
    test::makeDirs(copy);
    test::writeFile(copy + "/config.ini", "hw.lcd.density=420\navd.ini.displayname=Pixel 7\n");
    test::makeDirs(dir / "home/.android/avd");
    const std::string device = dir / "home/.android/avd/Pixel_7_API_34.avd";
    ASSERT_EQ(::symlink(copy.c_str(), device.c_str()), 0);
    EXPECT_EQ(ItemName::display(device), "Pixel 7 API 34 emulator");
    ItemName::learn(device);
    EXPECT_EQ(ItemName::display(device), "Pixel 7 emulator");

    // Its drive away: the folder's name, not remembered, so a later look still learns it.
    const std::string away = dir / "home/.android/avd/Tablet_API_30.avd";
    ASSERT_EQ(::symlink((dir / "gone/Tablet_API_30.avd").c_str(), away.c_str()), 0);
    ItemName::learn(away);
    EXPECT_EQ(ItemName::display(away), "Tablet API 30 emulator");
    test::makeDirs(dir / "gone/Tablet_API_30.avd");
    test::writeFile(dir / "gone/Tablet_API_30.avd/config.ini", "avd.ini.displayname=Tablet\n");
    ItemName::learn(away);
    EXPECT_EQ(ItemName::display(away), "Tablet emulator");
}

}  // namespace
}  // namespace keldwick
