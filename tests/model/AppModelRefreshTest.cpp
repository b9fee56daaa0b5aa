// The model's refresh reads the disk off the main thread: the main thread keeps ticking
// while the journal is slow, only the latest refresh applies, and a journal that can't be
// read keeps what was shown and says so.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimer>

#include <chrono>
#include <cstdio>

#include "foundation/Clock.h"
#include "foundation/SQLiteConnection.h"
#include "model/ModelFakes.h"
#include "model/RefreshReading.h"
#include "model/StatusTexts.h"

namespace keldwick::test {
namespace {

// Counts the main thread's timer ticks, as a window's animation would see them.
struct Ticker {
    QTimer timer;
    int ticks = 0;
    Ticker() {
        QObject::connect(&timer, &QTimer::timeout, [this] { ++ticks; });
        timer.start(1);
    }
};

class AppModelRefreshTest : public ::testing::Test {
protected:
    ModelWorld world;

    std::unique_ptr<AppModel> readyModel() {
        world.writeReadySettings();
        world.locator->set(world.drive.id, world.driveRoot);
        return world.make();
    }
};

TEST_F(AppModelRefreshTest, AfterWorkTheMainThreadTicksWhileTheJournalIsRead) {
    auto model = readyModel();
    ASSERT_TRUE(refreshed(*model));
    model->journal()->insert(recordOn(world.home + "/a.mov", world.drive.id));
    JournalHold hold(*model->journal());

    bool done = false;
    model->operations().perform<int>(
        Activity::moving, nullptr,
        [](EngineOperations&, const EngineOperations::Cancel&, const EngineOperations::Progress&) { return 1; },
        [&](EngineOutcome<int>) { done = true; });
    model->refresh();  // as the panel does when it opens
    Ticker ticker;
    ASSERT_TRUE(pumpUntil([&] { return ticker.ticks >= 30; }));
    // Still reading: the work is not settled and nothing was applied.
    EXPECT_FALSE(done);
    EXPECT_EQ(model->state().activity, Activity::moving);
    EXPECT_TRUE(model->state().records.empty());

    hold.release();
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(model->state().activity, Activity::idle);
    EXPECT_FALSE(model->operations().currentJob());
    EXPECT_EQ(model->state().records.size(), 1u);
}

TEST_F(AppModelRefreshTest, OnlyTheLatestRefreshApplies) {
    world.writeReadySettings();
    world.locator->set(world.drive.id, world.driveRoot);
    auto held = std::make_shared<HeldExecutor>();
    AppServices services = world.services();
    services.background = held;
    auto model = std::make_unique<AppModel>(world.environment(),
                                            std::move(services));
    FieldChanges records(model->store(), ModelField::records);
    std::vector<std::string> called;
    model->refresh([&] { called.push_back("first"); });
    model->journal()->insert(recordOn(world.home + "/a.mov", world.drive.id));
    model->refresh([&] { called.push_back("second"); });
    ASSERT_EQ(held->held(), 2u);

    // The newer one ends first: it applies, and both callers hear of it, in order.
    held->runHeld(1);
    ASSERT_TRUE(pumpUntil([&] { return called.size() == 2; }));
    EXPECT_EQ(called, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(model->state().records.size(), 1u);
    EXPECT_EQ(records.count(), 1);

    // The overtaken one ends last, whatever it read: it is dropped.
    model->journal()->insert(recordOn(world.home + "/b.mov", world.drive.id));
    held->runHeld(0);
    QCoreApplication::processEvents();
    EXPECT_EQ(model->state().records.size(), 1u);
    EXPECT_EQ(records.count(), 1);
    EXPECT_EQ(called.size(), 2u);
}

TEST_F(AppModelRefreshTest, AReadingMadeForADriveNoLongerChosenIsReadAgain) {
    world.writeReadySettings();
    const Drive second{"6F1C2A5E-0000-4000-8000-000000000002", "Second"};
    const std::string secondRoot = world.dir / "second";
    makeDirs(secondRoot);
    world.locator->set(world.drive.id, world.driveRoot);
    world.locator->set(second.id, secondRoot);
    auto held = std::make_shared<HeldExecutor>();
    AppServices services = world.services();
    services.background = held;
    auto model = std::make_unique<AppModel>(world.environment(),
                                            std::move(services));
    bool applied = false;
    model->refresh([&] { applied = true; });
    model->settings().update([&](AppSettings& settings) { settings.drive = second; });
    ASSERT_EQ(model->state().driveRoot, secondRoot);
    const size_t before = held->held();

    held->runHeld(0);  // read for the first drive
    QCoreApplication::processEvents();
    EXPECT_EQ(model->state().driveRoot, secondRoot);
    EXPECT_FALSE(applied);
    ASSERT_EQ(held->held(), before);  // one read again in its place

    held->runHeld(before - 1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(applied);
    EXPECT_EQ(model->state().driveRoot, secondRoot);
}

TEST_F(AppModelRefreshTest, AJournalThatFailsToReadKeepsWhatWasShownAndSaysSo) {
    for (const std::string table : {"records", "pins"}) {
        ModelWorld world;
        world.writeReadySettings();
        world.locator->set(world.drive.id, world.driveRoot);
        auto model = world.make();
        auto& journal = *model->journal();
        journal.insert(recordOn(world.home + "/a.mov", world.drive.id));
        journal.pin(world.home + "/Keep");
        ASSERT_TRUE(refreshed(*model));
        const auto shownRecords = model->state().records;
        ASSERT_EQ(shownRecords.size(), 1u);
        FieldChanges recordsChanged(model->store(), ModelField::records);
        FieldChanges pinsChanged(model->store(), ModelField::pins);

        journal.db().exec("ALTER TABLE " + table + " RENAME TO " + table + "_away");
        ASSERT_TRUE(refreshed(*model));
        EXPECT_EQ(model->state().records, shownRecords) << table;
        EXPECT_EQ(model->state().pins, std::vector<std::string>{world.home + "/Keep"}) << table;
        EXPECT_EQ(recordsChanged.count(), 0) << table;
        EXPECT_EQ(pinsChanged.count(), 0) << table;
        ASSERT_TRUE(model->state().journalProblem) << table;
        EXPECT_NE(model->state().journalProblem->find(table), std::string::npos) << *model->state().journalProblem;
        EXPECT_FALSE(canOffload(model->state()));
        EXPECT_EQ(statusText(model->state()).headline, "Keldwick can't open its records");

        // Readable again: the problem is gone at the next refresh.
        journal.db().exec("ALTER TABLE " + table + "_away RENAME TO " + table);
        ASSERT_TRUE(refreshed(*model));
        EXPECT_FALSE(model->state().journalProblem) << table;
        EXPECT_TRUE(canOffload(model->state()));
        EXPECT_EQ(model->state().records, shownRecords) << table;
    }
}

// The records are held once: a refresh that reads the same records keeps the very list
// the model and its windows share, a copy of the state shares it too, and a refresh that
// reads a change replaces the list without touching a copy taken before.
TEST_F(AppModelRefreshTest, TheRecordsAreSharedUntilARefreshReadsAChange) {
    auto model = readyModel();
    auto& journal = *model->journal();
    const int64_t id = journal.insert(recordOn(world.home + "/a.mov", world.drive.id)).id;
    journal.insert(recordOn(world.home + "/b.mov", world.drive.id));
    ASSERT_TRUE(refreshed(*model));
    const RecordList shown = model->state().records;
    ASSERT_EQ(shown.size(), 2u);
    const ModelState copy = model->state();
    EXPECT_TRUE(copy.records.sharesWith(shown));

    FieldChanges recordsChanged(model->store(), ModelField::records);
    ASSERT_TRUE(refreshed(*model));
    EXPECT_TRUE(model->state().records.sharesWith(shown));
    EXPECT_EQ(recordsChanged.count(), 0);

    journal.setPhase(id, Phase::linkMissing);
    ASSERT_TRUE(refreshed(*model));
    EXPECT_EQ(recordsChanged.count(), 1);
    EXPECT_FALSE(model->state().records.sharesWith(shown));
    const auto phaseOf = [](const RecordList& records, int64_t wanted) {
        for (const auto& record : records)
            if (record.id == wanted) return record.phase;
        return Phase::abandoned;
    };
    EXPECT_EQ(phaseOf(model->state().records, id), Phase::linkMissing);
    EXPECT_EQ(phaseOf(shown, id), Phase::offloaded);

    // A list edited where it is shared is copied first.
    RecordList edited = shown;
    edited.push_back(shown.front());
    EXPECT_EQ(edited.size(), 3u);
    EXPECT_EQ(shown.size(), 2u);
}

// The model holds each record as its windows show and act by it: the checksums and the
// item's identity, folder and stamp stay in the journal, where the engine reads them by
// id. A record whose shown part changed is shown anew; one whose other fields changed
// keeps the list.
TEST_F(AppModelRefreshTest, TheModelHoldsWhatItShowsOfEachRecord) {
    auto model = readyModel();
    auto& journal = *model->journal();
    NewRecord inserted = recordOn(world.home + "/a.mov", world.drive.id, Phase::offloadCopying);
    inserted.homeFolder = "2049:12";
    inserted.itemStamp = "1000:1700000000:0";
    const OffloadRecord record = journal.insert(inserted);
    journal.markVerified(record.id, std::string(64, 'c'), std::nullopt, "2049:13:1700000000.5");
    journal.setPhase(record.id, Phase::linkMissing, "The shortcut was deleted");
    const OffloadRecord full = journal.record(record.id).value();
    ASSERT_TRUE(full.checksum && full.originalIdentity && full.homeFolder && full.itemStamp);

    ASSERT_TRUE(refreshed(*model));
    ASSERT_EQ(model->state().records.size(), 1u);
    OffloadRecord expected = full;
    expected.checksum = expected.originalIdentity = expected.homeFolder = expected.itemStamp = std::nullopt;
    EXPECT_EQ(model->state().records.front(), expected);

    const RecordList shown = model->state().records;
    journal.setRestoreChecksum(record.id, std::string(64, 'd'));
    ASSERT_TRUE(refreshed(*model));
    EXPECT_TRUE(model->state().records.sharesWith(shown));
    journal.setPhase(record.id, Phase::offloaded);
    ASSERT_TRUE(refreshed(*model));
    EXPECT_EQ(model->state().records.front().phase, Phase::offloaded);
    EXPECT_FALSE(model->state().records.front().error);
}

// A refresh over a journal that has not changed since the last reading reads no record
// (at rest the periodic check then costs nothing that grows with the records); any change
// to the journal, by this connection or another, is read in full.
TEST_F(AppModelRefreshTest, AnUnchangedJournalIsNotReadAgain) {
    world.writeReadySettings();
    world.locator->set(world.drive.id, world.driveRoot);
    auto journal = Journal::open(world.dir / "journal.sqlite", Clock::system());
    auto other = Journal::open(world.dir / "journal.sqlite", Clock::system());
    journal->insert(recordOn(world.home + "/a.mov", world.drive.id));
    journal->insert(recordOn(world.home + "/b.mov", world.drive.id, Phase::restored));
    AppServices services = world.services();
    RefreshSources sources{world.home, world.drive, journal, world.locator, services.facts, {}, {}, std::nullopt, {}};

    auto read = [&] {
        RefreshReading reading = readRefresh(sources);
        EXPECT_FALSE(reading.journalError);
        // As the model keeps a reading.
        sources.shown = *reading.records;
        sources.recordsStamp = reading.recordsStamp;
        sources.restored = reading.restored;
        return reading;
    };
    RefreshReading first = read();
    EXPECT_TRUE(first.recordsRead);
    ASSERT_EQ(first.records->size(), 1u);
    EXPECT_EQ(first.restored.size(), 1u);

    RefreshReading again = read();
    EXPECT_FALSE(again.recordsRead);
    EXPECT_TRUE(again.records->sharesWith(first.records.value()));
    EXPECT_TRUE(again.restored.sharesWith(first.restored));
    EXPECT_TRUE(again.hasBroughtFilesBack);

    other->insert(recordOn(world.home + "/c.mov", world.drive.id));
    RefreshReading afterOther = read();
    EXPECT_TRUE(afterOther.recordsRead);
    EXPECT_EQ(afterOther.records->size(), 2u);

    journal->setPhase(afterOther.records->front().id, Phase::linkMissing);
    RefreshReading afterOwn = read();
    EXPECT_TRUE(afterOwn.recordsRead);
    EXPECT_EQ(afterOwn.records->front().phase, Phase::linkMissing);
    EXPECT_FALSE(read().recordsRead);
}

}  // namespace
}  // namespace keldwick::test

namespace keldwick::test {
namespace {

// A model whose work waits for the test, over a journal that keeps a pin, an item just
// brought back and the last run's line.
struct HeldStart {
    ModelWorld world;
    std::string pinned = world.home + "/Keep";
    std::shared_ptr<HeldExecutor> held = std::make_shared<HeldExecutor>();
    std::unique_ptr<AppModel> model;

