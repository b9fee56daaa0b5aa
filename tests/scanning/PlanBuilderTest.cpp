/*
 * Tests PlanBuilder end to end on a temporary Downloads folder holding files of 64, 32 and 16 KiB.
 * The fixture sets a permissive policy and swaps every hook the builder calls for a fake:
 * last-used dates, free bytes, native metadata support, open files and the clock. Each test can
 * then set the drive's room and see what was asked. build scans the roots, ranks the items and
 * plans against a byte need and a drive path, and it returns both a report and a plan.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "foundation/Clock.h"
#include "foundation/EngineError.h"
#include "foundation/PathUtil.h"
#include "scanning/PlanBuilder.h"
#include "support/FakeOpenFiles.h"
#include "support/ManualClock.h"
#include "support/TempDir.h"

using namespace keldwick;
using keldwick::test::FakeOpenFiles;
using keldwick::test::TempDir;

namespace {

constexpr int64_t GiB = 1'073'741'824;

struct Fixture {
    TempDir dir;
    std::string root = dir / "Downloads";
    std::shared_ptr<FakeOpenFiles> openFiles = std::make_shared<FakeOpenFiles>();
    std::vector<std::vector<std::string>> datesAskedFor;
    // This is what the availableBytes hook returns; nullopt stands for a drive whose room can't be
    // read.
    std::optional<int64_t> available = 100 * GiB;

    Fixture() {
        test::writeFile(root + "/large.iso", std::string(64 * 1024, 'l'));
        test::writeFile(root + "/medium.mov", std::string(32 * 1024, 'm'));
        test::writeFile(root + "/small.pdf", std::string(16 * 1024, 's'));
    }

    // A minimum age of 0 and a size of 1 let the small fresh files qualify, and with allowFolders
    // off only files are offered.
    PlanBuilder builder() {
        OffloadPolicy policy;
        policy.minimumAge = 0;
        policy.minimumItemSize = 1;
        policy.allowFolders = false;
        PlanBuilder b({root}, {}, policy, openFiles);
        b.clock = Clock::system();
        b.lastUsedDates = [this](const std::vector<std::string>& roots) {
            datesAskedFor.push_back(roots);
            return std::unordered_map<std::string, Date>{};
        };
        b.availableBytes = [this](const std::string&) { return available; };
        b.storesMetadataNatively = [](const std::string&) { return true; };
        // This manual clock, set ahead of now, replaces the system clock set above, so every file
        // looks long unused.
        b.clock = std::make_shared<test::ManualClock>(Clock::system()->now().adding(100 * 86'400.0));
        return b;
    }
};

std::vector<std::string> names(const OffloadPlan& plan) {
    std::vector<std::string> result;
    for (const auto& c : plan.items) result.push_back(PathUtil::name(c.path));
    return result;
}

}  // namespace

// A need of 1 byte plans only the top-ranked file. movableBytes is the sum of all candidate sizes.
TEST(PlanBuilderTest, ScansRanksAndPlansJustEnough) {
    Fixture f;
    PlanBuilder b = f.builder();
    auto result = b.build(1, f.dir / "drive");
    ASSERT_EQ(result.report.candidates.size(), 3u);
    EXPECT_EQ(PathUtil::name(result.report.candidates[0].path), "large.iso");
    EXPECT_EQ(names(result.plan), std::vector<std::string>{"large.iso"});
    EXPECT_EQ(result.plan.bytesNeeded, 1);

    int64_t all = 0;
    for (const auto& c : result.report.candidates) all += c.size;
    EXPECT_EQ(b.movableBytes(f.dir / "drive"), all);
    EXPECT_EQ(b.build(0, f.dir / "drive").plan.items.size(), 0u);

    // The scan's threads and its Stop flag reach the scanner.
    b.threads = 4;
    // Four threads must give the same candidates in the same order, and the same plan.
    auto threaded = b.build(1, f.dir / "drive");
    ASSERT_EQ(threaded.report.candidates.size(), result.report.candidates.size());
    for (size_t i = 0; i < result.report.candidates.size(); ++i) {
        EXPECT_EQ(threaded.report.candidates[i].path, result.report.candidates[i].path);
    }
    EXPECT_EQ(names(threaded.plan), names(result.plan));
    // A flag cancelled before build makes build throw instead of returning a partial result.
    auto flag = std::make_shared<CancellationFlag>();
    flag->cancel();
    b.cancel = flag;
    EXPECT_THROW(b.build(1, f.dir / "drive"), CancellationError);
}

TEST(PlanBuilderTest, LeavesTheReserveFreeOnTheDrive) {
    Fixture f;
    // With half a GiB free nothing fits once the reserve is kept. Candidates are still reported,
    // and the 1-byte need is the shortfall.
    f.available = GiB / 2;
    auto result = f.builder().build(1, f.dir / "drive");
    EXPECT_FALSE(result.report.candidates.empty());
    EXPECT_TRUE(result.plan.items.empty());
    EXPECT_EQ(result.plan.shortfall(), 1);

    f.available = std::nullopt;  // unreadable counts as nothing available
    EXPECT_TRUE(f.builder().build(1, f.dir / "drive").plan.items.empty());

    // Only 40 KiB is usable above the reserve. The 64 KiB file can't fit, the 32 KiB file fits,
    // and adding the 16 KiB file would need 48 KiB.
    f.available = GiB + 40 * 1024;  // room for the two smaller files only
    PlanBuilder b = f.builder();
    EXPECT_EQ(names(b.build(std::numeric_limits<int64_t>::max(), f.dir / "drive").plan),
              (std::vector<std::string>{"medium.mov"}));
}

TEST(PlanBuilderTest, ItemsWithMoreAttributesThanTheJournalKeepsAreLeftOutForADriveWithoutThem) {
    Fixture f;
    std::vector<std::string> measured;
    struct Case {
        bool nativeDrive;
        std::vector<std::string> planned;
        bool skipped;
    };
    // On a drive that stores metadata natively, attributes are never measured. Otherwise each
    // picked item is measured once. large.iso, at 1,000,001 bytes, is over the limit and is
    // skipped, while 1,000,000 bytes passes, so medium.mov is planned instead.
    for (const auto& c : {Case{true, {"large.iso"}, false}, Case{false, {"medium.mov"}, true}}) {
        SCOPED_TRACE(c.nativeDrive);
        measured.clear();
        PlanBuilder b = f.builder();
        b.storesMetadataNatively = [&](const std::string&) { return c.nativeDrive; };
        b.attributeBytes = [&](const std::string& path) -> int64_t {
            measured.push_back(PathUtil::name(path));
            return PathUtil::name(path) == "large.iso" ? 1'000'001 : 1'000'000;
        };
        auto result = b.build(1, f.dir / "drive");
        EXPECT_EQ(names(result.plan), c.planned);
        const bool skipped = std::any_of(result.report.skipped.begin(), result.report.skipped.end(), [](const auto& s) {
            return PathUtil::name(s.path) == "large.iso" &&
                   s.reason == "Over 1 MB of extended attributes, which the drive's format can't store";
        });
        EXPECT_EQ(skipped, c.skipped);
        // Only what was picked is measured, once.
        const std::vector<std::string> picked = {"large.iso", "medium.mov"};
        EXPECT_EQ(measured, c.nativeDrive ? std::vector<std::string>() : picked);
    }
}

TEST(PlanBuilderTest, OpenFilesAreGatheredOnceAndFilteredByRoot) {
    Fixture f;
    // The folder is handed over through a symlink, so the builder must resolve it to match the
    // open files' real paths.
    ASSERT_EQ(::symlink(f.root.c_str(), (f.dir / "DL").c_str()), 0);
    const std::string real = *PathUtil::canonical(f.root);
    f.openFiles->uses = {
        {real + "/large.iso", 11, "player"},
        {real + "2/other.iso", 12, "player"},
    };
    PlanBuilder b = f.builder();
    b.folders = {f.dir / "DL"};
    auto result = b.build(1, f.dir / "drive");
    // Open files are queried once, for "/", rather than once per root.
    EXPECT_EQ(f.openFiles->asked, std::vector<std::string>{"/"});
    // The open file is not proposed, even though the folder was given through a link.
    std::vector<std::string> proposed;
    for (const auto& c : result.report.candidates) proposed.push_back(PathUtil::name(c.path));
    std::sort(proposed.begin(), proposed.end());
    EXPECT_EQ(proposed, (std::vector<std::string>{"medium.mov", "small.pdf"}));
    // Last-used dates are asked for once, with the link path and the resolved path together.
    ASSERT_EQ(f.datesAskedFor.size(), 1u);
    EXPECT_EQ(f.datesAskedFor[0], (std::vector<std::string>{f.dir / "DL", real}));

    f.openFiles->uses = {
        {real, 10, "shell"},
        {real + "/large.iso", 11, "player"},
        {real + "2/other.iso", 12, "player"},
        {f.dir / "elsewhere/x", 13, "editor"},
    };
    // usesUnder keeps a use at the folder itself (pid 10) and one below it (pid 11). It drops the
    // "Downloads2" sibling, which only shares a text prefix, and the unrelated path. Under "/" all
    // four uses are kept.
    auto kept = PlanBuilder::usesUnder({f.dir / "DL"}, *f.openFiles);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].pid, 10);
    EXPECT_EQ(kept[1].pid, 11);
    EXPECT_EQ(PlanBuilder::usesUnder({"/"}, *f.openFiles).size(), 4u);
}
