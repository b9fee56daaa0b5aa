// Every step on an item at home acts in the folder it first opened: a folder renamed or
// exchanged meanwhile receives nothing, and a working name never lands anywhere else.

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "engine/FaultInjecting.h"
#include "engine/HomeFolder.h"
#include "engine/OffloadEngine.h"
#include "foundation/EngineError.h"
#include "foundation/FileOps.h"
#include "foundation/FileStat.h"
#include "foundation/PathUtil.h"
#include "support/EngineWorld.h"
#include "support/FaultActions.h"

namespace keldwick {
namespace {

using test::candidateFor;
using test::contentOf;
using test::engineOver;
using test::EngineWorld;

TEST(HomeFolderTest, NamesEntriesThroughTheFolderItOpened) {
    EngineWorld world;
    const std::string item = world.makeFile("notes.txt", 100);
    const std::string documents = PathUtil::parent(item);
    const HomeFolder home(item);
    EXPECT_EQ(home.itemPath(), item);
    EXPECT_EQ(home.named(home.item()), item);
    EXPECT_EQ(home.named(home.working(TemporaryKind::trash, 7)), temporaryPath(item, TemporaryKind::trash, 7));
    EXPECT_EQ(home.named("/elsewhere/x"), "/elsewhere/x");
    EXPECT_TRUE(home.stillInPlace());

    // Renamed away and another folder put at its path: the entries are still the opened
    // folder's, and it says it is no longer in place.
    std::filesystem::rename(documents, documents + ".moved");
    std::filesystem::create_directory(documents);
    EXPECT_TRUE(FileStat::peek(home.item())) << "the item, found in the folder as opened";
    EXPECT_FALSE(home.stillInPlace());
    std::filesystem::remove(documents);
    std::filesystem::rename(documents + ".moved", documents);
    EXPECT_TRUE(home.stillInPlace());

    // A folder that isn't there is held by name: nothing is found beneath it.
    const HomeFolder missing(world.home + "/Gone/file.txt");
    EXPECT_EQ(missing.item(), world.home + "/Gone/file.txt");
    EXPECT_FALSE(FileStat::peek(missing.item()));
    EXPECT_TRUE(missing.stillInPlace());
}

// A process keeps exchanging the items' folder with another folder of the home while
// files and folders move, come back and move again: each item ends home whole or as a
// working link to its verified copy, the other folder holds only what it held, and no
// working file is left in either.
TEST(HeldHomeFolderTest, ExchangingTheItemsFolderSendsNothingElsewhere) {
    EngineWorld world;
    std::map<std::string, decltype(contentOf(""))> contents;
    OffloadPlan plan;
    for (int i = 0; i < 34; ++i) {
        const std::string path = i < 30 ? world.makeFile("file-" + std::to_string(i) + ".bin", 3'000 + i)
                                        : world.makeFolder("folder-" + std::to_string(i));
        contents[path] = contentOf(path);
        plan.items.push_back(candidateFor(path));
    }
    const std::string documents = world.home + "/Documents";
    const std::string elsewhere = world.home + "/Elsewhere";
    test::writeFile(elsewhere + "/marker.txt", "stays as it is");

    const int exchanges = test::whileExchanging(documents, elsewhere, [&] {
        engineOver(world)->run(plan, false);
        engineOver(world)->restoreAll();
        engineOver(world)->run(plan, false);
    });
    EXPECT_GT(exchanges, 0);
    world.recover();

    EXPECT_EQ(listDirectory(elsewhere), std::vector<std::string>{"marker.txt"});
    EXPECT_EQ(test::readFile(elsewhere + "/marker.txt"), "stays as it is");
    std::vector<std::string> expected;
    for (const auto& [path, content] : contents) {
        SCOPED_TRACE(path);
        expected.push_back(PathUtil::name(path));
        const auto status = FileStat::read(path);
        ASSERT_TRUE(status);
        if (status->isSymlink()) {
            EXPECT_TRUE(contentOf(readLink(path).value_or("")) == content) << "a working link to its verified copy";
        } else {
            EXPECT_TRUE(contentOf(path) == content) << "home whole";
        }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(listDirectory(documents), expected) << "no working file left";
}

// The folder's identity a record names, when it is the one now at `folder`.
std::string identityAt(const std::string& folder) {
    return std::to_string(FileStat::read(folder)->device) + ":" + std::to_string(FileStat::read(folder)->inode);
}

void exchangeFolders(const std::string& first, const std::string& second) {
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0)
        throw std::runtime_error("renameat2");
}

TEST(HomeFolderTest, AcceptsOnlyTheFolderTheRecordNames) {
    EngineWorld world;
    const std::string item = world.makeFile("notes.txt", 100);
    const std::string documents = PathUtil::parent(item);
    OffloadRecord record;
    record.originalPath = item;
    struct Case {
        const char* what;
        std::function<std::optional<std::string>()> named;  // the record's folder
        bool recorded;
    };
    const std::vector<Case> cases{
        {"a record of before names none", [] { return std::nullopt; }, true},
        {"the folder at the path", [&] { return identityAt(documents); }, true},
        {"another folder", [&] { return identityAt(world.home); }, false},
        {"a folder on no device", [] { return std::string("0:0"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        record.homeFolder = c.named();
        const HomeFolder home(record);
        EXPECT_EQ(home.identity(), identityAt(documents));
        EXPECT_EQ(home.isRecorded(), c.recorded);
        if (c.recorded) {
            EXPECT_NO_THROW(home.requireRecorded("Travel"));
        } else {
            EXPECT_THROW(home.requireRecorded("Travel"), PlaceNotProven);
            EXPECT_NE(home.notRecordedText("Travel").find(documents), std::string::npos) << home.notRecordedText("Travel");
        }
    }
    // A folder that isn't there holds nothing to act on: nothing else is judged through it.
    record.originalPath = world.home + "/Gone/notes.txt";
    record.homeFolder = identityAt(documents);
    EXPECT_TRUE(HomeFolder(record).isRecorded());
    EXPECT_FALSE(HomeFolder(record).identity());

    // A flush held back reaches the folder by name again, and only the same one.
    EXPECT_NO_THROW(HomeFolder::flushFolder(documents, identityAt(documents)));
    EXPECT_NO_THROW(HomeFolder::flushFolder(documents, std::nullopt));
    EXPECT_THROW(HomeFolder::flushFolder(documents, identityAt(world.home)), EngineError);
}

// Another folder put at the moved item's folder's path holds a file of the item's name:
// the link still stands in the folder it was made in, so nothing may be judged, brought
// back or deleted through the other one, and once the item's folder is back all works.
TEST(HeldHomeFolderTest, AnotherFolderAtThePathChangesNothing) {
    struct Case {
        const char* what;
        Phase phase;  // the record's phase when the other folder stands at the path
        std::function<void(EngineWorld&, const OffloadRecord&)> act;
    };
    const std::vector<Case> cases{
        {"checking links", Phase::offloaded, [](EngineWorld& world, const OffloadRecord&) { world.recover(); }},
        {"bringing it back", Phase::offloaded,
         [](EngineWorld& world, const OffloadRecord& record) {
             EXPECT_THROW(engineOver(world)->restore(record.id), EngineError);
         }},
        {"bringing everything back", Phase::offloaded,
         [](EngineWorld& world, const OffloadRecord&) {
             EXPECT_EQ(engineOver(world)->restoreAll().failures.size(), 1u);
         }},
        {"deleting the copy of a link thought missing", Phase::linkMissing,
         [](EngineWorld& world, const OffloadRecord& record) {
             EXPECT_THROW(engineOver(world)->discardDriveCopy(record.id), EngineError);
         }},
        {"bringing back a copy", Phase::linkMissing,
         [](EngineWorld& world, const OffloadRecord& record) {
             EXPECT_THROW(engineOver(world)->restoreAsCopy(record.id), EngineError);
         }},
        {"repairing a swap cut short", Phase::offloadSwapping, [](EngineWorld& world, const OffloadRecord&) {
             EXPECT_EQ(world.recover().at(0).action, RecoveryAction::deferred);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EngineWorld world;
        const std::string folder = world.home + "/Documents/race";
        const std::string item = test::writeFile(folder + "/f.bin", "the item");
        const std::string other = test::writeFile(world.home + "/Documents/race.x/f.bin", "another file");
        const OffloadRecord record = engineOver(world)->offload(candidateFor(item), false).record;
        EXPECT_EQ(record.homeFolder, identityAt(folder));
        if (c.phase != Phase::offloaded) world.journal->setPhase(record.id, c.phase);

        exchangeFolders(folder, PathUtil::parent(other));
        c.act(world, world.reload(record));
        EXPECT_EQ(world.reload(record).phase, c.phase) << "the record as it was";
        EXPECT_EQ(test::readFile(item), "another file");
        EXPECT_EQ(readLink(other), world.drivePath(record)) << "the link where it was made";
        EXPECT_EQ(test::readFile(world.drivePath(record)), "the item");
        EXPECT_EQ(listDirectory(folder), std::vector<std::string>{"f.bin"});
        EXPECT_EQ(listDirectory(PathUtil::parent(other)), std::vector<std::string>{"f.bin"});

        // The item's folder back at its path: it settles, and comes home.
        exchangeFolders(folder, PathUtil::parent(other));
        if (c.phase == Phase::linkMissing) world.journal->setPhase(record.id, Phase::offloaded);
        world.recover();
        EXPECT_EQ(world.reload(record).phase, Phase::offloaded);
        engineOver(world)->restore(record.id);
        EXPECT_EQ(world.reload(record).phase, Phase::restored);
        EXPECT_EQ(test::readFile(item), "the item");
        EXPECT_EQ(test::readFile(other), "another file");
    }
}

// A folder deleted with the link in it is made anew by bringing the item back, and the
// record names the new folder, where a restore cut short is then repaired.
TEST(HeldHomeFolderTest, AFolderGoneWithItsLinkIsMadeAgainAndNamedInTheRecord) {
    EngineWorld world;
    const std::string folder = world.home + "/Documents/gone";
    const std::string item = test::writeFile(folder + "/f.bin", "the item");
    const OffloadRecord record = engineOver(world)->offload(candidateFor(item), false).record;
    std::filesystem::remove_all(folder);
    world.recover();
    ASSERT_EQ(world.reload(record).phase, Phase::linkMissing);

    world.faults->inner = std::make_shared<CrashAt>(FaultPoint::restoreVerified);
    EXPECT_THROW(engineOver(world)->restore(record.id), SimulatedCrash);
    world.faults->inner = std::make_shared<NoFaults>();
    EXPECT_EQ(world.reload(record).homeFolder, identityAt(folder));
    world.recover();
    EXPECT_EQ(world.reload(record).phase, Phase::linkMissing) << "the cut-short restore undone in the new folder";
    EXPECT_EQ(listDirectory(folder), std::vector<std::string>{}) << "no working copy left";
    engineOver(world)->restore(record.id);
    EXPECT_EQ(world.reload(record).phase, Phase::restored);
    EXPECT_EQ(test::readFile(item), "the item");
}

// While a process of the user's keeps exchanging the items' folder with a sibling that
// holds files of the same names, 40 files move (some cut short as by a crash), come back,
// are recovered, and the copy of every record left unlinked is deleted. No file of either
// folder is changed or lost (a link leads to its own bytes), no record ends while a link
// to its copy stands, and with each folder at the path in turn, everything comes home.
TEST(HeldHomeFolderTest, ASiblingOfTheSameNamesExchangedWithTheItemsFolderLosesNothing) {
    EngineWorld world;
    const std::string race = world.home + "/Documents/race";
    const std::string sibling = world.home + "/Documents/race.x";
    std::map<std::string, std::string> contents;  // by path, each folder at its first name
    OffloadPlan plan;
    for (int k = 0; k < 40; ++k) {
        const std::string name = "/f-" + std::to_string(k) + ".bin";
        contents[race + name] = "race " + std::to_string(k) + std::string(3'000 + k, 'r');
        contents[sibling + name] = "sibling " + std::to_string(k) + std::string(3'000 + k, 's');
        test::writeFile(race + name, contents[race + name]);
        test::writeFile(sibling + name, contents[sibling + name]);
        plan.items.push_back(candidateFor(race + name));
    }
    // Some moves stop as a killed process would, around the swap.
    auto crashes = std::make_shared<test::FaultActions>();
    std::atomic<int> reached{0};
    for (FaultPoint point : {FaultPoint::offloadVerified, FaultPoint::offloadLinkStaged, FaultPoint::offloadSwapped})
        crashes->at(point, [&reached, point](const FaultContext&) {
            if (++reached % 11 == 0) throw SimulatedCrash(point);
        });

    auto everyFileKept = [&] {
        for (const auto& [path, content] : contents) {
            SCOPED_TRACE(path);
            const auto status = FileStat::read(path);
            ASSERT_TRUE(status);
            const std::string target = status->isSymlink() ? readLink(path).value_or("") : path;
            EXPECT_TRUE(FileStat::peek(target) && test::readFile(target) == content);
        }
    };
    // Every link to a drive copy belongs to a record still waiting on it.
    auto noRecordEndedUnderItsLink = [&] {
        std::set<std::string> waiting;
        for (const auto& record : world.journal->allRecords())
            if (record.phase != Phase::returned && record.phase != Phase::superseded &&
                record.phase != Phase::restored && record.phase != Phase::abandoned)
                waiting.insert(world.drivePath(record));
        for (const auto& [path, content] : contents) {
            const auto target = readLink(path);
            if (target) {
                EXPECT_TRUE(waiting.contains(*target)) << path << " links to a finished record's copy";
            }
        }
    };

    const int exchanges = test::whileExchanging(race, sibling, [&] {
        world.faults->inner = crashes;
        for (const auto& item : plan.items) {
            try {
                engineOver(world)->run(OffloadPlan{{item}, 0}, false);
            } catch (const SimulatedCrash&) {
            }
        }
        world.faults->inner = std::make_shared<NoFaults>();
        world.recover();
        engineOver(world)->restoreAll();
        world.recover();
        for (const auto& record : world.journal->records({Phase::returned, Phase::linkMissing})) {
            try {
                engineOver(world)->discardDriveCopy(record.id);
            } catch (const std::exception&) {
                // Refused: the copy stays.
            }
        }
    });
    EXPECT_GT(exchanges, 0);
    everyFileKept();
    noRecordEndedUnderItsLink();
    for (const auto& [path, content] : contents) {
        if (path.starts_with(sibling + "/")) {
            EXPECT_FALSE(FileStat::read(path)->isSymlink()) << "moved: " << path;
        }
    }

    // Each folder at the path in turn: every record finds its own.
    for (int turn = 0; turn < 2; ++turn) {
        world.recover();
        engineOver(world)->restoreAll();
        world.recover();
        exchangeFolders(race, sibling);
    }
    everyFileKept();
    noRecordEndedUnderItsLink();
    for (const auto& [path, content] : contents) EXPECT_FALSE(FileStat::read(path)->isSymlink()) << path;
    for (const auto& folder : {race, sibling}) EXPECT_EQ(listDirectory(folder).size(), 40u) << "no working name left";
}

}  // namespace
}  // namespace keldwick