    HeldStart() {
        world.writeReadySettings();
        world.locator->set(world.drive.id, world.driveRoot);
        makeDirs(pinned);
        writeFile(pinned + "/a.txt", "kept");
        {
            auto journal = Journal::open(world.support + "/journal.sqlite", world.clock);
            journal->pin(pinned);
            journal->insert(recordOn(world.home + "/back.mov", world.drive.id, Phase::restored));
            journal->setMark("lastRun", {world.clock->now(), "Moved 3 items"});
        }
        AppServices services = world.services();
        services.background = held;
        model = std::make_unique<AppModel>(world.environment(),
                                           std::move(services));
    }

    // Runs the held work, oldest first, until `done` holds or none is left.
    bool runUntil(const std::function<bool()>& done) {
        while (!done() && held->held() > 0) {
            held->runHeld(0);
            QCoreApplication::processEvents();
        }
        return done();
    }
};

// Start, a hand-picked move and Free Up Space touch no journal on the main thread (its lock
// is held elsewhere meanwhile); what the journal keeps lands from the worker, and only
// then are the move judged and the preview opened, by the pins read.
TEST(AppModelStartTest, TheJournalIsReadOnAWorkerAndWhatNeedsItWaits) {
    HeldStart start;
    AppModel& model = *start.model;
    std::optional<std::optional<std::string>> judged;
    {
        JournalHold hold(*model.journal());
        model.start();
        model.moveToDrive({start.pinned + "/a.txt"}, {}, [&](std::optional<std::string> why) { judged = why; });
        model.openPreview(PreviewKind::manual, std::nullopt, std::nullopt, true);
        EXPECT_TRUE(hold.holding());
    }
    const ModelState& state = model.state();
    EXPECT_FALSE(state.journalRead);
    EXPECT_TRUE(state.pins.empty());
    EXPECT_TRUE(state.recentlyRestored.empty());
    EXPECT_FALSE(state.lastRun);
    EXPECT_FALSE(judged);
    EXPECT_FALSE(model.preview());
    EXPECT_EQ(model.queuedMoves(), 0u);

    ASSERT_TRUE(start.runUntil([&] { return state.journalRead; }));
    EXPECT_EQ(state.pins, std::vector<std::string>{start.pinned});
    EXPECT_EQ(state.recentlyRestored, std::vector<std::string>{start.world.home + "/back.mov"});
    EXPECT_EQ(state.lastRun, "Moved 3 items");
    EXPECT_EQ(state.records.size(), 0u);
    ASSERT_TRUE(judged);
    EXPECT_TRUE(judged->has_value()) << "a pinned item is refused";
    EXPECT_EQ(model.queuedMoves(), 0u);
    EXPECT_TRUE(model.preview());
}

// A hand-over that arrives while the start-up reads are in flight moves once they land:
// whether it comes before the reading runs or after it ran and before its answer reached
// the main thread, and though start-up recovery follows the reading at once.
TEST(AppModelStartTest, AHandOverWhileTheStartUpReadsAreInFlightStillMoves) {
    for (const bool readingRan : {false, true}) {
        SCOPED_TRACE(readingRan ? "after the reading ran" : "before the reading ran");
        HeldStart start;
        AppModel& model = *start.model;
        const std::string film = start.world.home + "/Downloads/film.bin";
        makeDirs(start.world.home + "/Downloads");
        writeFile(film, "film");
        start.world.engines->script = [](FakeEngine& engine) {
            engine.onRun = [](const OffloadPlan& plan, bool, const EngineOperations::Cancel&,
                              const EngineOperations::Progress&) {
                RunSummary summary;
                for (const auto& item : plan.items) summary.completed.push_back(item.path);
                return summary;
            };
        };
        model.start();
        ASSERT_GT(start.held->held(), 0u);
        if (readingRan) start.held->runHeld(0);  // its answer waits in the event queue
        std::optional<std::vector<std::string>> stays;
        model.handOver({film}, [&](std::vector<std::string> stay) { stays = std::move(stay); });
        auto moved = [&] {
            for (const auto& engine : start.world.engines->built)
                for (const auto& call : engine->calls())
                    if (call == "run " + film) return true;
            return false;
        };
        ASSERT_TRUE(start.runUntil([&] { return moved() && stays; }));
        EXPECT_EQ(*stays, std::vector<std::string>{});
        EXPECT_EQ(model.queuedMoves(), 0u);
        start.runUntil([] { return false; });  // the run's line written, as the model's end waits for it
    }
}

// The main thread's longest wait between two ticks of a 1 ms timer, as a window's
// animation would see it.
struct GapMeter {
    QTimer timer;
    std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration worst{};
    GapMeter() {
        QObject::connect(&timer, &QTimer::timeout, [this] { note(); });
        timer.start(1);
    }
    void note() {
        const auto now = std::chrono::steady_clock::now();
        worst = std::max(worst, now - last);
        last = now;
    }
};

// Another program holds the journal in an exclusive transaction (the sqlite3 shell) while
// the program starts and while a pin is removed: the main thread never waits for it, the
// start-up reads land, and the pin is removed once it lets go.
TEST(AppModelStartTest, AJournalHeldExclusiveNeverHoldsUpTheMainThread) {
    ModelWorld world;
    world.writeReadySettings();
    world.locator->set(world.drive.id, world.driveRoot);
    const std::string pinned = world.home + "/Keep";
    makeDirs(pinned);
    Journal::open(world.support + "/journal.sqlite", world.clock)->pin(pinned);
    SQLiteConnection other(world.support + "/journal.sqlite", 0);
    other.exec("BEGIN EXCLUSIVE");

    GapMeter gaps;
    gaps.note();
    auto model = world.make();
    model->start();
    gaps.note();  // building and starting the model counts as one gap
    ASSERT_TRUE(pumpUntil([&] { return model->state().journalRead; }));
    EXPECT_EQ(model->state().pins, std::vector<std::string>{pinned});

    std::optional<std::optional<std::string>> answer;
    model->unpin(pinned, [&](std::optional<std::string> problem) { answer = problem; });
    // Let go after 1.5 s, within the journal's own wait of 5 s.
    QTimer::singleShot(1500, [&] { other.exec("COMMIT"); });
    ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); }));
    EXPECT_EQ(*answer, std::nullopt);
    EXPECT_TRUE(model->state().pins.empty());
    const auto worst = std::chrono::duration_cast<std::chrono::milliseconds>(gaps.worst);
    std::printf("The main thread's longest gap with the journal held: %lld ms\n", static_cast<long long>(worst.count()));
    EXPECT_LT(worst, std::chrono::milliseconds(1000));
}

