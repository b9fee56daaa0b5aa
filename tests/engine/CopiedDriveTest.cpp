// A copy of the drive (a backup stick made from it) plugged in beside the real one: which
// of the two holds the user's latest files can't be told, so neither is written to nor
// read as current until one is unplugged, whichever comes first in the mount table.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "drives/DriveMarker.h"
#include "drives/VolumeDriveLocator.h"
#include "foundation/EngineError.h"
#include "support/EngineWorld.h"

namespace keldwick {
namespace {

using test::candidateFor;
using test::contentOf;
using test::EngineWorld;

// Volumes as plain folders with real markers, in the order a test sets; each its own mount.
class Volumes final : public VolumeSource {
public:
    std::vector<std::string> mounted;

    std::vector<VolumeCandidate> candidates() const override {
        std::vector<VolumeCandidate> all;
        for (const auto& path : mounted) all.push_back({path, std::nullopt});
        return all;
    }
    std::optional<MountIdentity> identity(const std::string& path) const override {
        const auto found = std::find(mounted.begin(), mounted.end(), path);
        if (found == mounted.end()) return std::nullopt;
        const auto id = static_cast<uint64_t>(found - mounted.begin()) + (path.ends_with(" 1") ? 100 : 1);
        return MountIdentity{id, true, id, 0};
    }
    DriveTrust::Examined marker(const std::string& root, const std::string& wantedID) const override {
        return DriveTrust::examine(root, DriveTrust::User::current(), wantedID, platform::MountModes{});
    }
    uint64_t mountsVersion() const override {
        std::string all;
        for (const auto& path : mounted) all += path + '\n';
        return std::hash<std::string>{}(all);
    }
};

class CopiedDriveTest : public ::testing::TestWithParam<bool> {
protected:
    EngineWorld world;
    std::shared_ptr<Volumes> volumes = std::make_shared<Volumes>();
    std::shared_ptr<VolumeDriveLocator> locator = std::make_shared<VolumeDriveLocator>(volumes);
    std::string copy = world.tmp / "drive 1";

    void SetUp() override {
        world.drive = DriveMarker::adopt(world.root, "Vault", *Clock::system());
        volumes->mounted = {world.root};
    }

    std::unique_ptr<OffloadEngine> engine() {
        auto made = std::make_unique<OffloadEngine>(world.journal, world.drive, locator, world.openFileChecker,
                                                    world.rules, world.faults, world.icons, world.configuration);
        made->inhibitor = [](const std::string&) { return -1; };
        return made;
    }

