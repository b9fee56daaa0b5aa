// Extended attributes between real Linux file systems that hold different amounts of
// them (XFS: values up to 64 KiB and thousands of names; ext4: what fits in one block):
// each arrives whole or the item stays where it is, named with what couldn't be kept.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <memory>

#include "engine/RestoreExecutor.h"
#include "foundation/EngineError.h"
#include "support/EngineWorld.h"
#include "support/RealMounts.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

using test::writeFile;

// A home on one loop-mounted file system and the drive on another.
struct TwoVolumes {
    test::TempDir base;
    std::unique_ptr<test::LoopVolume> homeVolume, driveVolume;
    std::unique_ptr<test::EngineWorld> world;
    std::string why;

    TwoVolumes(const std::string& homeMkfs, int homeMegabytes, const std::string& driveMkfs, int driveMegabytes) {
        homeVolume = std::make_unique<test::LoopVolume>(base / "home.img", homeMegabytes, homeMkfs, "mount",
                                                        base / "home");
        driveVolume = std::make_unique<test::LoopVolume>(base / "drive.img", driveMegabytes, driveMkfs, "mount",
                                                         base / "drive");
        if (!homeVolume->mounted() || !driveVolume->mounted()) {
            why = "can't mount: " + homeVolume->error() + driveVolume->error();
            return;
        }
        world = std::make_unique<test::EngineWorld>(Journal::inMemory(Clock::system()), base / "home");
        world->root = base / "drive";
        world->locator->mounts[world->drive.id] = world->root;
    }

    OffloadExecutor::Outcome move(const std::string& path) {
        return world->executor().offload(test::candidateFor(path, Clock::system()->now().adding(60)), false, nullptr,
                                         nullptr);
    }
};

std::optional<std::string> skipReason() {
    for (const char* tool : {"mkfs.xfs", "mkfs.ext4"})
        if (auto reason = test::mountSkipReason(tool)) return reason;
    return std::nullopt;
}

void setAttribute(const std::string& path, const std::string& name, const std::string& value) {
    ASSERT_EQ(::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
}

std::optional<std::string> attribute(const std::string& path, const std::string& name) {
    std::string value(70'000, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0) return std::nullopt;
    value.resize(static_cast<size_t>(size));
    return value;
}

TEST(AttributeRoundTripTest, FromXfsToExt4EachAttributeArrivesOrTheItemStays) {
    if (auto reason = skipReason()) GTEST_SKIP() << *reason;
    TwoVolumes volumes("mkfs.xfs -q -f", 320, "mkfs.ext4 -q -F -b 4096", 64);
    if (!volumes.world) GTEST_SKIP() << volumes.why;
    auto& world = *volumes.world;
    const std::string docs = world.home + "/Documents/";

    const std::string big = writeFile(docs + "big.odt", "b");
    setAttribute(big, "user.big", std::string(65'000, 'v'));
    const std::string many = writeFile(docs + "many.txt", "m");
    for (int i = 0; i < 2000; ++i) setAttribute(many, "user.n" + std::to_string(i), "v");
    const std::string tail = ", which this drive's format can't store, so it stays on your computer.";
    struct Refused {
        std::string path;
        std::string message;
    };
    for (const auto& c : {Refused{big, "\u201cbig.odt\u201d keeps a 65.0 KB extended attribute (\u201cuser.big\u201d)" + tail},
                          Refused{many, "\u201cmany.txt\u201d keeps 2000 extended attributes (20.9 KB in all)" + tail}}) {
        SCOPED_TRACE(c.path);
        try {
            volumes.move(c.path);
            ADD_FAILURE() << "moved";
        } catch (const EngineError& error) {
            EXPECT_EQ(error.kind(), EngineError::Kind::metadataNotCopied);
            EXPECT_EQ(error.message(), c.message);
        }
        EXPECT_TRUE(FileStat::read(c.path)->isFile());
    }
    EXPECT_EQ(attribute(big, "user.big"), std::string(65'000, 'v'));

    // What ext4 holds goes, and comes back byte for byte.
    const std::string few = writeFile(docs + "few.txt", "f");
    for (int i = 0; i < 3; ++i) setAttribute(few, "user.f" + std::to_string(i), std::string(900, static_cast<char>('a' + i)));
    const auto moved = volumes.move(few);
    ASSERT_EQ(moved.record.phase, Phase::offloaded);
    EXPECT_EQ(attribute(world.drivePath(moved.record), "user.f2"), std::string(900, 'c'));
    const auto back = RestoreExecutor(world.context()).restore(moved.record.id, std::nullopt);
    EXPECT_EQ(back.phase, Phase::restored);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(attribute(few, "user.f" + std::to_string(i)), std::string(900, static_cast<char>('a' + i)));
}

TEST(AttributeRoundTripTest, AnAttributeTheHomeCantHoldKeepsTheDriveCopyToo) {
    if (auto reason = skipReason()) GTEST_SKIP() << *reason;
    TwoVolumes volumes("mkfs.ext4 -q -F -b 4096", 64, "mkfs.xfs -q -f", 320);
    if (!volumes.world) GTEST_SKIP() << volumes.why;
    auto& world = *volumes.world;
    const std::string file = writeFile(world.home + "/Documents/back.txt", "content");
    const auto moved = volumes.move(file);
    ASSERT_EQ(moved.record.phase, Phase::offloaded);
    // Saved through the link: the drive copy now carries what ext4 can't hold.
    const std::string onDrive = world.drivePath(moved.record);
    setAttribute(onDrive, "user.big", std::string(65'000, 'v'));

    const auto back = RestoreExecutor(world.context()).restore(moved.record.id, std::nullopt);
    EXPECT_EQ(back.phase, Phase::returned);
    EXPECT_EQ(back.error.value_or(""),
              "\u201cback.txt\u201d keeps a 65.0 KB extended attribute (\u201cuser.big\u201d) on the drive, which this "
              "computer's file system can't store, so its copy there was kept too.");
    EXPECT_EQ(test::readFile(file), "content");
    EXPECT_EQ(attribute(onDrive, "user.big"), std::string(65'000, 'v'));
}

}  // namespace
}  // namespace keldwick
