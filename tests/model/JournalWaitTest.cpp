// The journal held by another program (a backup tool, the sqlite3 shell) or by long work of
// the program's own: a hand-picked move is kept until the journal takes writes, the panel
// says it waits, the user is told once after a minute, and the main thread asks the journal
// nothing the windows would wait for.

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "foundation/SQLiteConnection.h"
#include "model/ModelFakes.h"
#include "model/StatusTexts.h"

namespace keldwick::test {
namespace {

class JournalWaitTest : public ::testing::Test {
protected:
    ModelWorld world;
    std::string file = world.home + "/Downloads/report.pdf";
    std::atomic<int> probes{0};
    std::atomic<int> probesOnTheMainThread{0};
    std::unique_ptr<AppModel> model;

    void SetUp() override {
        makeDirs(world.home + "/Downloads");
        std::ofstream(file) << "pdf";
        world.writeReadySettings();
        world.locator->set(world.drive.id, world.driveRoot);
        AppServices services = world.services();
        services.journalTakesWrites = [this](const std::string& path) {
            if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++probesOnTheMainThread;
            const bool free = journalTakesWrites(path);
            ++probes;
            return free;
        };
        model = std::make_unique<AppModel>(world.environment(), services);
        model->start();
        ASSERT_TRUE(pumpUntil([&] { return model->state().journalRead && model->state().activity == Activity::idle; }));
    }

    void TearDown() override {
        EXPECT_EQ(probesOnTheMainThread, 0);
        ASSERT_TRUE(world.executor->waitIdle());
    }

    // Time passes by `seconds`; a journal asked meanwhile has answered.
    void live(double seconds) {
        world.timers->advance(seconds);
        ASSERT_TRUE(world.executor->waitIdle());
        QCoreApplication::processEvents();
    }

    size_t runs() {
        size_t count = 0;
        for (const auto& call : world.engines->last()->calls()) count += call.rfind("run", 0) == 0;
        return count;
    }