    size_t warningsSaying(const std::string& said) const {
        size_t count = 0;
        for (const auto& text : world.eventTexts())
            if (text == said) ++count;
        return count;
    }
    static std::string bothNamed(const std::string& first = "drive", const std::string& second = "drive 1") {
        return "Two drives carry the same Keldwick id: \u201c" + first + "\u201d and \u201c" + second +
               "\u201d. Unplug the one that is a copy of the other: until then Keldwick uses neither, and the files "
               "on them wait.";
    }
};

TEST_P(CopiedDriveTest, NeitherIsUsedUntilTheCopyIsUnplugged) {
    const bool copyFirst = GetParam();
    const std::string thesis = world.makeFile("thesis.odt", 8'000);
    ASSERT_EQ(engine()->offload(candidateFor(thesis), false).kind, OffloadEngine::OffloadOutcome::Kind::moved);
    const auto id = world.journal->allRecords().front().id;
    const std::string onDrive = world.drivePathFor(thesis);

    // The stick is made from the drive; then version 2 is saved through the link.
    std::filesystem::copy(world.root, copy, std::filesystem::copy_options::recursive);
    std::ofstream(thesis, std::ios::trunc) << "version 2";
    ASSERT_EQ(test::readFile(onDrive), "version 2");
    volumes->mounted = copyFirst ? std::vector{copy, world.root} : std::vector{world.root, copy};
    const auto realBefore = contentOf(world.root), copyBefore = contentOf(copy);
    const std::string named = copyFirst ? bothNamed("drive 1", "drive") : bothNamed();
    const std::string other = world.makeFile("other.txt");

    struct Step {
        const char* name;
        std::function<std::optional<std::string>()> run;  // what the user is told
        std::string logged = "";                          // the summary line, naming what waits
    };
    const Step steps[] = {
        {"recovery", [&]() -> std::optional<std::string> {
             engine()->recover();
             return std::nullopt;
         }},
        {"bring everything back", [&] { return engine()->restoreAll().stoppedBecause; },
         "Restored 0 of 1 items (0 bytes). \u201cthesis.odt\u201d waits on the drive, because two drives carry its "
         "Keldwick id."},
        {"bring one back", [&]() -> std::optional<std::string> {
             try {
                 engine()->restore(id);
             } catch (const EngineError& error) {
                 return error.message();
             }
             return "brought back";
         }},
        {"move", [&] {
             OffloadPlan plan;
             plan.items = {candidateFor(other)};
             return engine()->run(plan, false).stoppedBecause;
         },
         "Moved 0 of 1 items (0 bytes). Stopped before \u201cother.txt\u201d: " + named},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        const size_t warnedBefore = warningsSaying(named);
        const auto told = step.run();
        if (told) {
            EXPECT_EQ(*told, named);
        }
        if (!step.logged.empty()) {
            EXPECT_TRUE(world.logged(step.logged)) << step.logged;
        }
        if (std::string(step.name) != "move" && std::string(step.name) != "bring one back") {
            EXPECT_EQ(warningsSaying(named), warnedBefore + 1) << "one warning naming both";
        }
        EXPECT_EQ(contentOf(world.root), realBefore) << "nothing written to the drive";
        EXPECT_EQ(contentOf(copy), copyBefore) << "nothing written to the copy";
        EXPECT_EQ(world.phaseOf(id), Phase::offloaded);
        EXPECT_EQ(readLink(thesis), onDrive) << "the link still leads to the drive it was made for";
        EXPECT_TRUE(FileStat::read(other)->isFile());
    }

    // The copy unplugged, the real drive alone works, and version 2 comes home.
    volumes->mounted = {world.root};
    const RunSummary summary = engine()->restoreAll();
    EXPECT_EQ(summary.completed, std::vector<std::string>{thesis});
    EXPECT_EQ(test::readFile(thesis), "version 2");
    EXPECT_EQ(world.phaseOf(id), Phase::restored);
    EXPECT_EQ(contentOf(copy), copyBefore) << "the copy was never touched";
}

// Recovery re-points a link only to the volume it took for the drive: never to a copy
// that is mounted alone where the drive is refused.
TEST_P(CopiedDriveTest, ALinkIsNeverPointedAtAVolumeNotTakenForTheDrive) {
    const std::string thesis = world.makeFile("thesis.odt", 8'000);
    ASSERT_EQ(engine()->offload(candidateFor(thesis), false).kind, OffloadEngine::OffloadOutcome::Kind::moved);
    const std::string onDrive = world.drivePathFor(thesis);
    std::filesystem::copy(world.root, copy, std::filesystem::copy_options::recursive);
    // The copy alone, but its top folder open to others, who could swap its Keldwick
    // folder: refused, though it carries the id.
    ASSERT_EQ(::chmod(copy.c_str(), GetParam() ? 0777 : 0773), 0);
    volumes->mounted = {copy};
    engine()->recover();
    EXPECT_EQ(readLink(thesis), onDrive);
    // Taken for the drive, it is where the link leads from now on.
    ASSERT_EQ(::chmod(copy.c_str(), 0755), 0);
    engine()->recover();
    EXPECT_EQ(readLink(thesis), copy + onDrive.substr(world.root.size()));
}

INSTANTIATE_TEST_SUITE_P(MountOrder, CopiedDriveTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "CopyFirst" : "DriveFirst"; });

}  // namespace
}  // namespace keldwick