// A first reading that fails (another program's change of the tables, a held journal)
// keeps what waits for it, says a move waits, and is tried again at the same pace until it
// succeeds: a move never waits long after the journal is let go.
TEST(AppModelStartTest, AFailedFirstReadingIsTriedAgainAndKeepsWhatWaits) {
    HeldStart start;
    AppModel& model = *start.model;
    model.journal()->db().exec("ALTER TABLE pins RENAME TO pins_away");
    model.start();
    std::optional<std::optional<std::string>> judged;
    model.moveToDrive({start.pinned + "/a.txt"}, {}, [&](std::optional<std::string> why) { judged = why; });
    ASSERT_TRUE(start.runUntil([&] { return model.state().journalProblem.has_value(); }));
    start.runUntil([] { return false; });
    EXPECT_FALSE(model.state().journalRead);
    EXPECT_FALSE(judged);
    EXPECT_EQ(model.state().activity, Activity::idle);
    EXPECT_TRUE(model.state().journalWait);
    for (int attempt = 0; attempt < 4; ++attempt) {
        EXPECT_EQ(start.world.timers->nextDue(), 2.0);
        start.world.timers->advance(2);
        start.runUntil([] { return false; });
        EXPECT_FALSE(model.state().journalRead);
    }

    model.journal()->db().exec("ALTER TABLE pins_away RENAME TO pins");
    start.world.timers->advance(2);
    ASSERT_TRUE(start.runUntil([&] { return model.state().journalRead; }));
    EXPECT_EQ(model.state().pins, std::vector<std::string>{start.pinned});
    EXPECT_FALSE(model.state().journalProblem);
    EXPECT_FALSE(model.state().journalWait);
    EXPECT_TRUE(judged);
}

