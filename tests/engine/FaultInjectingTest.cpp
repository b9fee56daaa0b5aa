/*
 * Tests the engine's fault vocabulary and wiring. It pins the twelve fault points, their exact
 * spellings and their split into offload and restore lists, and shows that injectors react to
 * reached points: CrashAt throws SimulatedCrash at one point, NoFaults does nothing, and the test
 * FaultActions runs registered code and records every point reached. It also checks
 * EngineConfiguration's defaults and shows that EngineContext::make builds a context from a
 * journal, a fault injector, icon placing and a configuration, refusing null parts or a
 * configuration without the computer's identity.
 */
#include <gtest/gtest.h>

#include "engine/FaultInjecting.h"
#include "engine/IconPlacing.h"
#include "engine/EngineConfiguration.h"
#include "engine/EngineContext.h"
#include "support/FaultActions.h"
#include "support/ManualClock.h"

using namespace keldwick;

TEST(FaultPointTest, NamesAreExactAndListsPartitionAllCases) {
    const auto& all = FaultPoints::allCases();
    // The number of points is pinned, so adding one breaks this test.
    ASSERT_EQ(all.size(), 12u);
    EXPECT_EQ(toString(all.front()), "offloadRecorded");
    EXPECT_EQ(toString(FaultPoint::offloadLinkStaged), "offloadLinkStaged");
    EXPECT_EQ(toString(all.back()), "restoreDriveCopyDeleted");
    for (auto point : all) EXPECT_EQ(parseFaultPoint(toString(point)), point);
    // Parsing is case-sensitive: all lower case and a leading capital are both refused.
    EXPECT_EQ(parseFaultPoint("offloadmidcopy"), std::nullopt);
    EXPECT_EQ(parseFaultPoint("OffloadMidCopy"), std::nullopt);
    EXPECT_EQ(parseFaultPoint(""), std::nullopt);

    // The offload list followed by the restore list must equal allCases exactly, so the two split
    // the cases with no overlap, gap or reordering.
    auto joined = FaultPoints::offloadPoints();
    joined.insert(joined.end(), FaultPoints::restorePoints().begin(), FaultPoints::restorePoints().end());
    EXPECT_EQ(joined, all);
    EXPECT_EQ(FaultPoints::offloadPoints().back(), FaultPoint::offloadSwapped);
    EXPECT_EQ(FaultPoints::restorePoints().front(), FaultPoint::restoreRecorded);
}

TEST(FaultInjectingTest, CrashAtFiresOnlyAtItsPoint) {
    CrashAt crash(FaultPoint::offloadSwapped);
    FaultContext context{7, "/home/a/x", std::nullopt};
    for (auto point : FaultPoints::allCases()) {
        // Every other point is reached first, to show CrashAt ignores it.
        if (point == FaultPoint::offloadSwapped) continue;
        EXPECT_NO_THROW(crash.reach(point, context));
    }
    try {
        crash.reach(FaultPoint::offloadSwapped, context);
        FAIL() << "no crash";
    } catch (const SimulatedCrash& e) {
        EXPECT_EQ(e.point(), FaultPoint::offloadSwapped);
        EXPECT_EQ(e, SimulatedCrash(FaultPoint::offloadSwapped));
        // The message wraps the point's name in curly quotes.
        EXPECT_EQ(std::string(e.what()), "Simulated crash at \u201CoffloadSwapped\u201D.");
    }
    NoFaults none;
    // NoFaults lets every point pass.
    for (auto point : FaultPoints::allCases()) EXPECT_NO_THROW(none.reach(point, context));
}

TEST(FaultInjectingTest, TestInjectorRunsCodeAndRecordsPoints) {
    test::FaultActions faults;
    int runs = 0;
    int onceRuns = 0;
    faults.at(FaultPoint::offloadMidCopy, [&](const FaultContext& c) {
        ++runs;
        EXPECT_EQ(c.workingCopyPath, std::optional<std::string>("/d/.x.keldwick-partial-3"));
    });
    // Two actions on one point: reached twice, the at action runs both times and the onceAt action
    // only the first.
    faults.onceAt(FaultPoint::offloadMidCopy, [&](const FaultContext&) { ++onceRuns; });
    FaultContext context{3, "/h/x", "/d/.x.keldwick-partial-3"};
    faults.reach(FaultPoint::offloadRecorded, context);
    faults.reach(FaultPoint::offloadMidCopy, context);
    faults.reach(FaultPoint::offloadMidCopy, context);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(onceRuns, 1);
    // reached() lists every reach in order, repeats included, and also points with no action.
    EXPECT_EQ(faults.reached(), (std::vector<FaultPoint>{FaultPoint::offloadRecorded, FaultPoint::offloadMidCopy,
                                                         FaultPoint::offloadMidCopy}));
}

// Made at compile time, a configuration can't have read anything: the computer's identity
// is the caller's to give.
constexpr bool madeWithoutReading() {
    // A constexpr function can't read files or the environment, so a default configuration leaves
    // the computer's identity empty.
    const EngineConfiguration configuration;
    return configuration.machineID.empty() && configuration.machineFolder.empty() && configuration.homeFolder.empty();
}
static_assert(madeWithoutReading());

TEST(EngineVocabularyTest, DefaultsAndNoIconPlacing) {
    EngineConfiguration configuration;
    // Defaults: 4 MiB chunks and 1 GiB held in reserve on both the drive and the computer.
    EXPECT_EQ(configuration.chunkSize, 4 * 1024 * 1024);
    EXPECT_EQ(configuration.driveReserveBytes, 1024LL * 1024 * 1024);
    EXPECT_EQ(configuration.computerReserveBytes, 1024LL * 1024 * 1024);
    NoIconPlacing icons;
    EXPECT_EQ(icons.place("/home/a/x"), std::nullopt);
    // restore on NoIconPlacing must accept any place for the path without throwing.
    icons.restore(IconPlace{1, 2}, "/home/a/x");
}

TEST(EngineVocabularyTest, ContextCopierUsesTheConfiguredChunkSize) {
    EngineConfiguration configuration;
    configuration.chunkSize = 65536;
    configuration.machineID = "5D77F4C8-E038-4359-9511-7A0F941D8EE6";
    configuration.machineFolder = "Studio (5D77F4C8)";
    const auto clock = std::make_shared<test::ManualClock>();
    // The second and third arguments may be null; the last one is empty.
    auto context = EngineContext::make(Journal::inMemory(clock), nullptr, nullptr, std::make_shared<NoFaults>(),
                                       std::make_shared<NoIconPlacing>(), configuration, {});
    EXPECT_EQ(context.copier.chunkSize, 65536);
    EXPECT_EQ(context.configuration, configuration);
    // Compares the shared pointers, so the context must hold the very clock the journal was made
    // with.
    EXPECT_EQ(context.clock, clock) << "the engine's time is the journal's";
    // With every pointer null, make throws invalid_argument.
    EXPECT_THROW(EngineContext::make(nullptr, nullptr, nullptr, nullptr, nullptr, configuration, {}),
                 std::invalid_argument);
    // An engine without this computer's identity would write copies and manifest lines
    // that belong to no computer.
    for (auto forget : {&EngineConfiguration::machineID, &EngineConfiguration::machineFolder}) {
        EngineConfiguration unnamed = configuration;
        unnamed.*forget = "";
        EXPECT_THROW(EngineContext::make(Journal::inMemory(clock), nullptr, nullptr, std::make_shared<NoFaults>(),
                                         std::make_shared<NoIconPlacing>(), unnamed, {}),
                     std::invalid_argument);
    }
}
