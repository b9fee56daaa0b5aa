/*
 * Tests how RestoreExecutor brings an offloaded item back from its drive copy, either into its own
 * place or as a copy under a suffixed name beside whatever stands there now. Each test gets an
 * EngineWorld with a journal, a drive, fault hooks and fakes for open files, icons and free space.
 * It offloads an item by hand, calls restore, then checks the journal phase, both sides' files,
 * the log and the fault points reached. Refusals must leave phase, link and working names as they
 * were. Failures after copying began must be undone, and a simulated crash mid-copy must be
 * finished by RecoveryManager. Fault hooks are installed through world.faults->inner, so actions()
 * must be called before restore.
 */
#include "engine/RestoreExecutor.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cmath>
#include <fstream>

#include "engine/RecoveryManager.h"
#include "foundation/EngineError.h"
#include "foundation/ItemChecks.h"
#include "foundation/Utf8.h"
#include "platform/POSIXFailure.h"
#include "platform/Rename.h"
#include "foundation/Formatting.h"
#include "platform/Extents.h"
#include "support/EngineWorld.h"
#include "support/AsUser.h"
#include "support/FaultActions.h"

namespace keldwick {
namespace {

using test::FaultActions;
using test::readFile;
using test::writeFile;
using test::contentOf;
using test::EngineWorld;
using test::workingNamesUnder;

// Fixture shared by the tests below; every helper works on the one world it owns.
class RestoreExecutorTest : public ::testing::Test {
protected:
    // Tests change this world's parts directly (journal phases, locator presence, open-file uses,
    // icon places, fault handler) to stage each case.
    EngineWorld world;

    // Builds a new executor on each call, so a changed availableBytes on one instance never
    // carries over; tests that tweak it keep their own copy.
    RestoreExecutor executor() const { return RestoreExecutor(world.context()); }

    // No suffix asks for the item in its own place; a suffix asks for a copy under a new name;
    // cancel and progress are passed through unchanged.
    OffloadRecord restore(int64_t id, const std::optional<std::string>& suffix = std::nullopt,
                          const std::shared_ptr<CancellationFlag>& cancel = nullptr,
                          const RestoreExecutor::Progress& progress = {}) {
        return executor().restore(id, suffix, cancel, progress);
    }

    // Returns the EngineError the body throws; any other exception type propagates and fails the
    // test.
    template <typename Body>
    EngineError engineErrorOf(Body body) {
        try {
            body();
        } catch (const EngineError& error) {
            return error;
        }
        // Reached only when the body threw nothing; the failure is non-fatal and the placeholder
        // lets the caller's comparison still run.
        ADD_FAILURE() << "no engine error";
        return EngineError::invalidState("");
    }

    // Replaces any earlier inner fault handler, so only hooks set on the returned object are
    // active; it also records every point reached, in order.
    std::shared_ptr<FaultActions> actions() {
        auto injected = std::make_shared<FaultActions>();
        world.faults->inner = injected;
        return injected;
    }

    // A flipped byte in a copy being written, as a failing medium would give.
    static void overwriteFirstByte(const std::string& path) {
        // Opening for both input and output keeps the file's length and other bytes; only offset 0
        // becomes '#'.
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0);
        file.put('#');
    }

