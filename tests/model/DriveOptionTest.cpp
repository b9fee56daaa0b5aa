// The drive chooser's options of a real exFAT stick mounted through FUSE, as the engine
// would judge it: refused, with the engine's reason, where the user can't read its device.

#include <gtest/gtest.h>

#include "drives/VolumeInfo.h"
#include "model/DriveOption.h"
#include "support/AsUser.h"
#include "support/RealMounts.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

TEST(DriveOptionTest, AFuseStickWhoseDeviceTheUserCantReadIsOfferedRefusedWithTheEnginesReason) {
    if (auto reason = test::mountSkipReason("mount.exfat-fuse")) GTEST_SKIP() << *reason;
    if (auto reason = test::mountSkipReason("mkfs.exfat")) GTEST_SKIP() << *reason;
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to drop to another user";
    test::TempDir temp;
    const std::string point = temp / "BIGSTICK";
    // As udisks2 mounts it for the user, without the leave to read the device.
    test::LoopVolume stick(temp / "stick.img", 64, "mkfs.exfat -L BIGSTICK",
                           "mount.exfat-fuse -o uid=65534,gid=65534,umask=022,allow_other", point);
    if (!stick.mounted()) GTEST_SKIP() << stick.error();
    // A loop device's leave given to a user before (an ACL) outlives its last image.
    ASSERT_TRUE(test::run("setfacl -b " + stick.device()));
    ASSERT_EQ(::chmod(temp.path().c_str(), 0755), 0);
    const std::string reason = DriveRefusal{point, DriveRefusal::Kind::cannotReadBack, ""}.explanation();
    // 0: refused with that reason first; 1: not listed; 2: listed without it.
    const auto judged = [&] {
        // Made by the user who asks: the judgement is for them.
        DriveOption::System system = DriveOption::System::live(Clock::system());
        system.volumes = [point] {
            auto volume = VolumeInfo::read(point);
            return volume ? std::vector<VolumeInfo>{*volume} : std::vector<VolumeInfo>{};
        };
        const auto options = DriveOption::all(system);
        if (options.size() != 1) return 1;
        const auto& problems = options[0].problems;
        return !problems.empty() && problems[0] == DriveProblem::untrusted(reason) ? 0 : 2;
    };
    EXPECT_EQ(test::runAsNobody(judged), 0);
    // Root reads the device: nothing stands in the way but the stick's size.
    EXPECT_EQ(judged(), 2);
}

}  // namespace
}  // namespace keldwick