// Unpinning writes and reads the journal on a worker: the main thread returns with the
// journal's lock held elsewhere, the pins shown stay until the new list lands, and a
// failure is told and keeps the list.
TEST(AppModelStartTest, UnpinningWaitsForTheJournalOnAWorker) {
    ModelWorld world;
    world.writeReadySettings();
    auto model = world.make();
    makeDirs(world.home + "/Keep");
    model->pin({world.home + "/Keep"});
    ASSERT_TRUE(pumpUntil([&] { return model->state().pins.size() == 1u; }));

    struct Case {
        const char* name;
        bool tableAway;
        std::vector<std::string> pinsAfter;
        bool told;
    };
    for (const Case& c : {Case{"failed", true, {world.home + "/Keep"}, true}, Case{"removed", false, {}, false}}) {
        if (c.tableAway) model->journal()->db().exec("ALTER TABLE pins RENAME TO pins_away");
        std::optional<std::optional<std::string>> answer;
        {
            JournalHold hold(*model->journal());
            model->unpin(world.home + "/Keep", [&](std::optional<std::string> problem) { answer = problem; });
            EXPECT_TRUE(hold.holding()) << c.name;
            QCoreApplication::processEvents();
            EXPECT_FALSE(answer) << c.name;
            EXPECT_EQ(model->state().pins.size(), 1u) << c.name;
        }
        ASSERT_TRUE(pumpUntil([&] { return answer.has_value(); })) << c.name;
        EXPECT_EQ(answer->has_value(), c.told) << c.name;
        EXPECT_EQ(model->state().pins, c.pinsAfter) << c.name;
        if (c.tableAway) model->journal()->db().exec("ALTER TABLE pins_away RENAME TO pins");
    }
}

}  // namespace
}  // namespace keldwick::test
