// Start, refresh, the engine for the current drive and rules, and the pins that feed
// the scan rules.

#include <memory>

#include "foundation/Log.h"
#include "foundation/PathUtil.h"
#include "foundation/XdgUserDirs.h"
#include "model/AppModel.h"
#include "model/StatusTexts.h"
#include "model/AutomaticCheck.h"
#include "model/FreedMemory.h"

namespace keldwick {

void AppModel::start() {
    assertMainThread();
    startup_.start(instanceLock_ != nullptr);
}

void AppModel::refresh(Done done) {
    assertMainThread();
    if (done) refreshWaiters_.push_back(std::move(done));
    firstReadRetry_.reset();
    // A newer refresh replaces one still reading: its values are the ones to show, and its
    // end calls the waiters.
    refreshJob_.run<RefreshReading>(
        WorkPriority::user,
        [sources = refreshSources(), journal = journal_, withMarks = !state_.journalRead,
         turn = drives_.startReading()](const LatestJob::Cancel&) {
            RefreshReading reading = readRefresh(sources);
            reading.placesTurn = turn;
            if (withMarks && !reading.journalError) reading.marks = readMarks(*journal);
            return reading;
        },
        [this](EngineOutcome<RefreshReading> outcome) {
            if (outcome.succeeded()) return applyRefresh(std::move(*outcome.value));
            Log::error("app", "Reading the state again failed: " + outcome.errorText());
            retryFirstRead();
        });
}

void AppModel::readFreeSpace(Done done) {
    assertMainThread();
    freeSpaceJob_.run<std::optional<int64_t>>(
        WorkPriority::user,
        [read = services_.facts.availableBytes, home = state_.home](const LatestJob::Cancel&) {
            return read ? read(home) : std::nullopt;
        },
        [this, done = std::move(done)](EngineOutcome<std::optional<int64_t>> outcome) {
            if (outcome.succeeded() && *outcome.value) modelStore_.set<ModelField::computerFreeBytes>(**outcome.value);
            if (done) done();
        });
}

void AppModel::afterJournalRead(Done then) {
    assertMainThread();
    if (state_.journalRead) return then();
    refreshWaiters_.push_back(std::move(then));
    // The reading under way, or the retry waiting, ends with it.
    if (!refreshJob_.isRunning() && !firstReadRetry_) refresh();
}

void AppModel::retryFirstRead() {
    if (state_.journalRead || firstReadRetry_) return;
    // Another program may hold the journal: it is asked again as a waiting move is, never
    // backing off, so what waits goes as soon as the journal is let go (each try waits on a
    // worker for the journal's busy timeout before it fails again). The waiters are kept.
    firstReadRetry_ = services_.timers->after(journalRetrySeconds, [this] {
        firstReadRetry_.reset();
        refresh();
    });
}

RefreshSources AppModel::refreshSources() const {
    return RefreshSources{state_.home,    state_.settings.drive, journal_,
                          locator_,       services_.facts,       state_.records, state_.settings.managedFolders,
                          recordsStamp_,  restored_};
}

void AppModel::applyRefresh(RefreshReading reading) {
    assertMainThread();
    // The drive was changed while this was read: what was read belongs to the old one.
    if (reading.drive != state_.settings.drive) {
        refresh();
        return;
    }
    modelStore_.set<ModelField::computerFreeBytes>(reading.freeBytes);
    modelStore_.set<ModelField::computerTotalBytes>(reading.totalBytes);
    drives_.applyHomeAccess(reading.homeAccess);
    // A mount change read after this reading started and acted on before it holds the
    // newer places of the drives.
    const bool placesCurrent = drives_.apply(std::move(reading.chosenDrive), reading.placesTurn);

    if (reading.records) {
        // Whichever list isn't kept, the old one or the one just read, is freed elsewhere.
        RecordList replaced = state_.records;
        if (modelStore_.set<ModelField::records>(*reading.records)) releaseElsewhere(std::move(replaced));
        if (!reading.records->sharesWith(state_.records)) releaseElsewhere(std::move(*reading.records));
        modelStore_.set<ModelField::otherDrives>(otherDrives(reading.otherDrives, state_.otherDrives, !placesCurrent));
        modelStore_.set<ModelField::hasBroughtFilesBack>(reading.hasBroughtFilesBack);
        recordsStamp_ = reading.recordsStamp;
        restored_ = reading.restored;
    }
    bool rulesChanged = false;
    if (reading.pins) rulesChanged = modelStore_.set<ModelField::pins>(std::move(*reading.pins));
    if (reading.marks) applyMarks(*reading.marks);
    noteJournalRead(reading.journalError);
    const bool firstRead = !state_.journalRead && reading.records && reading.pins && reading.marks;

    if (reading.records) {
        auto restored = recentlyRestored(reading.restored, now(), state_.settings.minimumAgeDays);
        rulesChanged = modelStore_.set<ModelField::recentlyRestored>(std::move(restored)) || rulesChanged;
        // The rest of the reading is free once this returns; a reading that kept the
        // records it had read nothing to give back.
        if (reading.recordsRead) releaseFreedMemorySoon();
    }
    if (rulesChanged || firstRead) setEngine(makeEngine());
    if (firstRead) modelStore_.set<ModelField::journalRead>(true);
    if (!state_.journalRead) {
        // Whoever waits acts on the pins and records, which are still unknown; a move the
        // user asked for says it waits.
        if (movesAwaitingRead_ > 0) showJournalWait();
        retryFirstRead();
        return;
    }
    // A move that waited for this reading asks the journal itself when it runs.
    if (firstRead && queuedMoves_.empty()) stopWaitingForJournal();

    auto waiters = std::move(refreshWaiters_);
    refreshWaiters_.clear();
    for (auto& waiter : waiters) {
        waiter();
    }
}

void AppModel::noteJournalRead(const std::optional<std::string>& error) {
    // A journal that could not be opened stays the problem for the whole run.
    if (state_.journalProblem && !journalProblemIsRead_) return;
    journalProblemIsRead_ = error.has_value();
    modelStore_.set<ModelField::journalProblem>(error);
}

std::shared_ptr<EngineOperations> AppModel::makeEngine(std::optional<RuleList> rules) {
    assertMainThread();
    EngineSpec spec;
    spec.journal = journal_;
    spec.drive = state_.settings.drive.value_or(Drive{"", "No drive"});
    spec.locator = locator_;
    spec.configuration = engineConfiguration(state_);
    spec.rules = rules ? std::move(*rules) : scanRules();
    if (services_.facts.iconPlacing) spec.icons = services_.facts.iconPlacing(XdgUserDirs::desktop(state_.home));
    if (!spec.icons) spec.icons = std::make_shared<NoIconPlacing>();
    return services_.engines(spec);
}

RuleList AppModel::scanRules() const { return keldwick::scanRules(state_); }


void AppModel::pin(const std::vector<std::string>& paths) {
    assertMainThread();
    std::vector<std::string> forms;
    for (const auto& path : paths) forms.push_back(pinForm(path));
    writePins(std::move(forms), std::nullopt, {});
}

void AppModel::unpin(const std::string& path, std::function<void(std::optional<std::string>)> done) {
    assertMainThread();
    writePins({}, path, std::move(done));
}

namespace {

// A journal another program holds is named so, not in SQLite's words.
std::string journalFailureText(const std::exception& error) {
    return Journal::heldElsewhere(error) ? Journal::heldElsewhereText : error.what();
}

struct PinsWritten {
    std::optional<std::vector<std::string>> pins;  // none when they couldn't be read
    std::optional<std::string> problem;
};

}  // namespace

void AppModel::writePins(std::vector<std::string> adding, std::optional<std::string> removing,
                         std::function<void(std::optional<std::string>)> done) {
    // Written and read on a worker: the windows never wait for the journal.
    work_.run<PinsWritten>(
        WorkPriority::user,
        [journal = journal_, adding = std::move(adding), removing = std::move(removing)] {
            PinsWritten written;
            for (const auto& form : adding) {
                try {
                    journal->pin(form);
                } catch (const std::exception&) {
                    // The next path is still pinned; this one shows as not pinned in the list.
                }
            }
            if (removing) {
                try {
                    journal->unpin(*removing);
                } catch (const std::exception& e) {
                    written.problem = journalFailureText(e);
                }
            }
            try {
                written.pins = journal->pins();
            } catch (const std::exception& e) {
                if (!written.problem) written.problem = journalFailureText(e);
            }
            return written;
        },
        [this, done = std::move(done)](EngineOutcome<PinsWritten> outcome) {
            std::optional<std::string> problem =
                outcome.succeeded() ? outcome.value->problem : std::optional(outcome.errorText());
            // Pins that couldn't be read keep the list shown: an empty one would let the
            // next run move what the user pinned.
            if (outcome.succeeded() && outcome.value->pins) {
                modelStore_.set<ModelField::pins>(std::move(*outcome.value->pins));
                setEngine(makeEngine());
                modelStore_.set<ModelField::stall>(std::nullopt);
            }
            if (done) done(std::move(problem));
        });
}

}  // namespace keldwick
