/*
 * Implements the fakes the model tests run on. ManualTimers keeps armed callbacks in a list and
 * fires them, in due order, only when a test advances the shared ManualClock. CountingExecutor
 * runs each piece of work on its own detached thread and counts what is still running, so tests
 * and the world's destructor can wait for idle. FakeEngine logs each operation as a text line and
 * defers to callbacks a test sets; EngineLog builds those engines and keeps every one. ModelWorld
 * wires the fakes into AppServices, and the free helpers spin the Qt event loop until a condition
 * holds.
 */
#include "model/ModelFakes.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QThread>
#include <algorithm>
#include <thread>

#include "scanning/SettingsStore.h"

namespace keldwick::test {

namespace {

// The handle the model gets back: destroying it clears the shared flag, so advance drops that
// entry unfired.
class ManualTimer final : public Timer {
public:
    explicit ManualTimer(std::shared_ptr<bool> alive) : alive_(std::move(alive)) {}
    ~ManualTimer() override { *alive_ = false; }

private:
    std::shared_ptr<bool> alive_;
};

}  // namespace

std::unique_ptr<Timer> ManualTimers::after(double seconds, std::function<void()> fire) {
    auto alive = std::make_shared<bool>(true);
    // A negative delay is clamped to zero and fires at the next advance; the order number breaks
    // ties between equal due times.
    entries_.push_back({clock_->now().secondsSince1970 + std::max(seconds, 0.0), nextOrder_++, std::move(fire), alive});
    return std::make_unique<ManualTimer>(alive);
}

// The earliest entry is searched for again after each fire, so a timer armed by a callback inside
// the window fires in the same call. Example: at 100, advance(5) with timers due at 102 and 104;
// if the 102 one arms a one-second timer, that fires at 103, before 104, and the clock ends at
// 105.
void ManualTimers::advance(double seconds) {
    const double end = clock_->now().secondsSince1970 + seconds;
    while (true) {
        std::erase_if(entries_, [](const Entry& e) { return !*e.alive; });
        auto next = std::min_element(entries_.begin(), entries_.end(), [](const Entry& a, const Entry& b) {
            return a.due != b.due ? a.due < b.due : a.order < b.order;
        });
        if (next == entries_.end() || next->due > end) break;
        Entry entry = std::move(*next);
        entries_.erase(next);
        // The max keeps the clock from moving back when an entry was due before now.
        clock_->set(Date{std::max(entry.due, clock_->now().secondsSince1970)});
        *entry.alive = false;
        entry.fire();
        // Work the callback queued for the main thread runs before the next timer.
        QCoreApplication::processEvents();
    }
    // The clock lands exactly on the end even when nothing was due.
    clock_->set(Date{end});
}

// Every due time shifts by the same amount, so each timer's remaining delay is unchanged: one due
// in 30 seconds still fires after advance(30), whatever the jump.
void ManualTimers::jumpClock(double seconds) {
    for (auto& entry : entries_) entry.due += seconds;
    clock_->set(clock_->now().adding(seconds));
}

// Cancelled entries stay in the list until advance erases them, hence the count of live ones.
size_t ManualTimers::pending() const {
    return std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return *e.alive; });
}

std::optional<double> ManualTimers::nextDue() const {
    std::optional<double> due;
    for (const auto& e : entries_)
        if (*e.alive && (!due || e.due < *due)) due = e.due;
    if (!due) return std::nullopt;
    return *due - clock_->now().secondsSince1970;
}

// The counter rises on the calling thread before the thread starts, so a waitIdle right after run
// cannot see zero too early.
void CountingExecutor::run(WorkPriority priority, std::function<void()> work) {
    (priority == WorkPriority::user ? userRuns : backgroundRuns)++;
    {
        std::lock_guard guard(lock_);
        ++running_;
    }
    std::thread([this, work = std::move(work)]() mutable {
        work();
        // Destroys what the work captured before idle is signalled, so a waiter resuming never
        // outlives it.
        work = nullptr;
        // Notified under the lock: once a waiter sees none running, this thread is done with us.
        std::lock_guard guard(lock_);
        --running_;
        idle_.notify_all();
    }).detach();
}

