// Items handed over from outside the program (a launch, a file manager): whoever handed them
// hears, item by item, which stay and why; and a hand-over still waiting when the program
// quits (another program holding the journal) is moved at the next start, or told.

#include <gtest/gtest.h>

#include <fstream>

#include "foundation/SQLiteConnection.h"
#include "model/ModelFakes.h"
#include "model/PendingMoves.h"
#include "scanning/SettingsStore.h"

namespace keldwick::test {
namespace {

// Each test starts with a ready settings file, a report.pdf in Downloads and the drive found at
// its root. Engines move everything they are given unless a case changes their script.
class HandOverTest : public ::testing::Test {
protected:
    ModelWorld world;
    std::string file = world.home + "/Downloads/report.pdf";
    // Where hand-overs still waiting are kept between starts; the restart test expects it gone
    // once nothing is left.
    std::string pendingFile = world.support + "/pending-moves";

    void SetUp() override {
        makeDirs(world.home + "/Downloads");
        std::ofstream(file) << "pdf";
        world.writeReadySettings();
        // Mapping the drive's id to its root makes the drive count as plugged in at start.
        world.locator->set(world.drive.id, world.driveRoot);
        runsMoveAll();
    }

    // An engine that moves what it is given.
    void runsMoveAll() {
        // The script is applied to each engine built, so engines built later behave the same.
        world.engines->script = [](FakeEngine& engine) {
            engine.onRun = [](const OffloadPlan& plan, bool, const EngineOperations::Cancel&,
                              const EngineOperations::Progress&) {
                RunSummary summary;
                for (const auto& item : plan.items) summary.completed.push_back(item.path);
                return summary;
            };
        };
    }

    // Each call builds a new model and starts it.
    std::unique_ptr<AppModel> started() {
        auto model = world.make();
        model->start();
        return model;
    }

