// A record's place at home is proven by what stands in it, not by device numbers and
// inodes, which a remount, another loop device or a restored backup change: items come
// back after each of these, a record whose link is really gone is refused once a run with
// the truth, and only the item chosen ever moves.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/HomeFolder.h"
#include "engine/OffloadEngine.h"
#include "foundation/FileOps.h"
#include "foundation/FileStat.h"
#include "foundation/PathUtil.h"
#include "scanning/OffloadPlanner.h"
#include "support/EngineWorld.h"
#include "support/PowerCutSimulator.h"
#include "support/RealMounts.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

using test::candidateFor;
using test::engineOver;
using test::EngineWorld;
using test::readFile;
using test::writeFile;

std::string identityAt(const std::string& folder) {
    const auto status = FileStat::read(folder);
    return std::to_string(status->device) + ":" + std::to_string(status->inode);
}

// Copies `from` to `to` as `cp -a` does: times kept, links as links.
void copyKeepingTimes(const std::string& from, const std::string& to) {
    ASSERT_TRUE(test::run("cp -a '" + from + "' '" + to + "'")) << from;
}

size_t countOf(const std::vector<std::string>& texts, const std::string& part) {
    size_t count = 0;
    for (const auto& text : texts) count += text.find(part) != std::string::npos;
    return count;
}

