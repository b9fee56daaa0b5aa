/*
 * Tests how platform code decides whether a volume's lookups compare names byte for byte. Real
 * loop-mounted xfs, ext4 and exFAT-over-FUSE images are made where the host allows, and skipped
 * otherwise. volumeNameMatching on a mounted path gives exact, perFolder or unknown, and
 * folderMatchesNamesExactly then settles a perFolder answer for one open folder. A table-driven
 * test builds a fake sysfs and /dev tree per case and calls the overload taking type, device
 * number and roots, varying kernel support, superblock contents and f2fs encoding.
 */
#include "platform/NameMatching.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/sysmacros.h>

#include "support/RealMounts.h"
#include "support/SysfsFixture.h"
#include "support/TempDir.h"

using namespace keldwick;
using platform::NameMatching;

namespace {

// Mounts a fresh image of the kind given and answers how its lookups match names.
std::optional<NameMatching> matchingOf(const std::string& mkfs, int megabytes, const std::string& mountCommand,
                                       std::string& whyNot) {
    // The directory and the volume are locals that go out of scope on return, so the answer is
    // read while the image is still mounted.
    test::TempDir dir;
    test::LoopVolume volume(dir / "volume.img", megabytes, mkfs, mountCommand, dir / "mounted");
    if (!volume.mounted()) {
        whyNot = volume.error();
        return std::nullopt;
    }
    return platform::volumeNameMatching((dir / "mounted").c_str());
}

}  // namespace

TEST(NameMatchingTest, XfsComparesNamesByteForByte) {
    if (auto reason = test::mountSkipReason("mkfs.xfs")) GTEST_SKIP() << *reason;
    std::string whyNot;
    auto matching = matchingOf("mkfs.xfs -q", 320, "mount", whyNot);
    if (!matching) GTEST_SKIP() << whyNot;
    EXPECT_EQ(*matching, NameMatching::exact);  // read from the volume's geometry
}

TEST(NameMatchingTest, Ext4FoldersCompareNamesByteForByteUnlessMarkedCaseInsensitive) {
    if (auto reason = test::mountSkipReason("mkfs.ext4")) GTEST_SKIP() << *reason;
    test::TempDir dir;
    // Made without case folding, no folder of it can fold: read once from its superblock.
    test::LoopVolume plain(dir / "plain.img", 16, "mkfs.ext4 -q -F", "mount", dir / "plain");
    if (!plain.mounted()) GTEST_SKIP() << plain.error();
    EXPECT_EQ(platform::volumeNameMatching((dir / "plain").c_str()), NameMatching::exact);
    // The folding volume is only tried where sysfs shows that this kernel's ext4 supports case
    // folding.
    if (access("/sys/fs/ext4/features/casefold", F_OK) != 0) GTEST_SKIP() << "this kernel's ext4 can't fold case";
    test::LoopVolume folding(dir / "folding.img", 16, "mkfs.ext4 -q -F -O casefold", "mount", dir / "mounted");
    if (!folding.mounted()) GTEST_SKIP() << folding.error();
    const NameMatching matching = platform::volumeNameMatching((dir / "mounted").c_str());
    // perFolder means the volume can fold case, so each folder is asked in turn; a freshly made
    // root folder still matches exactly.
    EXPECT_EQ(matching, NameMatching::perFolder);
    const int fd = open((dir / "mounted").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::folderMatchesNamesExactly(fd, matching));
    close(fd);
    // An invalid descriptor gives false rather than an exact match.
    EXPECT_FALSE(platform::folderMatchesNamesExactly(-1, matching));
}

TEST(NameMatchingTest, CaseInsensitiveAndFuseVolumesAreNotTrusted) {
    if (auto reason = test::mountSkipReason("mount.exfat-fuse")) GTEST_SKIP() << *reason;
    std::string whyNot;
    auto matching = matchingOf("mkfs.exfat", 16, "mount.exfat-fuse", whyNot);
    if (!matching) GTEST_SKIP() << whyNot;
    // exFAT mounted through FUSE gives unknown, not exact.
    EXPECT_EQ(*matching, NameMatching::unknown);
}