    // Counts calls whose name begins with "run" across every engine built, read under the engines'
    // lock; rfind at 0 returns 0 only for a prefix.
    size_t runs() {
        size_t count = 0;
        std::lock_guard guard(world.engines->lock);
        for (const auto& engine : world.engines->built)
            for (const auto& call : engine->calls()) count += call.rfind("run", 0) == 0;
        return count;
    }
};

TEST_F(HandOverTest, EachItemThatStaysIsToldWithWhy) {
    const std::string outside = world.dir / "outside.iso";
    std::ofstream(outside) << "iso";
    const std::string name = "\u201Creport.pdf\u201D stays on your computer";
    struct Case {
        const char* name;
        std::vector<std::string> paths;
        std::function<void()> arrange;
        std::function<RunSummary(const OffloadPlan&)> run;  // none: everything moves
        std::vector<std::string> stays;                     // each line's start
    };
    // outside.iso lies outside the home folder, so it is refused while report.pdf still moves.
    const Case cases[] = {
        {"moved", {file}, [] {}, nullptr, {}},
        {"refused when judged, the rest moved", {outside, file}, [] {}, nullptr,
         {"\u201Coutside.iso\u201D stays on your computer: "}},
        {"failed in the run",
         {file},
         [] {},
         [&](const OffloadPlan&) {
             // A failure in the run adds only its reason after the item's name.
             return RunSummary{{}, 0, {{file, "Archive doesn't have room for it."}}, false, std::nullopt, false, {}, {}};
         },
         {name + ". Archive doesn't have room for it."}},
        {"stopped", {file}, [] {},
         [](const OffloadPlan&) { return RunSummary{{}, 0, {}, true, std::nullopt, false, {}, {}}; },
         {name + ". The move was stopped."}},
        {"the drive went away", {file}, [] {},
         [](const OffloadPlan&) { return RunSummary{{}, 0, {}, false, "Archive was unplugged.", false, {}, {}}; },
         {name + ". Archive was unplugged."}},
        {"no drive ever chosen",
         {file},
         [&] {
             // Default settings with setup complete but no drive, saved over the ready ones so the
             // model starts without a drive.
             AppSettings settings;
             settings.onboardingComplete = true;
             SettingsStore{world.support + "/settings.json"}.save(settings);
         },
         nullptr,
         {name + ". Choose a drive for Keldwick."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case so an earlier case's arrange does not carry over.
        world.writeReadySettings();
        c.arrange();
        if (c.run) {
            // Captures c by reference, which holds because the model lives only within this
            // iteration.
            world.engines->script = [&](FakeEngine& engine) {
                engine.onRun = [&](const OffloadPlan& plan, bool, const EngineOperations::Cancel&,
                                   const EngineOperations::Progress&) { return c.run(plan); };
            };
        } else {
            runsMoveAll();
        }
        auto model = started();
        std::optional<std::vector<std::string>> told;
        model->handOver(c.paths, [&](std::vector<std::string> stays) { told = std::move(stays); });
        ASSERT_TRUE(pumpUntil([&] { return told.has_value(); }));
        ASSERT_EQ(told->size(), c.stays.size()) << (told->empty() ? "" : told->front());
        // Each line is compared by its start only, since the rest of the reason may vary.
        for (size_t i = 0; i < c.stays.size(); ++i) EXPECT_EQ((*told)[i].rfind(c.stays[i], 0), 0u) << (*told)[i];
        // Once the hand-over has been answered, nothing is left pending.
        EXPECT_EQ(model->pendingMoves(), 0u);
        ASSERT_TRUE(settled(*model, *world.executor));
    }
}

// A hand-over that arrives while another program holds the journal waits; the program
// quits (a logout) before the journal is let go. Kept outside the journal, it moves at the
// next start, or, when it can't, a notice says so.
TEST_F(HandOverTest, AHandOverWaitingForAHeldJournalOutlivesTheProgram) {
    struct Case {
        const char* name;
        bool drivePluggedInAtRestart;
        size_t runs;
        std::optional<std::string> notice;  // its body's start
    };
    const Case cases[] = {
        {"moved at the next start", true, 1, std::nullopt},
        {"told at the next start", false, 0,
         "\u201Creport.pdf\u201D stays on your computer. Keldwick moves files to Archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto model = started();
            // Waits for the journal to be read and everything to settle before another connection
            // takes it, so only the hand-over has to wait.
            ASSERT_TRUE(pumpUntil([&] { return model->state().journalRead; }));
            ASSERT_TRUE(settled(*model, *world.executor));
            SQLiteConnection other(world.support + "/journal.sqlite", 0);
            // An exclusive transaction held by a second connection keeps the model from the
            // journal until it is destroyed.
            other.exec("BEGIN EXCLUSIVE");
            bool told = false;
            model->handOver({file}, [&](std::vector<std::string>) { told = true; });
            // The hand-over is now held back: journalWait is set and one move is pending.
            ASSERT_TRUE(pumpUntil([&] { return model->state().journalWait.has_value(); }));
            EXPECT_EQ(model->pendingMoves(), 1u);
            ASSERT_TRUE(world.executor->waitIdle());
            // The model goes while the journal is still held, so its callback is never called.
            model.reset();  // quitting
            EXPECT_FALSE(told);
        }
        EXPECT_EQ(runs(), 0u);

        // The restart either finds the drive or does not, which decides between a run and a
        // notice.
        world.locator->set(world.drive.id,
                           c.drivePluggedInAtRestart ? std::optional(world.driveRoot) : std::nullopt);
        // Only notices posted after this count belong to the restarted model.
        const size_t noticesBefore = world.notices->posted.size();
        auto model = started();
        ASSERT_TRUE(pumpUntil([&] { return model->pendingMoves() == 0u; }));
        ASSERT_TRUE(settled(*model, *world.executor));
        EXPECT_EQ(runs(), c.runs);
        std::optional<PostedNotice> told;
        for (size_t i = noticesBefore; i < world.notices->posted.size(); ++i) {
            // Keeps the last notice with this title.
            if (world.notices->posted[i].title == "Keldwick didn't move everything you asked it to")
                told = world.notices->posted[i];
        }
        EXPECT_EQ(told.has_value(), c.notice.has_value());
        if (told && c.notice) {
            EXPECT_EQ(told->body.rfind(*c.notice, 0), 0u) << told->body;
        }
        ASSERT_TRUE(world.executor->waitIdle());
        EXPECT_FALSE(std::ifstream(pendingFile).good()) << "nothing is left to do";
        model.reset();
        // Clearing the built engines lets runs() count the next case from zero.
        world.engines->built.clear();
    }
}

// Any byte may be in a name; a damaged line is left out, not taken for an item.
TEST_F(HandOverTest, PendingMovesKeepEveryName) {
    // Spaces, a newline, a percent sign, a raw non-UTF-8 byte and a leading dash all survive the
    // round trip.
    const std::vector<std::vector<std::string>> moves = {
        {"/home/u/a b.txt", "/home/u/two\nlines", "/home/u/100%"},
        {std::string("/home/u/caf\xE9"), "/home/u/-dash"},
    };
    EXPECT_EQ(parsePendingMoves(pendingMovesText(moves)), moves);
    // Each line is one move, with its items separated by spaces and percent-encoded. The relative
    // item is dropped while %2F decodes to "/", and the blank line yields no move.
    EXPECT_EQ(parsePendingMoves("relative/path %2Fhome%2Fu%2Fx\n\n/home/u/y"),
              (std::vector<std::vector<std::string>>{{"/home/u/x"}, {"/home/u/y"}}));
}

}  // namespace
}  // namespace keldwick::test