// The folder at a moved item's path has other numbers than the record names: it is the
// record's only where something of the record stands in it.
TEST(PlaceProofTest, AFolderWithOtherNumbersIsTheRecordsWhereItsProofStands) {
    struct Case {
        const char* what;
        bool folder;
        std::function<void(EngineWorld&, const OffloadRecord&)> leave;  // what stands at home then
        bool proven;
    };
    auto dropLink = [](EngineWorld&, const OffloadRecord& record) { removeFile(record.originalPath); };
    const std::vector<Case> cases{
        {"its link", false, [](EngineWorld&, const OffloadRecord&) {}, true},
        {"its link, of a folder", true, [](EngineWorld&, const OffloadRecord&) {}, true},
        {"nothing: the link is gone", false, dropLink, false},
        {"another file of the same name", false,
         [&](EngineWorld& world, const OffloadRecord& record) {
             dropLink(world, record);
             writeFile(record.originalPath, "another file");
         },
         false},
        {"the original, as a move cut short leaves it", false,
         [&](EngineWorld& world, const OffloadRecord& record) {
             dropLink(world, record);
             copyKeepingTimes(world.drivePath(record), record.originalPath);
         },
         true},
        {"the copy brought back at its working name", false,
         [&](EngineWorld& world, const OffloadRecord& record) {
             dropLink(world, record);
             copyKeepingTimes(world.drivePath(record), temporaryPath(record.originalPath, TemporaryKind::restore, record.id));
         },
         true},
        {"the folder with its tree", true,
         [&](EngineWorld& world, const OffloadRecord& record) {
             dropLink(world, record);
             copyKeepingTimes(world.drivePath(record), record.originalPath);
         },
         true},
        {"the folder with a file more", true,
         [&](EngineWorld& world, const OffloadRecord& record) {
             dropLink(world, record);
             copyKeepingTimes(world.drivePath(record), record.originalPath);
             writeFile(record.originalPath + "/added.txt", "new");
             test::run("touch -r '" + world.drivePath(record) + "' '" + record.originalPath + "'");  // its time kept
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineWorld world;
        const std::string item = c.folder ? world.makeFolder("Album", false) : world.makeFile("notes.txt", 3'000);
        const OffloadRecord moved = engineOver(world)->offload(candidateFor(item), false).record;
        ASSERT_TRUE(moved.itemStamp);
        c.leave(world, moved);
        world.journal->setHomeFolder(moved.id, "1:1");  // the numbers changed since
        const OffloadRecord record = world.reload(moved);

        const HomeFolder home(record, world.journal.get());
        EXPECT_EQ(home.isRecorded(), c.proven);
        EXPECT_EQ(world.reload(record).homeFolder, c.proven ? identityAt(world.home + "/Documents") : "1:1")
            << "named in the record once proven";
        if (!c.proven) {
            EXPECT_THROW(home.requireRecorded("Travel"), PlaceNotProven);
            EXPECT_EQ(home.notRecordedText("Travel"), "\u201C" + PathUtil::name(item) + "\u201D isn't at \u201C" +
                                                          world.home + "/Documents\u201D any more: its link is gone. "
                                                          "Its copy stays safe on Travel.");
        }
    }
}

// Only the item chosen moves: the items' folder exchanged with a sibling holding the same
// names between planning and the run moves nothing of the sibling, and once back, all.
TEST(PlaceProofTest, AnExchangeBetweenPlanningAndTheFirstLookMovesNothingElse) {
    for (const bool folders : {false, true}) {
        SCOPED_TRACE(folders ? "folders" : "files");
        EngineWorld world;
        const std::string race = world.home + "/Documents/race1";
        const std::string sibling = world.home + "/Documents/race2";
        std::vector<Candidate> found;
        for (int k = 0; k < 4; ++k) {
            const std::string name = "/item-" + std::to_string(k) + (folders ? "" : ".bin");
            for (const auto& [folder, fill] : {std::pair{race, 'r'}, std::pair{sibling, 's'}})
                writeFile(folder + name + (folders ? "/inside.bin" : ""), std::string(2'000, fill));
            // As a scan finds it: no identity yet.
            Candidate candidate = candidateFor(race + name);
            candidate.identity.reset();
            found.push_back(candidate);
        }
        const OffloadPlan plan = OffloadPlanner().plan(found, int64_t(1) << 40, int64_t(1) << 40);
        ASSERT_EQ(plan.items.size(), 4u);

        ASSERT_EQ(::renameat2(AT_FDCWD, race.c_str(), AT_FDCWD, sibling.c_str(), RENAME_EXCHANGE), 0);
        const RunSummary refused = engineOver(world)->run(plan, false);
        EXPECT_TRUE(refused.completed.empty());
        ASSERT_EQ(refused.failures.size(), 4u);
        EXPECT_NE(refused.failures[0].message.find("changed since it was chosen"), std::string::npos)
            << refused.failures[0].message;
        for (const auto& folder : {race, sibling})
            for (const auto& name : listDirectory(folder))
                EXPECT_FALSE(FileStat::read(folder + "/" + name)->isSymlink()) << folder << "/" << name;
        EXPECT_TRUE(world.journal->allRecords().empty());

        ASSERT_EQ(::renameat2(AT_FDCWD, race.c_str(), AT_FDCWD, sibling.c_str(), RENAME_EXCHANGE), 0);
        EXPECT_EQ(engineOver(world)->run(plan, false).completed.size(), 4u);
        for (const auto& name : listDirectory(sibling))
            EXPECT_FALSE(FileStat::read(sibling + "/" + name)->isSymlink()) << name;
    }
}

// --- Real volumes: what changes the numbers in ordinary life.

// A home on a loop-mounted image, with the drive in a folder beside it on the same
// volume (the power-cut simulator keeps what it undoes on that volume).
struct HomeOnImage {
    test::TempDir base;
    std::string mountCommand;
    std::unique_ptr<test::LoopVolume> volume;
    std::unique_ptr<EngineWorld> world;
    std::string why;

    HomeOnImage(const std::string& mkfs, int megabytes) : mountCommand("mount") {
        volume = std::make_unique<test::LoopVolume>(base / "home.img", megabytes, mkfs, mountCommand, base / "home");
        if (!volume->mounted()) {
            why = "can't mount: " + volume->error();
            return;
        }
        world = std::make_unique<EngineWorld>(Journal::inMemory(Clock::system()), base / "home");
    }
    ~HomeOnImage() {
        world.reset();
        volume.reset();
    }
    std::string documents() const { return world->home + "/Documents"; }
};

// Six items of Documents (four files, two folders) and their contents, planned to move.
using Contents = std::map<std::string, std::optional<std::map<std::string, std::string>>>;
OffloadPlan sixItems(EngineWorld& world, Contents& contents) {
    OffloadPlan plan;
    for (int k = 0; k < 6; ++k) {
        const std::string path = k < 4 ? world.makeFile("file-" + std::to_string(k) + ".bin", 4'000 + k)
                                       : world.makeFolder("folder-" + std::to_string(k), false);
        contents[path] = test::contentOf(path);
        plan.items.push_back(candidateFor(path));
    }
    return plan;
}

void expectAllBack(const Contents& contents) {
    for (const auto& [path, content] : contents) {
        EXPECT_FALSE(FileStat::peek(path) && FileStat::peek(path)->isSymlink()) << path;
        EXPECT_TRUE(test::contentOf(path) == content) << path;
    }
}

// The changes, each made with nothing of Keldwick's open on the volume.
struct Change {
    const char* what;
    const char* mkfs;
    int megabytes;
    // Makes the change; false when this machine can't (the test then skips).
    std::function<bool(HomeOnImage&)> make;
};

const std::vector<Change>& changes() {
    static const std::vector<Change> all{
        {"the image attached again on another loop device", "mkfs.ext4 -q -F", 64,
         [](HomeOnImage& home) { return home.volume->mountAgain(home.mountCommand, true); }},
        {"a btrfs home mounted again after another mount", "mkfs.btrfs -q -f", 128,
         [](HomeOnImage& home) {
             home.volume->unmount();
             // Takes the anonymous device number the home's subvolume just let go.
             test::TmpfsMount other(home.base / "other");
             return other.mounted() && home.volume->mountAgain(home.mountCommand, false);
         }},
        {"Documents put back from a copy made with cp -a", "mkfs.ext4 -q -F", 64,
         [](HomeOnImage& home) {
             const std::string documents = home.documents();
             return test::run("cp -a '" + documents + "' '" + documents + ".new'") &&
                    test::run("rm -rf '" + documents + "'") &&
                    test::run("mv '" + documents + ".new' '" + documents + "'");
         }},
    };
    return all;
}

std::optional<std::string> skipReason(const Change& change) {
    return test::mountSkipReason(std::string(change.mkfs).substr(0, std::string(change.mkfs).find(' ')));
}

// Six items moved, one of them then losing its link for real; the numbers change. Every
// item with its link comes back with its bytes and its record names the folder now there,
// without a word; the one whose link is gone stays on the drive, told once in each run.
TEST(PlaceProofTest, ItemsComeBackAfterTheirFolderGetsNewNumbers) {
    for (const auto& change : changes()) {
        SCOPED_TRACE(change.what);
        if (auto reason = skipReason(change)) GTEST_SKIP() << *reason;
        HomeOnImage home(change.mkfs, change.megabytes);
        if (!home.world) GTEST_SKIP() << home.why;
        EngineWorld& world = *home.world;

        Contents contents;
        OffloadPlan plan = sixItems(world, contents);
        const std::string gone = world.makeFile("gone.bin", 3'000);
        plan.items.push_back(candidateFor(gone));
        ASSERT_EQ(engineOver(world)->run(plan, false).completed.size(), 7u);
        removeFile(gone);
        const std::string before = identityAt(home.documents());

        if (!change.make(home)) GTEST_SKIP() << "couldn't make the change here";
        if (identityAt(home.documents()) == before) GTEST_SKIP() << "the numbers stayed the same here";

        const std::string truth = "\u201Cgone.bin\u201D isn't at \u201C" + home.documents() +
                                  "\u201D any more: its link is gone. Its copy stays safe on Travel.";
        engineOver(world)->recover();
        EXPECT_EQ(countOf(world.eventTexts(), truth), 1u) << "recovery tells it once";
        const RunSummary back = engineOver(world)->restoreAll();
        EXPECT_EQ(back.completed.size(), 6u);
        ASSERT_EQ(back.failures.size(), 1u);
        EXPECT_EQ(back.failures[0].message, truth);
        EXPECT_EQ(countOf(world.eventTexts(), truth), 2u) << "and bringing everything back once";
        EXPECT_EQ(countOf(world.eventTexts(), "no longer at"), 0u);
        expectAllBack(contents);
        for (const auto& record : world.journal->allRecords()) {
            if (record.originalPath != gone) {
                EXPECT_EQ(record.homeFolder, identityAt(home.documents()));
            }
        }
        EXPECT_TRUE(FileStat::read(world.drivePath(world.journal->activeRecords(gone).at(0))))
            << "its copy stays on the drive";
    }
}

// The power goes in the middle of a run, and the home comes back on another loop device:
// every item comes back with its bytes.
TEST(PlaceProofTest, AfterAPowerCutAndANewDeviceNumberEveryItemComesBack) {
    const Change& reattached = changes().at(0);
    if (auto reason = skipReason(reattached)) GTEST_SKIP() << *reason;
    for (const int cutAt : {4, 11, 23}) {
        SCOPED_TRACE("cut at event " + std::to_string(cutAt));
        HomeOnImage home(reattached.mkfs, reattached.megabytes);
        if (!home.world) GTEST_SKIP() << home.why;
        EngineWorld& world = *home.world;
        Contents contents;
        const OffloadPlan plan = sixItems(world, contents);
        platform::flushFolder(home.documents());
        {
            test::PowerCutSimulator simulator({world.home, world.root}, world.tmp / "kept by the simulator");
            platform::ScopedFileSystemCalls installed(simulator);
            simulator.cutAt(cutAt);
            try {
                engineOver(world)->run(plan, false);
            } catch (const test::PowerCut&) {
            }
            EXPECT_TRUE(simulator.isOff()) << "the run ended before the cut";
            simulator.cutPower();
        }
        ASSERT_TRUE(reattached.make(home));

        engineOver(world)->recover();
        engineOver(world)->restoreAll();
        expectAllBack(contents);
        EXPECT_EQ(countOf(world.eventTexts(), "any more"), 0u);
    }
}

}  // namespace
}  // namespace keldwick
