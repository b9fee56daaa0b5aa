// Extended attributes between real Linux file systems that hold different amounts of
// them (XFS: values up to 64 KiB and thousands of names; ext4: what fits in one block):
// what the drive can't hold waits in the journal and comes back with the rest.

#include <gtest/gtest.h>
#include <sys/xattr.h>

#include <map>
#include <memory>
#include <set>
#include <vector>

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
    // Members are destroyed in reverse order, so the world goes first, then both volumes are
    // unmounted, and only then is the temporary folder removed.
    test::TempDir base;
    std::unique_ptr<test::LoopVolume> homeVolume, driveVolume;
    std::unique_ptr<test::EngineWorld> world;
    // Set only when a mount fails; tests skip with it whenever `world` is left null.
    std::string why;

    // Both volume images and their mount points live under `base`; on a failed mount the
    // constructor returns before building the world.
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
        // Drive paths are resolved through the locator's mount map, so the drive's id must point
        // at the drive mount before any move.
        world->root = base / "drive";
        world->locator->mounts[world->drive.id] = world->root;
    }

    OffloadExecutor::Outcome move(const std::string& path) {
        return world->executor().offload(test::candidateFor(path, Clock::system()->now().adding(60)), false, nullptr,
                                         nullptr);
    }
};

// Returns the first tool's reason, so the test is skipped when either file system can't be made
// and mounted.
std::optional<std::string> skipReason() {
    for (const char* tool : {"mkfs.xfs", "mkfs.ext4"})
        if (auto reason = test::mountSkipReason(tool)) return reason;
    return std::nullopt;
}

void setAttribute(const std::string& path, const std::string& name, const std::string& value) {
    ASSERT_EQ(::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0), 0) << name;
}

// The 70,000-byte buffer is larger than the 65,000-byte values used here; a missing attribute or
// one too large for the buffer makes getxattr fail and yields nullopt.
std::optional<std::string> attribute(const std::string& path, const std::string& name) {
    std::string value(70'000, '\0');
    const ssize_t size = ::getxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (size < 0) return std::nullopt;
    // Shrinks the buffer to the value's real length, so comparisons see no trailing zero bytes.
    value.resize(static_cast<size_t>(size));
    return value;
}

TEST(AttributeRoundTripTest, FromXfsToExt4WhatTheDriveCantHoldWaitsInTheJournal) {
    if (auto reason = skipReason()) GTEST_SKIP() << *reason;
    // The home is XFS and the drive is ext4 with 4096-byte blocks, so the drive holds far fewer
    // attribute bytes than the home.
    TwoVolumes volumes("mkfs.xfs -q -f", 320, "mkfs.ext4 -q -F -b 4096", 64);
    if (!volumes.world) GTEST_SKIP() << volumes.why;
    auto& world = *volumes.world;
    const std::string docs = world.home + "/Documents/";
    using Attributes = std::map<std::string, std::string>;
    // Gives names prefix0 to prefix(count-1), each with the same value.
    auto numbered = [](const std::string& prefix, int count, const std::string& value) {
        Attributes all;
        for (int i = 0; i < count; ++i) all[prefix + std::to_string(i)] = value;
        return all;
    };
    struct Case {
        std::string name;
        Attributes attributes;
        std::set<std::string> onDrive;  // the ones ext4 holds; the rest wait in the journal
    };
    // A 65,000-byte value can't fit in one ext4 block, while the short tag can; 2000 names are not
    // all required on the drive; three 900-byte values (2,700 bytes) fit in one block, so all
    // three must be on the drive.
    const std::vector<Case> cases = {
        {"big.odt", {{"user.big", std::string(65'000, 'v')}, {"user.xdg.tags", "red"}}, {"user.xdg.tags"}},
        {"many.txt", numbered("user.n", 2000, "v"), {}},
        {"few.txt", numbered("user.f", 3, std::string(900, 'f')), {"user.f0", "user.f1", "user.f2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = writeFile(docs + c.name, "content of " + c.name);
        for (const auto& [name, value] : c.attributes) setAttribute(file, name, value);
        const auto moved = volumes.move(file);
        ASSERT_EQ(moved.record.phase, Phase::offloaded);
        const auto kept = world.journal->recordedMetadata(moved.record.id)->keptAttributes;
        // Only the entry under the empty key is read; a record with no such entry counts as
        // keeping nothing in the journal.
        const Attributes inJournal = kept.count("") ? kept.at("") : Attributes{};
        // Each in one place: the drive where ext4 has room, else the journal.
        for (const auto& [name, value] : c.attributes) {
            const bool onDrive = attribute(world.drivePath(moved.record), name) == value;
            // The two sides must differ, so each attribute is either on the drive or in the
            // journal, never both and never neither.
            EXPECT_NE(onDrive, inJournal.count(name) && inJournal.at(name) == value) << name;
            EXPECT_TRUE(onDrive || !c.onDrive.count(name)) << name;
        }
        // Restoring onto XFS must bring back every attribute, whether it came from the drive or
        // from the journal.
        const auto back = RestoreExecutor(world.context()).restore(moved.record.id, std::nullopt);
        EXPECT_EQ(back.phase, Phase::restored) << back.error.value_or("");
        for (const auto& [name, value] : c.attributes) EXPECT_EQ(attribute(file, name), value) << name;
    }
}

TEST(AttributeRoundTripTest, AnAttributeTheHomeCantHoldKeepsTheDriveCopyToo) {
    if (auto reason = skipReason()) GTEST_SKIP() << *reason;
    // Reversed: an ext4 home and an XFS drive, so the drive can hold what the home can't.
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
    // The file comes home but ends as returned, not restored, because the drive copy must keep the
    // attribute the home can't store.
    EXPECT_EQ(back.phase, Phase::returned);
    // 65,000 bytes shows as 65.0 KB, so the message counts 1000 bytes to a kilobyte.
    EXPECT_EQ(back.error.value_or(""),
              "\u201cback.txt\u201d keeps a 65.0 KB extended attribute (\u201cuser.big\u201d) on the drive, which this "
              "computer's file system can't store, so its copy there was kept too.");
    EXPECT_EQ(test::readFile(file), "content");
    EXPECT_EQ(attribute(onDrive, "user.big"), std::string(65'000, 'v'));
}

}  // namespace
}  // namespace keldwick