    size_t waitNotices() const {
        size_t count = 0;
        for (const auto& notice : world.notices->posted) count += notice.identifier == "journal-wait";
        return count;
    }
};

TEST_F(JournalWaitTest, AMoveMeetingAHeldJournalIsKeptSaidAndDoneOnceItIsFree) {
    SQLiteConnection other(world.support + "/journal.sqlite", 0);
    other.exec("BEGIN EXCLUSIVE");
    bool judged = false;
    std::optional<std::string> refusal = "unset";
    model->moveToDrive({file}, {}, [&](std::optional<std::string> said) {
        judged = true;
        refusal = said;
    });
    // Judged at once, before any wait: nothing stays.
    EXPECT_TRUE(judged);
    EXPECT_EQ(refusal, std::nullopt);
    ASSERT_TRUE(pumpUntil([&] { return model->state().journalWait.has_value(); }));
    EXPECT_EQ(statusText(model->state()).headline,
              "Waiting for Keldwick's records, which another program holds open\u2026");
    EXPECT_EQ(model->queuedMoves(), 1u);

    struct Step {
        const char* name;
        double seconds;
        size_t notices;  // "journal-wait" notices posted by then
    };
    const Step steps[] = {{"asked again, still held", journalRetrySeconds, 0},
                          {"just short of a minute", journalWaitNoticeSeconds - 2 * journalRetrySeconds, 0},
                          {"a minute", 2 * journalRetrySeconds, 1},
                          {"long after, told only once", 2 * journalWaitNoticeSeconds, 1}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        live(step.seconds);
        EXPECT_EQ(waitNotices(), step.notices);
        EXPECT_EQ(runs(), 0u);
        EXPECT_TRUE(model->state().journalWait);
    }
    const auto notice = std::find_if(world.notices->posted.begin(), world.notices->posted.end(),
                                     [](const PostedNotice& n) { return n.identifier == "journal-wait"; });
    ASSERT_NE(notice, world.notices->posted.end());
    EXPECT_NE(notice->body.find(world.support + "/journal.sqlite"), std::string::npos) << notice->body;

    // Let go: the move happens at the next ask, and the panel stops saying it waits.
    other.exec("ROLLBACK");
    live(journalRetrySeconds);
    ASSERT_TRUE(pumpUntil([&] { return runs() == 1 && model->state().activity == Activity::idle; }));
    EXPECT_EQ(world.engines->last()->calls().back(), "run " + file);
    EXPECT_FALSE(model->state().journalWait);
    EXPECT_EQ(model->queuedMoves(), 0u);
    EXPECT_GT(probes, 1);
}

// A drive unplugged while the move waited for the journal: the move is refused with the
// reason once the journal is free, not dropped.
TEST_F(JournalWaitTest, WhatChangedWhileItWaitedIsTold) {
    SQLiteConnection other(world.support + "/journal.sqlite", 0);
    other.exec("BEGIN EXCLUSIVE");
    std::optional<std::string> told;
    bool done = false;
    model->moveToDrive({file}, [&](std::optional<std::string> message) {
        told = message;
        done = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return model->state().journalWait.has_value(); }));
    world.locator->set(world.drive.id, std::nullopt);
    ASSERT_TRUE(refreshed(*model));
    other.exec("ROLLBACK");
    live(journalRetrySeconds);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(told, "Keldwick moves files to Archive, so it needs to be plugged in.");
    EXPECT_EQ(runs(), 0u);
    ASSERT_FALSE(world.notices->posted.empty());
    EXPECT_EQ(world.notices->posted.back().title, "Plug in Archive");
}

// The journal taken by another program during the run: the items it held up are not told as
// failures, and move in a run of their own once it is free.
TEST_F(JournalWaitTest, ItemsARunCouldntRecordForAHeldJournalMoveAgain) {
    const std::string other = world.home + "/Downloads/notes.txt";
    std::ofstream(other) << "notes";
    std::atomic<int> attempts{0};
    world.engines->script = [&](FakeEngine& engine) {
        engine.onRun = [&](const OffloadPlan& plan, bool, const EngineOperations::Cancel&,
                           const EngineOperations::Progress&) {
            RunSummary summary;
            for (const auto& item : plan.items) {
                if (item.path == file && attempts++ == 0)
                    summary.failures.push_back({file, Journal::heldElsewhereText, true});
                else if (item.path == file)
                    summary.completed.push_back(file);
                else
                    summary.failures.push_back({item.path, "\u201Cnotes.txt\u201D is open in gedit."});
            }
            return summary;
        };
    };
    std::vector<std::optional<std::string>> told;
    model->moveToDrive({file, other}, [&](std::optional<std::string> message) { told.push_back(message); });
    ASSERT_TRUE(pumpUntil([&] { return told.size() == 1u; }));
    EXPECT_EQ(attempts, 2);
    std::vector<std::string> runs;
    for (const auto& engine : world.engines->built)
        for (const auto& call : engine->calls()) runs.push_back(call);
    EXPECT_EQ(runs, (std::vector<std::string>{"run " + file + " " + other, "run " + file}));
    // Only the real failure was told, and remembered.
    for (const auto& notice : world.notices->posted)
        EXPECT_EQ(notice.body.find("SQLite"), std::string::npos) << notice.body;
    EXPECT_EQ(model->state().failedMoves.count(file), 0u);
    EXPECT_EQ(model->state().failedMoves.count(other), 1u);
}

// While the program's own work holds the journal (as a write waiting for another program
// does), what the user starts and what a run's end records never wait on the main thread:
// each case's effect shows while the journal is still held.
TEST_F(JournalWaitTest, TheMainThreadNeverWaitsForAHeldJournal) {
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, release = false;
    std::atomic<bool> held{false};
    std::thread holder([&] {
        std::lock_guard<std::recursive_mutex> journal(model->journal()->lock());
        held = true;
        {
            std::unique_lock<std::mutex> guard(lock);
            holding = true;
            changed.notify_all();
            changed.wait_for(guard, std::chrono::seconds(15), [&] { return release; });
        }
        held = false;
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return holding; });
    }

    struct Case {
        const char* name;
        std::function<void()> act;
        std::function<bool()> shown;
    };
    const Case cases[] = {
        {"a hand-picked move starts", [&] { model->moveToDrive({file}); }, [&] { return runs() == 1; }},
        {"keeping an item on this computer", [&] { model->pin({file}); }, [] { return true; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        EXPECT_TRUE(pumpUntil(c.shown));
        EXPECT_TRUE(held) << "the main thread waited for the journal";
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        release = true;
        changed.notify_all();
    }
    holder.join();
    ASSERT_TRUE(pumpUntil([&] {
        return model->state().activity == Activity::idle && model->state().pins == std::vector<std::string>{file} &&
               model->state().lastRun;
    }));
}

// A run's result line, kept across restarts, is written off the main thread: with another
// program holding the journal it still shows at once, and is written once the journal is
// free, not lost to the wait.
TEST_F(JournalWaitTest, ARunsResultLineIsKeptUntilTheJournalTakesIt) {
    SQLiteConnection other(world.support + "/journal.sqlite", 0);
    other.exec("BEGIN EXCLUSIVE");
    OffloadPlan plan;
    plan.items.push_back(Candidate(file, false, 3, 3, Date{0}, LastUsedSource::modificationDate));
    bool done = false;
    model->operations().runPlan(plan, false, false, nullptr, [&](std::optional<RunSummary>) { done = true; });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    const std::optional<std::string> line = model->state().lastRun;
    ASSERT_TRUE(line);
    other.exec("ROLLBACK");
    ASSERT_TRUE(pumpUntil([&] {
        const auto mark = model->journal()->mark("lastRun");
        return mark && mark->value == *line;
    }));
}

}  // namespace
}  // namespace keldwick::test