TEST(NameMatchingTest, FoldersAreAskedOnlyWhereTheVolumeCanFoldCase) {
    test::TempDir dir;
    constexpr uint32_t ext = 0xEF53, f2fs = 0xF2F52010, tmpfs = 0x01021994, btrfs = 0x9123683E, vfat = 0x4d44;
    // none means no device node, plain means ext magic without the folding bit, folding means with
    // it, and notExt means wrong magic.
    enum Superblock { none, plain, folding, notExt };
    struct Case {
        const char* what;
        uint32_t fsType;
        bool kernelFolds;
        Superblock superblock;
        const char* f2fsEncoding;
        NameMatching expected;
    };
    // btrfs comes out exact and vfat unknown whatever the setup. For ext4, f2fs and tmpfs, folding
    // is ruled out only by missing kernel support, a plain superblock or an f2fs encoding of
    // "(none)"; if that can't be settled, the answer is perFolder.
    const Case cases[] = {
        {"ext4, kernel without case folding", ext, false, folding, nullptr, NameMatching::exact},
        {"ext4 made without the feature", ext, true, plain, nullptr, NameMatching::exact},
        {"ext4 made with the feature", ext, true, folding, nullptr, NameMatching::perFolder},
        {"ext4 whose device can't be read", ext, true, none, nullptr, NameMatching::perFolder},
        {"ext4 device without ext4's magic", ext, true, notExt, nullptr, NameMatching::perFolder},
        {"f2fs without an encoding", f2fs, true, none, "(none)", NameMatching::exact},
        {"f2fs with an encoding", f2fs, true, none, "utf8-12.1.0", NameMatching::perFolder},
        {"f2fs whose encoding can't be read", f2fs, true, none, nullptr, NameMatching::perFolder},
        {"f2fs, kernel without case folding", f2fs, false, none, "utf8-12.1.0", NameMatching::exact},
        {"tmpfs, kernel without case folding", tmpfs, false, none, nullptr, NameMatching::exact},
        {"tmpfs, kernel with case folding", tmpfs, true, none, nullptr, NameMatching::perFolder},
        {"btrfs", btrfs, true, none, nullptr, NameMatching::exact},
        {"vfat", vfat, false, none, nullptr, NameMatching::unknown},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own fake root, so files written for one case don't carry over to the
        // next.
        test::SysfsFixture system(dir / ("case" + std::to_string(index++)));
        // Registers disk loop7 with device number 7:7, the same one passed as makedev(7, 7) below.
        system.disk(system.root() + "/sys/devices/virtual", "loop7", "7:7");
        // btrfs and vfat fall to the tmpfs path, so the btrfs case also shows that tmpfs folding
        // support doesn't change its answer.
        const char* kind = c.fsType == ext ? "ext4" : c.fsType == f2fs ? "f2fs" : "tmpfs";
        if (c.kernelFolds) test::writeFile(system.root() + "/sys/fs/" + kind + "/features/casefold", "supported\n");
        if (c.f2fsEncoding) test::writeFile(system.root() + "/sys/fs/f2fs/loop7/encoding", std::string(c.f2fsEncoding) + "\n");
        if (c.superblock == none) {
            // Removing the device node makes the superblock unreadable.
            unlink((system.root() + "/dev/loop7").c_str());
        } else {
            // Two 1024-byte blocks, with the superblock starting at byte 1024.
            std::string image(2048, '\0');
            // Writes the ext constant low byte first at offset 0x38 of the superblock; notExt
            // changes the low byte so the magic no longer matches.
            image[1024 + 0x38] = c.superblock == notExt ? '\x12' : '\x53';
            image[1024 + 0x39] = '\xEF';
            if (c.superblock == folding) image[1024 + 0x62] = '\x02';  // 0x20000 in the incompatible features
            test::writeFile(system.root() + "/dev/loop7", image);
        }
        // The roots point the lookup at the fake sysfs and /dev trees instead of the host's.
        EXPECT_EQ(platform::volumeNameMatching(c.fsType, makedev(7, 7), system.roots()), c.expected);
    }
}