bool CountingExecutor::waitIdle(std::chrono::milliseconds limit) {
    std::unique_lock guard(lock_);
    // False when work is still running after the limit.
    return idle_.wait_for(guard, limit, [this] { return running_ == 0; });
}

// Nothing runs and the priority is ignored until the test calls runHeld.
void HeldExecutor::run(WorkPriority, std::function<void()> work) { work_.push_back(std::move(work)); }

void HeldExecutor::runHeld(size_t index) {
    // at throws on a bad index; after the erase, later held work shifts down by one.
    auto work = std::move(work_.at(index));
    work_.erase(work_.begin() + static_cast<std::ptrdiff_t>(index));
    // A fresh thread, so the work runs off the main thread, yet the caller blocks until it ends.
    std::thread(std::move(work)).join();
}

JournalHold::JournalHold(Journal& journal) {
    // The journal's lock is taken first; it is let go when this thread ends, after release or ten
    // seconds.
    thread_ = std::thread([this, &journal] {
        std::lock_guard held(journal.lock());
        std::unique_lock guard(lock_);
        holding_ = true;
        changed_.notify_all();
        changed_.wait_for(guard, std::chrono::seconds(10), [this] { return released_; });
        holding_ = false;
    });
    std::unique_lock guard(lock_);
    // On return the journal's lock is surely held by the other thread.
    changed_.wait(guard, [this] { return holding_; });
}

JournalHold::~JournalHold() {
    // Releasing before the join spares the destructor the ten-second wait.
    release();
    thread_.join();
}

// False right after release even while the thread is still letting go of the journal's lock.
bool JournalHold::holding() {
    std::lock_guard guard(lock_);
    return holding_ && !released_;
}

void JournalHold::release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
}

RunSummary FakeEngine::run(const OffloadPlan& plan, bool dryRun, const Cancel& cancel, const Progress& progress) {
    std::string call = "run";
    for (const auto& item : plan.items) call += " " + item.path;
    // Logged before any script runs, e.g. "run /a /b" for a plan of two items.
    note(std::move(call));
    if (onRun) return onRun(plan, dryRun, cancel, progress);
    return RunSummary{};
}
OffloadRecord FakeEngine::restore(int64_t id, const Cancel&, const Progress&) {
    note("restore " + std::to_string(id));
    return OffloadRecord{};
}
OffloadRecord FakeEngine::restoreAsCopy(int64_t id, const Cancel&, const Progress&) {
    note("restoreAsCopy " + std::to_string(id));
    return OffloadRecord{};
}
RunSummary FakeEngine::restoreAll(const Cancel&, const Progress&) {
    note("restoreAll");
    return RunSummary{};
}
void FakeEngine::discardDriveCopy(int64_t id) { note("discard " + std::to_string(id)); }

std::vector<std::string> FakeEngine::calls() {
    // A copy under the lock, because engine threads append while the test reads.
    std::lock_guard guard(callsLock_);
    return calls_;
}

void FakeEngine::note(std::string call) {
    std::lock_guard guard(callsLock_);
    calls_.push_back(std::move(call));
}

std::vector<RecoveryResult> FakeEngine::recover() {
    ++recoverCalls;
    if (onRecover) return onRecover();
    return {};
}

EngineFactory EngineLog::factory() {
    return [this](const EngineSpec& spec) {
        auto engine = std::make_shared<FakeEngine>(spec);
        // The script runs outside the lock, before the engine is listed or returned.
        if (script) script(*engine);
        std::lock_guard guard(lock);
        built.push_back(engine);
        return engine;
    };
}

std::shared_ptr<FakeEngine> EngineLog::last() {
    std::lock_guard guard(lock);
    // Null when no engine was built yet.
    return built.empty() ? nullptr : built.back();
}

size_t EngineLog::count() {
    std::lock_guard guard(lock);
    return built.size();
}

ModelWorld::ModelWorld() {
    makeDirs(home);
    makeDirs(driveRoot);
}

ModelWorld::~ModelWorld() {
    // A refresh still reading asks this world's facts.
    executor->waitIdle();
}

void ModelWorld::writeReadySettings() {
    AppSettings settings;
    settings.onboardingComplete = true;
    settings.drive = drive;
    settings.managedFolders = {home + "/Downloads"};
    SettingsStore{support + "/settings.json"}.save(settings);
}

