// Moves onto real drives served through FUSE (exFAT images on loop devices, as a
// desktop mounts a stick without the kernel's driver): the copy is checked on the medium,
// names and file details the format can't hold keep the item at home, private files
// stay private.

#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <random>

#include "engine/OffloadFixture.h"
#include "foundation/EngineError.h"
#include "platform/MediumReading.h"
#include "support/AsUser.h"
#include "support/FaultActions.h"
#include "support/RealMounts.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

using test::readFile;
using test::writeFile;

class FuseDrivesTest : public test::OffloadFixture {
protected:
    std::unique_ptr<test::LoopVolume> volume;
    std::string image;

    // The drive as an exFAT image mounted through exfat-fuse with `options`; a reason to
    // skip when that can't be done here.
    std::optional<std::string> mountExfat(const std::string& options = "umask=022") {
        if (auto reason = test::mountSkipReason("mount.exfat-fuse")) return reason;
        if (!test::run("command -v mkfs.exfat")) return std::string("mkfs.exfat is not installed");
        image = tmp / "stick.img";
        const std::string mountPoint = tmp / "stick";
        volume = std::make_unique<test::LoopVolume>(image, 64, "mkfs.exfat -L Travel",
                                                    "mount.exfat-fuse" + (options.empty() ? "" : " -o " + options),
                                                    mountPoint);
        if (!volume->mounted()) return "can't mount: " + volume->error();
        root = mountPoint;
        locator->mounts[drive.id] = mountPoint;
        return std::nullopt;
    }

    std::shared_ptr<test::FaultActions> actions() {
        auto injected = std::make_shared<test::FaultActions>();
        faults->inner = injected;
        return injected;
    }

    EngineError refusalOf(const std::string& path) {
        try {
            move(path);
        } catch (const EngineError& error) {
            return error;
        }
        ADD_FAILURE() << "moved " << path;
        return EngineError::invalidState("");
    }

    // Bytes no other file holds, so they can be found in the image.
    static std::string randomBytes(size_t size, unsigned seed) {
        std::mt19937 random(seed);
        std::string bytes(size, '\0');
        for (auto& byte : bytes) byte = static_cast<char>(random());
        return bytes;
    }

    // What a failing stick does: `count` bytes of a file's data at `at` read back
    // otherwise. Written into the image file, below the loop device and its cache.
    void changeOnMedium(const std::string& content, size_t at, size_t count) {
        std::ifstream in(image, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t start = bytes.find(content.substr(0, 4096));
        ASSERT_NE(start, std::string::npos) << "the copy's data isn't in the image";
        ASSERT_EQ(bytes.compare(start + at, count, content, at, count), 0) << "the copy isn't in one piece";
        const int fd = ::open(image.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        const std::string other(count, '\xA5');
        ASSERT_EQ(::pwrite(fd, other.data(), count, static_cast<off_t>(start + at)), static_cast<ssize_t>(count));
        ::close(fd);
    }
};

TEST_F(FuseDrivesTest, ACopyChangedOnTheMediumAfterItsFlushIsCaught) {
    if (auto reason = mountExfat()) GTEST_SKIP() << *reason;
    struct Case {
        const char* name;
        bool folder;
    };
    for (const Case c : {Case{"big.bin", false}, Case{"photos", true}}) {
        SCOPED_TRACE(c.name);
        const std::string content = randomBytes(2'000'000, c.folder ? 2 : 1);
        const std::string item = home + "/" + c.name;
        const std::string file = c.folder ? writeFile(item + "/one.bin", content) : writeFile(item, content);
        auto injected = actions();
        injected->onceAt(FaultPoint::offloadCopied, [&](const FaultContext&) { changeOnMedium(content, 65'536, 65'536); });
        const EngineError error = refusalOf(item);
        EXPECT_EQ(error.kind(), EngineError::Kind::checksumMismatch) << error.what();
        EXPECT_EQ(readFile(file), content);
        EXPECT_FALSE(FileStat::read(drivePathFor(item)));
    }
}

TEST_F(FuseDrivesTest, ADriveWhoseDeviceCantBeReadIsNamedAsSuch) {
    if (auto reason = mountExfat("umask=022,allow_other")) GTEST_SKIP() << *reason;
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to drop to another user";
    auto unreachable = [&] {
        const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY);
        if (fd < 0) return std::optional<std::string>("can't open the drive");
        auto why = platform::mediumUnreachable(fd);
        ::close(fd);
        return why;
    };
    EXPECT_EQ(unreachable(), std::nullopt);
    // Another user reads neither the device nor, without udisks2's leave, anything through it.
    EXPECT_EQ(test::runAsNobody([&] { return unreachable() ? 0 : 1; }), 0);
}

}  // namespace
}  // namespace keldwick