    // Sets only the modification time, on the path itself even if it is a symbolic link, as
    // AT_SYMLINK_NOFOLLOW asks.
    void setModificationTime(const std::string& path, Date date) {
        // Splits seconds into whole and fractional parts for timespec: 100.25 gives 100 seconds
        // and 250000000 nanoseconds.
        const double whole = std::floor(date.secondsSince1970);
        // UTIME_OMIT in the first slot leaves the access time as it was.
        struct timespec times[2] = {
            {0, UTIME_OMIT},
            {static_cast<time_t>(whole), static_cast<long>((date.secondsSince1970 - whole) * 1e9)}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
    }
};

// --- Refusals: each throws before anything is written.

TEST_F(RestoreExecutorTest, RefusesWhatCantBeBroughtBackNow) {
    // An id with no record at all.
    EXPECT_EQ(engineErrorOf([&] { restore(404); }).message(), "That item isn't in Keldwick's log.");

    // offloadByHand leaves a link to the drive copy at the original path, so asking for a copy
    // while that link stands is refused.
    auto record = world.offloadByHand(world.makeFile("Report.txt"));
    EXPECT_EQ(engineErrorOf([&] { restore(record.id, " (from Travel)"); }).message(),
              "\u201CReport.txt\u201D can't be brought back right now (on the drive, its shortcut in place).");

    // A returned record without a suffix is refused, since something else now occupies the place.
    world.journal->setPhase(record.id, Phase::returned);
    EXPECT_EQ(engineErrorOf([&] { restore(record.id); }).message(),
              "\u201CReport.txt\u201D can't be brought back right now (on the drive, something else in its place).");

    // Absent drive; presence is restored at once so the later steps here see the drive again.
    world.locator->present = false;
    world.journal->setPhase(record.id, Phase::offloaded);
    EXPECT_EQ(engineErrorOf([&] { restore(record.id); }).kind(), EngineError::Kind::driveUnavailable);
    world.locator->present = true;

    // One open use of the drive copy (process 77, "Viewer") is enough to refuse, and the error
    // names the path and the app.
    world.openFiles->uses.push_back({world.drivePathFor(record.originalPath), 77, "Viewer"});
    EXPECT_EQ(engineErrorOf([&] { restore(record.id); }),
              EngineError::inUse(world.drivePathFor(record.originalPath), {"Viewer"}));
    world.openFiles->uses.clear();

    // After every refusal above: phase untouched, no restore working copy, link still in place.
    EXPECT_EQ(world.phaseOf(record.id), Phase::offloaded);
    EXPECT_FALSE(FileStat::peek(temporaryPath(record.originalPath, TemporaryKind::restore, record.id)));
    EXPECT_TRUE(isLinkToDriveCopy(record.originalPath, record));
}

// A relative path climbing out with ".." must fail with a POSIXFailure before the outside file is
// read or replaced.
TEST_F(RestoreExecutorTest, ACopyThatWouldLieOutsideTheDriveIsNeverTouched) {
    // As a record adopted from a doctored manifest could say.
    const std::string outside = writeFile(world.tmp / "outside.txt", "not the drive's");
    auto forged = world.journal->insert(NewRecord{world.home + "/Documents/Other.txt", world.drive.id,
                                                  "Keldwick/../../outside.txt", false, 15, std::nullopt,
                                                  Phase::linkMissing, std::nullopt, std::nullopt});
    // Nothing is created at the original path and the record stays linkMissing.
    EXPECT_THROW(restore(forged.id), POSIXFailure);
    EXPECT_EQ(readFile(outside), "not the drive's");
    EXPECT_FALSE(FileStat::peek(world.home + "/Documents/Other.txt"));
    EXPECT_EQ(world.phaseOf(forged.id), Phase::linkMissing);
}

// Deleting a drive copy that holds another moved item's copy would lose that item: the
// restore is refused, in place or as a copy, as a discard is.
TEST_F(RestoreExecutorTest, ADriveCopyHoldingAnotherItemsCopyIsNeverBroughtBack) {
    // A second record is placed inside Album's drive copy, so deleting that copy after a restore
    // would lose the inner item's only copy.
    auto record = world.offloadByHand(world.makeFolder("Album"));
    const std::string innerCopy = world.drivePathFor(record.originalPath) + "/sub/newer.txt";
    writeFile(innerCopy, "only copy");
    // The inner path is lowercased, so the refusal must hold even when letter case differs from
    // the outer record's path.
    world.journal->insert(NewRecord{record.originalPath + "/sub/newer.txt", world.drive.id,
                                    Utf8::lowercased(record.driveRelativePath) + "/sub/newer.txt", false, 9,
                                    std::nullopt, Phase::offloaded, std::nullopt, std::nullopt});
    EXPECT_EQ(engineErrorOf([&] { restore(record.id); }), EngineError::holdsOtherItems(record.originalPath));

    ::unlink(record.originalPath.c_str());
    world.makeFolder("Album");
    world.journal->setPhase(record.id, Phase::returned);
    EXPECT_EQ(engineErrorOf([&] { restore(record.id, " (from Travel)"); }),
              EngineError::holdsOtherItems(record.originalPath));
    // The refusal changes nothing: phase kept, inner copy intact, no suffixed folder created.
    EXPECT_EQ(world.phaseOf(record.id), Phase::returned);
    EXPECT_EQ(readFile(innerCopy), "only copy");
    EXPECT_FALSE(FileStat::peek(world.home + "/Documents/Album (from Travel)"));
}

// The record says linkMissing but the link is actually there: a copy is refused, and the record is
// corrected to offloaded on the way.
TEST_F(RestoreExecutorTest, AsCopyOfALinkMissingRecordWhoseLinkCameBackMarksItOffloaded) {
    auto record = world.offloadByHand(world.makeFile("Report.txt"));
    world.journal->setPhase(record.id, Phase::linkMissing);
    EXPECT_EQ(engineErrorOf([&] { restore(record.id, " (from Travel)"); }).message(),
              "\u201CReport.txt\u201D has its shortcut again: bring it back the usual way.");
    EXPECT_EQ(world.phaseOf(record.id), Phase::offloaded);
}

// A real file where the link was: restoring in place must not overwrite it, so the record moves to
// returned and both versions stay.
TEST_F(RestoreExecutorTest, ALinkReplacedByAFileIsLeftAloneAndTheRecordMarked) {
    auto record = world.offloadByHand(world.makeFile("Report.txt"));
    ::unlink(record.originalPath.c_str());
    writeFile(record.originalPath, "newer version");
    EXPECT_EQ(engineErrorOf([&] { restore(record.id); }), EngineError::linkReplaced(record.originalPath));
    EXPECT_EQ(world.phaseOf(record.id), Phase::returned);
    EXPECT_EQ(readFile(record.originalPath), "newer version");
    EXPECT_TRUE(FileStat::peek(world.drivePathFor(record.originalPath)));
}

// Unlike the case above, a record already linkMissing stays linkMissing and the error is
// destinationExists.
TEST_F(RestoreExecutorTest, ALinkMissingRecordNeedsAFreePlace) {
    auto record = world.offloadByHand(world.makeFile("Report.txt"));
    ::unlink(record.originalPath.c_str());
    writeFile(record.originalPath, "something new");
    world.journal->setPhase(record.id, Phase::linkMissing);
    EXPECT_EQ(engineErrorOf([&] { restore(record.id); }), EngineError::destinationExists(record.originalPath));
    EXPECT_EQ(readFile(record.originalPath), "something new");
    EXPECT_EQ(world.phaseOf(record.id), Phase::linkMissing);
}

// A file where a folder copy is expected counts as missing, the same as no drive copy at all.
TEST_F(RestoreExecutorTest, ADriveCopyOfTheWrongKindIsMissing) {
    auto record = world.offloadByHand(world.makeFolder("Album"));
    const std::string drivePath = world.drivePathFor(record.originalPath);
    PathUtil::removeTree(drivePath);
    writeFile(drivePath, "a file where the folder was");
    EXPECT_EQ(engineErrorOf([&] { restore(record.id); }), EngineError::driveCopyMissing(record.originalPath));
    PathUtil::removeTree(drivePath);
    EXPECT_EQ(engineErrorOf([&] { restore(record.id); }), EngineError::driveCopyMissing(record.originalPath));
}

// With a reserve of 1,000 and an item of 10,000, the usable space is what is available minus the
// reserve.
TEST_F(RestoreExecutorTest, ComputerSpaceOfExactlyWhatIsNeededPlusTheReservePasses) {
    world.configuration.computerReserveBytes = 1'000;
    auto record = world.offloadByHand(world.makeFile("Report.txt", 10'000));
    auto tight = executor();
    // 10,999 available leaves 9,999 usable, one byte short of 10,000, so it is refused with need,
    // usable and reserve.
    tight.availableBytes = [](const std::string&) { return std::optional<int64_t>(10'999); };
    EXPECT_EQ(engineErrorOf([&] { tight.restore(record.id, std::nullopt); }),
              EngineError::notEnoughSpaceOnComputer(10'000, 9'999, 1'000));
    // 500 available is below the reserve, and the usable amount reported is 0, not negative.
    tight.availableBytes = [](const std::string&) { return std::optional<int64_t>(500); };
    EXPECT_EQ(engineErrorOf([&] { tight.restore(record.id, std::nullopt); }),
              EngineError::notEnoughSpaceOnComputer(10'000, 0, 1'000));
    EXPECT_EQ(world.phaseOf(record.id), Phase::offloaded);

    // 11,000 available leaves exactly 10,000 usable, equal to the need, which is enough.
    tight.availableBytes = [](const std::string&) { return std::optional<int64_t>(11'000); };
    EXPECT_EQ(tight.restore(record.id, std::nullopt).phase, Phase::restored);
}

// Copies of one content are counted once only where this computer's file system can
// clone them; on ext4 each is written, and the log says why it takes that much.
TEST_F(RestoreExecutorTest, CopiesOfOneContentCountInFullWhereTheHomeCantClone) {
    // Skipped on volumes that clone, where identical content would not be counted three times.
    if (platform::volumeSharesExtents(world.home.c_str())) GTEST_SKIP() << "the temporary folder's file system clones";
    const std::string folder = world.home + "/Documents/Footage";
    // Three files of the same 6,000 bytes need 18,000 in all when each must be written in full.
    const std::string take(6'000, 't');
    for (const char* name : {"take1.mov", "take2.mov", "take3.mov"}) writeFile(folder + "/" + name, take);
    const OffloadRecord record = world.offloadByHand(folder);
    auto tight = executor();
    tight.availableBytes = [](const std::string&) { return std::optional<int64_t>(17'999); };
    EXPECT_EQ(engineErrorOf([&] { tight.restore(record.id, std::nullopt); }),
              EngineError::notEnoughSpaceOnComputer(18'000, 17'999));
    // The log explains why the need is larger than the distinct content.
    EXPECT_TRUE(world.logged("\u201CFootage\u201D holds copies of the same content that this computer's file system "
                             "can't share, so each is written in full: bringing it back takes " +
                             byteCountText(18'000) + "."))
        << ::testing::PrintToString(world.eventTexts());
    // 18,000 available is enough, and the last take comes back whole.
    tight.availableBytes = [](const std::string&) { return std::optional<int64_t>(18'000); };
    EXPECT_EQ(tight.restore(record.id, std::nullopt).phase, Phase::restored);
    EXPECT_EQ(readFile(folder + "/take3.mov"), take);
}

// --- Bringing items back.

TEST_F(RestoreExecutorTest, AFileComesBackInPlaceAndItsDriveCopyGoes) {
    const std::string path = world.makeFile("Report.txt", 10'000);
    const auto original = contentOf(path);
    auto record = world.offloadByHand(path);
    auto injected = actions();
    // With an icon place known before the restore, exactly one icon place is put back at the
    // restored path.
    world.icons->current = IconPlace{12, 34};
    std::vector<int64_t> reported;

    // Progress reports cumulative bytes copied, so the last report equals the whole size, 10,000.
    auto result = restore(record.id, std::nullopt, nullptr, [&](int64_t done) { reported.push_back(done); });

    EXPECT_EQ(result.phase, Phase::restored);
    EXPECT_EQ(contentOf(path), original);
    EXPECT_TRUE(FileStat::read(path)->isFile());
    EXPECT_FALSE(FileStat::peek(world.drivePathFor(path)));
    EXPECT_TRUE(FileStat::peek(world.appFolder())) << "the app folder stays";
    // The first component of the home path (for "/a/b/home", "/a"), under which the drive mirrors
    // this computer's folders.
    const std::string mirroredTop = world.home.substr(0, world.home.find('/', 1));
    // Mirror folders emptied by deleting the drive copy are removed, while the app folder and this
    // computer's folder stay.
    EXPECT_FALSE(FileStat::peek(world.appFolder() + "/Test Machine" + mirroredTop)) << "emptied folders go";
    EXPECT_TRUE(FileStat::peek(world.appFolder() + "/Test Machine")) << "this computer's judged folder stays";
    EXPECT_TRUE(workingNamesUnder(world.home).empty());
    EXPECT_EQ(reported.back(), 10'000);
    // The exact order of fault points on the exchange path, with restoreSwapped reached twice.
    EXPECT_EQ(injected->reached(),
              (std::vector<FaultPoint>{FaultPoint::restoreRecorded, FaultPoint::restoreMidCopy,
                                       FaultPoint::restoreVerified, FaultPoint::restoreSwapped,
                                       FaultPoint::restoreSwapped, FaultPoint::restoreDriveCopyDeleted}));
    // The fourth point, the first restoreSwapped, carries the restore working name.
    EXPECT_EQ(injected->contexts()[3].workingCopyPath, temporaryPath(path, TemporaryKind::restore, record.id));
    ASSERT_EQ(world.icons->restored.size(), 1u);
    EXPECT_EQ(world.icons->restored[0].second, path);
    EXPECT_TRUE(world.logged("Bringing back \u201CReport.txt\u201D\u2026"));
    EXPECT_TRUE(world.logged("Brought back \u201CReport.txt\u201D (10.0 KB) to your computer."));
    // The journal keeps a restore checksum equal to the one taken at offload.
    EXPECT_EQ(world.journal->record(record.id)->restoreChecksum, record.checksum);
}

// Without an exchange rename, the link is first moved aside under its link working name, and the
// copy then takes the empty place.
TEST_F(RestoreExecutorTest, AFolderComesBackWithoutExchangeThroughTheLinkWorkingName) {
    platform::ScopedRenameSupport noExchange({.exclusive = true, .exchange = false});
    const std::string path = world.makeFolder("Album");
    const auto original = contentOf(path);
    auto record = world.offloadByHand(path);
    auto injected = actions();
    // At this point the original path is empty and the link still stands under its working name,
    // so a failure here could put it back.
    injected->at(FaultPoint::restoreLinkRemoved, [&](const FaultContext& context) {
        EXPECT_EQ(context.workingCopyPath, temporaryPath(path, TemporaryKind::link, record.id));
        EXPECT_TRUE(isLinkToDriveCopy(*context.workingCopyPath, record));
        EXPECT_FALSE(FileStat::peek(path));
    });

    EXPECT_EQ(restore(record.id).phase, Phase::restored);
    EXPECT_EQ(contentOf(path), original);
    EXPECT_FALSE(FileStat::peek(world.drivePathFor(path)));
    EXPECT_TRUE(workingNamesUnder(world.home).empty());
    // restoreLinkRemoved takes the fourth place, where the exchange path reaches restoreSwapped.
    EXPECT_EQ(injected->reached()[3], FaultPoint::restoreLinkRemoved);
}

// A linkMissing record whose place is empty needs no swap: the copy goes straight into the place.
TEST_F(RestoreExecutorTest, ALinkMissingItemGoesBackIntoItsEmptyPlace) {
    const std::string path = world.makeFolder("Album");
    const auto original = contentOf(path);
    auto record = world.offloadByHand(path);
    ::unlink(path.c_str());
    world.journal->setPhase(record.id, Phase::linkMissing);
    EXPECT_EQ(restore(record.id).phase, Phase::restored);
    EXPECT_EQ(contentOf(path), original);
}

// "Report (from Travel).pdf" is taken, so the next free name is "Report (from Travel) 2.pdf"; a
// file's suffix goes before its extension.
TEST_F(RestoreExecutorTest, ACopyArrivesBesideTheNewVersionUnderTheNextFreeName) {
    const std::string path = world.makeFile("Report.pdf");
    const auto original = contentOf(path);
    auto record = world.offloadByHand(path);
    ::unlink(path.c_str());
    writeFile(path, "the newer version");
    writeFile(world.home + "/Documents/Report (from Travel).pdf", "taken");
    world.journal->setPhase(record.id, Phase::returned);

    EXPECT_EQ(restore(record.id, " (from Travel)").phase, Phase::restored);
    EXPECT_EQ(readFile(path), "the newer version");
    EXPECT_EQ(contentOf(world.home + "/Documents/Report (from Travel) 2.pdf"), original);
    EXPECT_FALSE(FileStat::peek(world.drivePathFor(path)));
    EXPECT_TRUE(world.logged("Brought back the copy of \u201CReport.pdf\u201D as \u201CReport (from Travel) 2.pdf\u201D."));
}

// For a folder the suffix follows the whole name, so "Photos.2019" becomes "Photos.2019 (from
// Travel)", not "Photos (from Travel).2019".
TEST_F(RestoreExecutorTest, AFolderCopyKeepsItsDottedNameWhole) {
    const std::string path = world.makeFolder("Photos.2019");
    const auto original = contentOf(path);
    auto record = world.offloadByHand(path);
    ::unlink(path.c_str());
    world.journal->setPhase(record.id, Phase::linkMissing);
    EXPECT_EQ(restore(record.id, " (from Travel)").phase, Phase::restored);
    EXPECT_EQ(contentOf(world.home + "/Documents/Photos.2019 (from Travel)"), original);
    EXPECT_FALSE(FileStat::peek(path));
}

// --- Keeping both versions.

TEST_F(RestoreExecutorTest, ADriveFileEditedDuringTheRestoreIsKeptBesideTheRestoredCopy) {
    const std::string path = world.makeFile("Report.txt");
    const auto original = contentOf(path);
    auto record = world.offloadByHand(path);
    const std::string drivePath = world.drivePathFor(path);
    actions()->at(FaultPoint::restoreVerified, [&](const FaultContext&) {
        std::ofstream(drivePath, std::ios::app) << "edited by an app";
    });

    auto result = restore(record.id);
    EXPECT_EQ(result.phase, Phase::returned);
    EXPECT_EQ(result.error, "The copy on your drive changed while \u201CReport.txt\u201D was being brought back, so "
                            "both were kept: one on your computer, one on the drive.");
    EXPECT_EQ(contentOf(path), original);
    EXPECT_EQ(readFile(drivePath), original->at("") + "edited by an app");
}

// An app opening the drive copy after the swap keeps it from being deleted, and the record ends
// returned.
TEST_F(RestoreExecutorTest, ADriveCopyHeldOpenAfterTheSwapStays) {
    const std::string path = world.makeFile("Report.txt");
    auto record = world.offloadByHand(path);
    actions()->at(FaultPoint::restoreSwapped, [&](const FaultContext&) {
        world.openFiles->uses = {{world.drivePathFor(path), 5, "Viewer"}};
    });
    EXPECT_EQ(restore(record.id).phase, Phase::returned);
    EXPECT_TRUE(FileStat::peek(world.drivePathFor(path)));
}

// The drive copy differs from the record but is dated 10 seconds before the move, so nothing saved
// it: its content is restored yet the drive copy is kept.
TEST_F(RestoreExecutorTest, ADriveCopyUnlikeTheRecordIsKeptUnlessSavedSinceTheMove) {
    const std::string path = world.makeFile("Report.txt");
    auto record = world.offloadByHand(path);
    const std::string drivePath = world.drivePathFor(path);
    writeFile(drivePath, "changed on the drive");
    setModificationTime(drivePath, record.createdAt.adding(-10));

    auto result = restore(record.id);
    EXPECT_EQ(result.phase, Phase::returned);
    EXPECT_EQ(result.error, "\u201CReport.txt\u201D is back on your computer. Part of it changed on the drive although "
                            "nothing saved it, so its copy there was kept too, just in case.");
    EXPECT_EQ(readFile(path), "changed on the drive");
    EXPECT_EQ(readFile(drivePath), "changed on the drive");

    // Saved through the link after the move: the new content simply comes back.
    const std::string other = world.makeFile("Notes.txt");
    auto saved = world.offloadByHand(other);
    writeFile(world.drivePathFor(other), "saved through the link");
    setModificationTime(world.drivePathFor(other), saved.createdAt.adding(10));
    EXPECT_EQ(restore(saved.id).phase, Phase::restored);
    EXPECT_EQ(readFile(other), "saved through the link");
    EXPECT_FALSE(FileStat::peek(world.drivePathFor(other)));
}

// compareRestoredTree returns true when it finds differences that dates cannot explain, and throws
// when the copy disagrees with the drive.
TEST_F(RestoreExecutorTest, FolderComparisonCountsOnlyUnexplainedDifferences) {
    const std::string path = world.makeFolder("Album");
    auto record = world.offloadByHand(path);
    const std::string drivePath = world.drivePathFor(path);
    auto recorded = world.journal->treeEntries(record.id);
    auto executor = this->executor();
    // Hashing the drive folder as it stands stands for the restored copy, so any difference is
    // against the recorded tree.
    auto copyOf = [&] { return FileCopier().hashedEntries(drivePath, {}); };
    auto before = [&] { return Fingerprint::snapshot(drivePath, true); };

    // An untouched folder matches its record.
    EXPECT_FALSE(executor.compareRestoredTree(copyOf(), recorded, record, before(), drivePath));

    // A file gone from a folder untouched since the move: changed.
    ::unlink((drivePath + "/sub/two.txt").c_str());
    // The parent folder dated 5 seconds before the move cannot explain the loss, so it counts as a
    // difference.
    setModificationTime(drivePath + "/sub", record.createdAt.adding(-5));
    EXPECT_TRUE(executor.compareRestoredTree(copyOf(), recorded, record, before(), drivePath));
    // Deleted through the link after the move: the folder's date explains it.
    setModificationTime(drivePath + "/sub", record.createdAt.adding(5));
    EXPECT_FALSE(executor.compareRestoredTree(copyOf(), recorded, record, before(), drivePath));

    // Another digest in the copy than on the drive: the drive copy is damaged.
    auto damaged = copyOf();
    for (auto& entry : damaged)
        if (entry.path == "one.txt") entry.sha256 = std::string(64, '0');
    EXPECT_EQ(engineErrorOf([&] { executor.compareRestoredTree(damaged, recorded, record, before(), drivePath); }),
              EngineError::driveCopyCorrupted(record.originalPath));

    // In a code project, differences are expected.
    writeFile(drivePath + "/one.txt", "rewritten by a build");
    setModificationTime(drivePath + "/one.txt", record.createdAt.adding(-5));
    EXPECT_TRUE(executor.compareRestoredTree(copyOf(), recorded, record, before(), drivePath));
    test::makeDirs(drivePath + "/.git");
    EXPECT_FALSE(executor.compareRestoredTree(copyOf(), recorded, record, before(), drivePath));
}

// --- Failures after the restore began are undone at once.

TEST_F(RestoreExecutorTest, ACopyThatDoesntReadBackNamesTheItemAndChangesNothing) {
    // Items within one chunk are written before their progress is reported.
    const std::string path = world.makeFile("Report.txt", 3'000);
    // Progress for a chunk is reported only after its bytes are written, so spoiling the working
    // copy at 3,000 bytes happens before verification.
    auto record = world.offloadByHand(path);
    const std::string working = temporaryPath(path, TemporaryKind::restore, record.id);
    auto spoil = [&](int64_t done) {
        if (done == 3'000) overwriteFirstByte(working);
    };
    EXPECT_EQ(engineErrorOf([&] { restore(record.id, std::nullopt, nullptr, spoil); }),
              EngineError::checksumMismatch(path));
    // The mismatch undoes everything: phase offloaded, link in place, working copy removed, and
    // the log names the item.
    EXPECT_EQ(world.phaseOf(record.id), Phase::offloaded);
    EXPECT_TRUE(isLinkToDriveCopy(path, record));
    EXPECT_FALSE(FileStat::peek(working));
    EXPECT_TRUE(world.logged("Couldn't bring back \u201CReport.txt\u201D: The copy of \u201CReport.txt\u201D didn't "
                             "match the original, so nothing was changed."));

    auto folder = world.offloadByHand(world.makeFolder("Album"));
    const std::string workingFolder = temporaryPath(folder.originalPath, TemporaryKind::restore, folder.id);
    // At the folder's full size every file is written, so spoiling one file inside fails the whole
    // folder's verification.
    auto spoilFolder = [&](int64_t done) {
        if (done == folder.size) overwriteFirstByte(workingFolder + "/sub/two.txt");
    };
    EXPECT_EQ(engineErrorOf([&] { restore(folder.id, std::nullopt, nullptr, spoilFolder); }),
              EngineError::checksumMismatch(folder.originalPath));
    EXPECT_EQ(world.phaseOf(folder.id), Phase::offloaded);
}

// Cancelling at the mid-copy hook throws CancellationError and leaves the item offloaded with its
// link and no working names.
TEST_F(RestoreExecutorTest, StopMidCopyLeavesTheItemOnTheDriveWithItsLink) {
    const std::string path = world.makeFile("Report.txt", 20'000);
    auto record = world.offloadByHand(path);
    auto cancel = std::make_shared<CancellationFlag>();
    actions()->at(FaultPoint::restoreMidCopy, [&](const FaultContext&) { cancel->cancel(); });
    EXPECT_THROW(restore(record.id, std::nullopt, cancel), CancellationError);
    EXPECT_EQ(world.phaseOf(record.id), Phase::offloaded);
    EXPECT_TRUE(isLinkToDriveCopy(path, record));
    EXPECT_TRUE(workingNamesUnder(world.home).empty());
}

TEST_F(RestoreExecutorTest, ALinkReplacedDuringTheRestoreKeepsTheNewVersion) {
    // Runs once with and once without exchange rename, with distinct names so the second run does
    // not meet the first's record.
    for (bool exchange : {true, false}) {
        SCOPED_TRACE(exchange ? "exchange" : "no exchange");
        platform::ScopedRenameSupport support({.exclusive = true, .exchange = exchange});
        const std::string path = world.makeFile(exchange ? "A.txt" : "B.txt");
        auto record = world.offloadByHand(path);
        // After verification an app replaces the link with a real file, so the swap must not
        // overwrite it.
        actions()->at(FaultPoint::restoreVerified, [&](const FaultContext&) {
            ::unlink(path.c_str());
            writeFile(path, "saved by an app");
        });
        world.icons->current = IconPlace{1, 2};
        // Cleared each pass so the count below concerns only this pass.
        world.icons->restored.clear();
        EXPECT_EQ(engineErrorOf([&] { restore(record.id); }), EngineError::linkReplaced(path));
        // The icon is put back once even though the swap fails; the new file, the drive copy and a
        // returned record remain.
        EXPECT_EQ(world.icons->restored.size(), 1u) << "the icon goes back even when the swap fails";
        EXPECT_EQ(readFile(path), "saved by an app");
        EXPECT_EQ(world.phaseOf(record.id), Phase::returned);
        EXPECT_TRUE(FileStat::peek(world.drivePathFor(path)));
        EXPECT_TRUE(workingNamesUnder(world.home).empty());
    }
}

TEST_F(RestoreExecutorTest, ACrashMidCopyLeavesAWorkingCopyThatRecoveryRemoves) {
    const std::string path = world.makeFile("Report.txt", 20'000);
    auto record = world.offloadByHand(path);
    // CrashAt throws SimulatedCrash at the mid-copy point, leaving the record in restoreCopying
    // and its working copy on disk.
    world.faults->inner = std::make_shared<CrashAt>(FaultPoint::restoreMidCopy);
    EXPECT_THROW(restore(record.id), SimulatedCrash);
    EXPECT_EQ(world.phaseOf(record.id), Phase::restoreCopying);
    EXPECT_TRUE(FileStat::peek(temporaryPath(path, TemporaryKind::restore, record.id)));

    // Recovery rolls the interrupted restore back to offloaded and removes every working name.
    RecoveryManager(world.context()).recoverInFlight();
    EXPECT_EQ(world.phaseOf(record.id), Phase::offloaded);
    EXPECT_TRUE(workingNamesUnder(world.home).empty());
}

// A folder its owner may write and enter but not list (mode 0300): a file or a folder
// comes back into it and its record is finished, with nothing left for the next start.
TEST_F(RestoreExecutorTest, AnItemComesBackIntoAFolderThatCantBeListed) {
    // Needs root, since the restore runs as another user whom mode 0300 denies listing.
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to try as another user";
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "folder" : "file");
        // A fresh world per pass, separate from the fixture's, so the file and folder cases do not
        // share state.
        EngineWorld here;
        const std::string path = here.makeItem(folder, folder ? "Box" : "box.txt");
        const auto original = contentOf(path);
        const auto record = here.offloadByHand(path);
        // The world is made reachable and owned by the other user; the Documents folder then
        // allows writing and entering but not listing.
        ASSERT_EQ(::chmod(here.tmp.path().c_str(), 0755), 0);
        test::chownTree(here.tmp.path());
        const std::string documents = PathUtil::parent(path);
        ASSERT_EQ(::chmod(documents.c_str(), 0300), 0);
        // Each failing step returns its own code: 1 wrong result phase, 2 an exception, 3 wrong
        // journal phase, 4 recovery still had work, 5 recovery changed the phase.
        const int status = test::runAsNobody([&] {
            try {
                if (RestoreExecutor(here.context()).restore(record.id, std::nullopt, nullptr, {}).phase != Phase::restored)
                    return 1;
            } catch (const std::exception&) {
                return 2;
            }
            if (here.phaseOf(record.id) != Phase::restored) return 3;
            if (!here.recover().empty()) return 4;  // nothing waits for the next start
            return here.phaseOf(record.id) == Phase::restored ? 0 : 5;
        });
        EXPECT_EQ(status, 0);
        // Listing is allowed again so the content can be read back and the world removed.
        ASSERT_EQ(::chmod(documents.c_str(), 0755), 0);
        EXPECT_EQ(contentOf(path), original);
        EXPECT_FALSE(FileStat::peek(here.drivePathFor(path)));
    }
}

// For duplicate paths the later entry wins (size 2 over 1), and an empty list satisfies any
// predicate, even one always false.
TEST(RestoreExecutorHelpers, LaterEntriesWinAndAllEntriesHoldsForNone) {
    std::vector<TreeEntry> entries{{"a", TreeEntry::Kind::file, 1, "x", {}}, {"a", TreeEntry::Kind::file, 2, "y", {}}};
    EXPECT_EQ(RestoreExecutor::entriesByPath(entries).at("a").size, 2);
    EXPECT_TRUE(RestoreExecutor::allEntries({}, [](const auto&, const auto&) { return false; }));
}

}  // namespace
}  // namespace keldwick