// Each lambda captures this world, so it must outlive the model and its threads.
AppServices ModelWorld::services() {
    AppServices s;
    s.clock = clock;
    s.driveSystem = DriveOption::System::live(clock);
    s.timers = timers;
    s.background = executor;
    s.engines = engines->factory();
    s.notifier = notices;
    s.watcher = watcher;
    s.ejectGuard = ejectGuard;
    s.filePicker = picker;
    s.alerts = alerts;
    s.loginItem = loginItem;
    s.preferences = preferences;
    s.terminate = [this] { ++terminations; };
    s.facts.availableBytes = [this](const std::string&) { return freeBytes; };
    s.facts.totalBytes = [this](const std::string&) { return totalBytes; };
    s.facts.homeAccess = [this](const std::string&, const std::vector<std::string>&) {
        ++homeAccessProbes;
        // The blocking folder is reported only when access is refused.
        return HomeAccess::Reading{homeAccess, refusedByMode, homeAccess ? std::nullopt : blockedBy};
    };
    s.facts.volumeInfo = [this](const std::string& path) -> std::optional<VolumeInfo> {
        auto found = volumes.find(path);
        if (found == volumes.end()) return std::nullopt;
        return found->second;
    };
    s.facts.driveNameAt = [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
    // The engine's word on the drive is its own tests' concern: a fixture drive takes moves.
    s.facts.moveRefusal = {};
    s.facts.powerState = [this](const std::string& bsd) -> std::optional<DrivePowerState> {
        // Locked because power is read off the main thread while tests set it.
        std::lock_guard<std::mutex> guard(powerLock_);
        ++powerReadings;
        auto found = powerStates_.find(bsd);
        if (found == powerStates_.end()) return std::nullopt;
        return found->second;
    };
    return s;
}

void ModelWorld::setPowerState(const std::string& kernelName, std::optional<DrivePowerState> state) {
    std::lock_guard<std::mutex> guard(powerLock_);
    if (state) powerStates_[kernelName] = *state;
    else powerStates_.erase(kernelName);
}

AppEnvironment ModelWorld::environment() const {
    return AppEnvironment{home, support, locator, {}, machineID, machineFolder};
}

std::unique_ptr<AppModel> ModelWorld::make() { return std::make_unique<AppModel>(environment(), services()); }

NewRecord recordOn(const std::string& path, const std::string& driveID, Phase phase, bool folder) {
    NewRecord r;
    r.originalPath = path;
    r.driveID = driveID;
    // The last path component: "/h/Downloads/a.pdf" gives "a.pdf"; a path with no slash is kept
    // whole.
    r.driveRelativePath = path.substr(path.rfind('/') + 1);
    r.isDirectory = folder;
    r.size = 1000;
    r.phase = phase;
    return r;
}

// Polls, handling events for up to 10 ms then sleeping 1 ms, and gives up after 20 seconds.
bool pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer timer;
    timer.start();
    // Generous: under a loaded machine (the whole suite beside a build) a background read can
    // wait seconds for a thread; a wait that is never met still fails.
    while (!done()) {
        if (timer.elapsed() > 20000) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    return true;
}

bool refreshed(AppModel& model) {
    bool applied = false;
    model.refresh([&applied] { applied = true; });
    return pumpUntil([&applied] { return applied; });
}

bool settled(AppModel& model, CountingExecutor& executor) {
    // Each round waits for idle and handles the answers; only a round that started no new work and
    // left the model idle counts as settled.
    for (int round = 0; round < 100; ++round) {
        const int started = executor.userRuns + executor.backgroundRuns;
        if (!executor.waitIdle()) return false;
        QCoreApplication::processEvents();
        if (executor.userRuns + executor.backgroundRuns == started && model.state().activity == Activity::idle)
            return true;
    }
    return false;
}

bool volumesRead(AppModel& model) {
    QEventLoop loop;
    bool acted = false;
    model.drives().volumesChanged([&] {
        acted = true;
        loop.quit();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    // Quit from the answer itself: events posted after it wait for the test.
    if (!acted) loop.exec();
    return acted;
}

}  // namespace keldwick::test
