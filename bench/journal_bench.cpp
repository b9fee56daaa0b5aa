// Journal commits against the sqlite3 shell running the same statements on the same rows
// in the same WAL/FULL mode in the same folder, reading every one of 100,000 records (what
// a refresh and start-up recovery read) against SQLite's own interface running the
// statement the journal runs, in this process, every row decoded into values of its own, and
// file hashing against `openssl dgst -sha256`, both reading the file from the medium (its
// pages dropped before each side). The sides take turns within every iteration; each
// benchmark runs three repetitions (or as many as --benchmark_repetitions asks), and the
// summary prints each side's median and spread over them and the ratio of Keldwick's time
// to the peer's (below 1: Keldwick is faster). Commits, which wait on a shared disk, run
// 15 rounds of 1,000 against a shell kept open like the journal, the sides taking turns
// every 50 commits, the side going first alternating; their ratio is the median of the
// rounds' ratios, printed beside each side's fsync and fdatasync calls and system calls
// per commit as `strace -c -f` counts them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/Clock.h"
#include "foundation/Checksum.h"
#include "foundation/Journal.h"
#include "Smoke.h"

using namespace keldwick;
using SteadyClock = std::chrono::steady_clock;

namespace {

std::string benchFolder() {
    static const std::string folder = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/keldwick-bench-XXXXXX";
        if (!mkdtemp(pattern.data())) std::abort();
        return pattern;
    }();
    return folder;
}

std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) std::abort();
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    if (pclose(pipe) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::abort();
    }
    return output;
}

// One item along the offload road: an insert and four phase changes, five commits.
constexpr int commitsPerItem = 5;
const int commitsPerRound = bench::sized(1000, 10);

// The statements a connection runs, each as SQLite expands it with its parameters' values,
// for the shell to run the very same ones.
class StatementLog {
public:
    explicit StatementLog(sqlite3* handle) : handle_(handle) {
        sqlite3_trace_v2(handle_, SQLITE_TRACE_STMT, &StatementLog::traced, this);
    }
    ~StatementLog() { sqlite3_trace_v2(handle_, 0, nullptr, nullptr); }
    StatementLog(const StatementLog&) = delete;
    StatementLog& operator=(const StatementLog&) = delete;
    // The statements since the last take, as one script.
    std::string take() { return std::exchange(script_, std::string()); }
    // How many statements ran since the log began.
    long count() const { return count_; }

private:
    static int traced(unsigned, void* self, void* statement, void* sql) {
        const char* text = static_cast<const char*>(sql);
        if (text && std::strncmp(text, "--", 2) == 0) return 0;  // a trigger's, not a statement
        char* expanded = sqlite3_expanded_sql(static_cast<sqlite3_stmt*>(statement));
        auto& script = static_cast<StatementLog*>(self)->script_;
        ++static_cast<StatementLog*>(self)->count_;
        script += expanded ? expanded : text ? text : "";
        script += ";\n";
        sqlite3_free(expanded);
        return 0;
    }
    sqlite3* handle_;
    std::string script_;
    long count_ = 0;
};

// One round of the journal's commits: items taken along the offload road.
void journalRound(Journal& journal, const NewRecord& item, int items = commitsPerRound / commitsPerItem) {
    for (int i = 0; i < items; ++i) {
        auto record = journal.insert(item);
        journal.markVerified(record.id, std::string(64, 'a'), std::nullopt);
        journal.setPhase(record.id, Phase::offloadSwapping);
        journal.setPhase(record.id, Phase::offloadCleanup);
        journal.setPhase(record.id, Phase::offloaded);
    }
}

// What both databases hold, to check that the shell wrote the rows the journal did.
std::string contentsOf(const std::string& path) {
    return runCommand("sqlite3 -readonly '" + path +
                      "' 'SELECT count(*), max(id), group_concat(DISTINCT phase), sum(length(checksum)) FROM records'");
}

// Each timed round of commits: both sides' seconds, over every repetition.
struct CommitRound {
    double ours = 0, peer = 0;
};
std::vector<CommitRound> commitRounds;
double statementsPerCommit = 0;

// The same settings for the shell as the journal's: WAL (the database is the journal's),
// synchronous=FULL, foreign keys on.
const char* const shellSettings = "PRAGMA synchronous = FULL;\nPRAGMA foreign_keys = ON;\n";

NewRecord benchItem() {
    NewRecord item;
    item.originalPath = "/home/u/Documents/old.mov";
    item.driveID = "DRIVE";
    item.driveRelativePath = "Keldwick/Laptop/home/u/Documents/old.mov";
    item.size = 1 << 30;
    return item;
}

// A sqlite3 shell kept open on one database, as the journal keeps its connection: each
// batch of statements goes to its input, followed by a line it prints back once it has
// run them. It stops at the first failing statement (-bail), which ends the benchmark.
class ShellSession {
public:
    explicit ShellSession(const std::string& database) {
        int input[2], output[2];
        if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) std::abort();
        pid_ = ::fork();
        if (pid_ < 0) std::abort();
        if (pid_ == 0) {
            ::dup2(input[0], STDIN_FILENO);
            ::dup2(output[1], STDOUT_FILENO);
            ::execlp("sqlite3", "sqlite3", "-batch", "-bail", database.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(input[0]);
        ::close(output[1]);
        toShell_ = ::fdopen(input[1], "w");
        fromShell_ = ::fdopen(output[0], "r");
        if (!toShell_ || !fromShell_) std::abort();
    }
    ~ShellSession() {
        std::fclose(toShell_);  // the shell ends at the end of its input
        std::fclose(fromShell_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    ShellSession(const ShellSession&) = delete;
    ShellSession& operator=(const ShellSession&) = delete;

    // Runs `statements` and returns once the shell has run them all.
    void run(const std::string& statements) {
        const std::string done = "keldwick-batch-" + std::to_string(++batches_);
        std::fputs(statements.c_str(), toShell_);
        std::fprintf(toShell_, ".print %s\n", done.c_str());
        std::fflush(toShell_);
        char line[4096];
        while (std::fgets(line, sizeof line, fromShell_))
            if (std::strncmp(line, done.c_str(), done.size()) == 0 && line[done.size()] == '\n') return;
        std::fprintf(stderr, "the sqlite3 shell stopped before the end of a batch\n");
        std::abort();
    }

private:
    pid_t pid_ = -1;
    FILE* toShell_ = nullptr;
    FILE* fromShell_ = nullptr;
    long batches_ = 0;
};

// Commits per batch: the sides take turns this often, so that both meet the shared disk
// in the same state.
const int commitsPerBatch = bench::sized(50, 5);

// The journal and the shell take turns, a batch of commits each, which goes first
// alternating from batch to batch, so that both see the same disk and the same load from
// other processes; a round is 1,000 commits of each. The shell, kept open on a database
// made by the journal (the same tables and indexes), runs the statements the journal ran
// in its batch before, with their values: the same rows, the same transactions, in the
// same mode. Capturing them costs the journal's side a little, not the shell's.
void JournalVsShellCommits(benchmark::State& state) {
    const auto journalPath = benchFolder() + "/journal.sqlite";
    const auto shellPath = benchFolder() + "/shell.sqlite";
    for (const auto& path : {journalPath, shellPath})
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    { Journal made(shellPath, Clock::system()); }
    Journal journal(journalPath, Clock::system());
    const NewRecord item = benchItem();
    StatementLog log(journal.db().handle());
    ShellSession shell(shellPath);
    shell.run(shellSettings);
    const auto journalTurn = [&] {
        const long before = log.count();
        const auto start = SteadyClock::now();
        journalRound(journal, item, commitsPerBatch / commitsPerItem);
        const double seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
        statementsPerCommit = double(log.count() - before) / commitsPerBatch;
        return std::pair{seconds, log.take()};
    };
    const auto shellTurn = [&](const std::string& statements) {
        const auto start = SteadyClock::now();
        shell.run(statements);
        return std::chrono::duration<double>(SteadyClock::now() - start).count();
    };
    // Warm-up, both sides; the journal's next batch is the one the shell runs first.
    shellTurn(journalTurn().second);
    std::string replay = journalTurn().second;

    double journalSeconds = 0, shellSeconds = 0;
    long batches = 0;
    for (auto _ : state) {
        CommitRound round;
        for (int done = 0; done < commitsPerRound; done += commitsPerBatch) {
            double ours = 0, peer = 0;
            std::string next;
            if (batches++ % 2 == 0) {
                std::tie(ours, next) = journalTurn();
                peer = shellTurn(replay);
            } else {
                peer = shellTurn(replay);
                std::tie(ours, next) = journalTurn();
            }
            replay = std::move(next);
            round.ours += ours;
            round.peer += peer;
        }
        commitRounds.push_back(round);
        journalSeconds += round.ours;
        shellSeconds += round.peer;
        state.SetIterationTime(round.ours + round.peer);
    }
    shellTurn(replay);  // the journal's last batch, so that both hold the same rows
    if (contentsOf(journalPath) != contentsOf(shellPath)) state.SkipWithError("the shell wrote other rows");
    // Seconds per round of commits, for the summary.
    const double iterations = double(state.iterations());
    state.counters["ours_s"] = journalSeconds / iterations;
    state.counters["peer_s"] = shellSeconds / iterations;
}

// System calls of a process, as `strace -c -f` counts them: by name, and "total"; none
// when the command fails. LeakSanitizer can't run under strace: a sanitized build's child
// runs without it.
std::optional<std::map<std::string, double>> countedCalls(const std::string& command) {
    const std::string summary = benchFolder() + "/strace.txt";
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0";
    if (std::system(("ASAN_OPTIONS='" + options + "' strace -f -c -o '" + summary + "' " + command + " > /dev/null")
                        .c_str()) != 0)
        return std::nullopt;
    std::map<std::string, double> calls;
    std::ifstream in(summary);
    std::string line;
    // "% time  seconds  usecs/call  calls  [errors]  syscall": the calls are the fourth.
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::vector<std::string> word{std::istream_iterator<std::string>(words), {}};
        if (word.size() < 5 || word[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        calls[word.back()] += std::strtod(word[3].c_str(), nullptr);
    }
    return calls;
}

// The commits a child process runs under strace (see main): a new journal at `path`, then
// `count` commits of the round, and the statements they ran written to `script`.
int countedJournalCommits(const std::string& path, int count, const std::string& script) {
    Journal journal(path, Clock::system());
    StatementLog log(journal.db().handle());
    const NewRecord item = benchItem();
    for (int i = 0; i < count / commitsPerItem; ++i) journalRound(journal, item, 1);
    std::ofstream(script) << log.take();
    return 0;
}

struct SyscallCounts {
    double syncs = 0, calls = 0;  // per commit
};

// System calls per commit of either side, each counted over `commits` commits less the
// same run with none (opening, migrating and closing cost both alike): the journal in a
// child process of this program, the shell running the very statements that child ran.
std::optional<std::pair<SyscallCounts, SyscallCounts>> syscallsPerCommit(const char* self, int commits) {
    if (std::system("command -v strace > /dev/null 2>&1") != 0) return std::nullopt;
    std::fflush(stdout);
    const auto perCommit = [&](const std::map<std::string, double>& with, const std::map<std::string, double>& none) {
        const auto of = [](const std::map<std::string, double>& calls, const char* name) {
            auto found = calls.find(name);
            return found == calls.end() ? 0.0 : found->second;
        };
        SyscallCounts counts;
        const auto syncs = [&](const std::map<std::string, double>& calls) {
            return of(calls, "fsync") + of(calls, "fdatasync");
        };
        counts.syncs = (syncs(with) - syncs(none)) / commits;
        counts.calls = (of(with, "total") - of(none, "total")) / commits;
        return counts;
    };
    const auto fresh = [](const std::string& path) {
        for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
        return path;
    };
    std::optional<std::map<std::string, double>> journal[2], shell[2];
    for (int counted : {0, 1}) {
        const std::string n = std::to_string(counted * commits);
        const std::string path = fresh(benchFolder() + "/counted-" + n + ".sqlite");
        const std::string statements = benchFolder() + "/counted-" + n + ".sql";
        journal[counted] = countedCalls("'" + std::string(self) + "' --counted-commits '" + path + "' " + n + " '" +
                                        statements + "'");
        const std::string shellPath = fresh(benchFolder() + "/counted-shell-" + n + ".sqlite");
        { Journal made(shellPath, Clock::system()); }
        const std::string script = benchFolder() + "/counted-shell-" + n + ".sql";
        {
            std::ifstream in(statements);
            std::ofstream(script) << shellSettings << in.rdbuf();
        }
        shell[counted] = countedCalls("sqlite3 '" + shellPath + "' < '" + script + "'");
        if (!journal[counted] || !shell[counted]) return std::nullopt;
    }
    return std::pair{perCommit(*journal[1], *journal[0]), perCommit(*shell[1], *shell[0])};
}

const int readRecordCount = bench::sized(100'000, 100);

// A journal of readRecordCount moved files, written once.
const std::string& readJournal() {
    static const std::string path = [] {
        std::string file = benchFolder() + "/read.sqlite";
        Journal journal(file, Clock::system());
        const Date now = Clock::system()->now();
        journal.transaction([&] {
            for (int i = 0; i < readRecordCount; ++i) {
                const std::string name = "item-" + std::to_string(i) + ".bin";
                journal.insert(NewRecord{"/home/u/Downloads/" + name, "6F1C2A5E-0000-4000-8000-00000000BE4C",
                                         "Keldwick/Downloads/" + name, false, 1'000'000 + i,
                                         now.adding(-100.0 * 86'400), Phase::offloaded, std::string(64, 'a'),
                                         now.adding(-double(readRecordCount - i))});
            }
        });
        return file;
    }();
    return path;
}

// The rows of one statement as SQLite hands them over, each column decoded by its stored
// type into a value of its own: what any reader of the table must do at the least.
struct PlainRow {
    std::vector<std::variant<std::monostate, sqlite3_int64, double, std::string>> columns;
};

// The peer of the journal's reading: SQLite's own interface in this process, on a
// connection kept open as the journal keeps its own, preparing and stepping through the
// very statement the journal ran and decoding every column. Neither side starts a process
// or prints anything, so the figure is the journal's decoding against the least decoding.
class PlainReader {
public:
    explicit PlainReader(const std::string& path) {
        if (sqlite3_open_v2(path.c_str(), &handle_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) std::abort();
    }
    ~PlainReader() { sqlite3_close(handle_); }
    PlainReader(const PlainReader&) = delete;
    PlainReader& operator=(const PlainReader&) = delete;

    std::vector<PlainRow> read(const std::string& sql) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(handle_, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) std::abort();
        std::vector<PlainRow> rows;
        const int columns = sqlite3_column_count(statement);
        int stepped;
        while ((stepped = sqlite3_step(statement)) == SQLITE_ROW) {
            PlainRow& row = rows.emplace_back();
            row.columns.reserve(static_cast<size_t>(columns));
            for (int i = 0; i < columns; ++i) {
                switch (sqlite3_column_type(statement, i)) {
                case SQLITE_INTEGER: row.columns.emplace_back(sqlite3_column_int64(statement, i)); break;
                case SQLITE_FLOAT: row.columns.emplace_back(sqlite3_column_double(statement, i)); break;
                case SQLITE_NULL: row.columns.emplace_back(std::monostate{}); break;
                default: {  // text and blobs alike: their bytes
                    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement, i));
                    row.columns.emplace_back(std::string(bytes ? bytes : "", size_t(sqlite3_column_bytes(statement, i))));
                }
                }
            }
        }
        sqlite3_finalize(statement);
        if (stepped != SQLITE_DONE) std::abort();
        return rows;
    }

private:
    sqlite3* handle_ = nullptr;
};

// Both read every row in id order, in turn: the journal into records, the peer into plain
// rows, each from the page cache (both warmed up first).
void JournalVsSqliteReadAll(benchmark::State& state) {
    const auto& path = readJournal();
    Journal journal(path, Clock::system());
    // The statement the journal runs to read them all, as it runs it, for the peer to run.
    std::string sql;
    {
        StatementLog log(journal.db().handle());
        journal.allRecords();  // and a warm-up
        sql = log.take();
    }
    while (!sql.empty() && (sql.back() == '\n' || sql.back() == ';')) sql.pop_back();
    if (sql.empty() || sql.find(';') != std::string::npos) {
        state.SkipWithError("the journal's reading was not one statement");
        return;
    }
    PlainReader peerReader(path);
    peerReader.read(sql);  // warm-up
    double journalSeconds = 0, peerSeconds = 0;
    long turns = 0;
    for (auto _ : state) {
        double ours = 0, peer = 0;
        const auto journalTurn = [&] {
            const auto start = SteadyClock::now();
            const auto records = journal.allRecords();
            ours = std::chrono::duration<double>(SteadyClock::now() - start).count();
            if (records.size() != size_t(readRecordCount)) state.SkipWithError("the journal read the wrong count");
        };
        const auto peerTurn = [&] {
            const auto start = SteadyClock::now();
            const auto rows = peerReader.read(sql);
            peer = std::chrono::duration<double>(SteadyClock::now() - start).count();
            if (rows.size() != size_t(readRecordCount)) state.SkipWithError("the peer read the wrong count");
        };
        // The side going first changes every turn.
        if (turns++ % 2 == 0) journalTurn(), peerTurn();
        else peerTurn(), journalTurn();
        journalSeconds += ours;
        peerSeconds += peer;
        state.SetIterationTime(ours + peer);
    }
    const double iterations = double(state.iterations());
    state.counters["ours_s"] = journalSeconds / iterations;
    state.counters["peer_s"] = peerSeconds / iterations;
}

const size_t hashFileSize = bench::sized<size_t>(64 << 20, 1 << 20);

const std::string& hashFile() {
    static const std::string path = [] {
        std::string file = benchFolder() + "/hash.bin";
        std::mt19937_64 generator(7);
        std::string bytes(hashFileSize, '\0');
        for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
            const uint64_t v = generator();
            std::memcpy(&bytes[i], &v, 8);
        }
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }();
    return path;
}

void dropPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}

// sha256OfFile drops the pages it has hashed, so both sides read from the medium.
void ChecksumVsOpensslDgst(benchmark::State& state) {
    const auto& path = hashFile();
    ::sync();
    const auto expected = Checksum::sha256OfFile(path, Checksum::defaultChunkSize);
    double oursSeconds = 0, peerSeconds = 0;
    for (auto _ : state) {
        dropPages(path);
        auto start = SteadyClock::now();
        benchmark::DoNotOptimize(Checksum::sha256OfFile(path, Checksum::defaultChunkSize));
        const double ours = std::chrono::duration<double>(SteadyClock::now() - start).count();
        dropPages(path);
        start = SteadyClock::now();
        const auto output = runCommand("openssl dgst -sha256 -r '" + path + "'");
        const double peer = std::chrono::duration<double>(SteadyClock::now() - start).count();
        if (output.compare(0, 64, expected) != 0) state.SkipWithError("openssl disagrees on the digest");
        oursSeconds += ours;
        peerSeconds += peer;
        state.SetIterationTime(ours + peer);
    }
    const double iterations = double(state.iterations());
    state.counters["ours_s"] = oursSeconds / iterations;
    state.counters["peer_s"] = peerSeconds / iterations;
}

// The quick pass runs each once, one iteration.
void registerBenchmarks() {
    const bool quick = bench::smoke();
    for (const auto& [name, function, seconds] :
         {std::tuple{"JournalVsShellCommits", &JournalVsShellCommits, 0.0},
          std::tuple{"JournalVsSqliteReadAll", &JournalVsSqliteReadAll, 2.0},
          std::tuple{"ChecksumVsOpensslDgst", &ChecksumVsOpensslDgst, 2.0}}) {
        auto* registered = benchmark::RegisterBenchmark(name, function)->Unit(benchmark::kMillisecond)->UseManualTime();
        if (quick)
            registered->Iterations(1)->Repetitions(1);
        else if (seconds == 0)
            // Commits wait on the shared disk: a fixed number of alternated rounds, each
            // side judged by its median round rather than by a sum a slow spell dominates.
            registered->Iterations(5)->Repetitions(3);
        else
            registered->MinTime(seconds)->Repetitions(3);
    }
}

// Keeps each repetition's seconds per iteration of both sides (the aggregates the
// library adds, mean, median and deviation, are left out: their counters are
// statistics of the rates, not rates).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            auto ours = run.counters.find("ours_s"), peer = run.counters.find("peer_s");
            if (ours == run.counters.end() || peer == run.counters.end()) continue;
            auto& [oursTimes, peerTimes] = seconds[run.run_name.function_name];
            oursTimes.push_back(ours->second.value);
            peerTimes.push_back(peer->second.value);
        }
    }
    std::map<std::string, std::pair<std::vector<double>, std::vector<double>>> seconds;
};

double medianOf(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Prints work per second of each side (median, and the slowest to the fastest
// repetition) and the ratio of Keldwick's median time to the peer's, which it returns (none
// when the benchmark didn't run).
std::optional<double> printRatio(const RatioReporter& reporter, const char* benchmarkName, const char* what, double work,
                const char* unit) {
    auto found = reporter.seconds.find(benchmarkName);
    if (found == reporter.seconds.end() || found->second.first.empty()) {
        std::printf("%-44s not run\n", what);
        return std::nullopt;
    }
    const auto& [ours, peer] = found->second;
    auto line = [&](const char* side, const std::vector<double>& times) {
        const auto [fastest, slowest] = std::minmax_element(times.begin(), times.end());
        std::printf("  %-10s median %10.0f %s per second (%.0f-%.0f, n=%zu)\n", side, work / medianOf(times), unit,
                    work / *slowest, work / *fastest, times.size());
    };
    std::printf("%s\n", what);
    line("Keldwick", ours);
    line("peer", peer);
    const double ratio = medianOf(ours) / medianOf(peer);
    std::printf("  time ratio %.2fx (Keldwick / peer; below 1: Keldwick is faster)\n", ratio);
    return ratio;
}

// The commits of both sides: each side's median round, the median of the rounds' ratios
// (each round's sides ran back to back on the same disk), and system calls per commit.
std::optional<double> printCommits(const char* self) {
    std::printf("journal commits vs the sqlite3 shell (WAL, synchronous=FULL)\n");
    if (commitRounds.empty()) {
        std::printf("  not run\n");
        return std::nullopt;
    }
    std::vector<double> ours, peer, ratios;
    for (const auto& round : commitRounds) {
        ours.push_back(round.ours);
        peer.push_back(round.peer);
        ratios.push_back(round.ours / round.peer);
    }
    const auto line = [&](const char* side, const std::vector<double>& times) {
        const auto [fastest, slowest] = std::minmax_element(times.begin(), times.end());
        std::printf("  %-10s median %10.0f commits per second (%.0f-%.0f, n=%zu rounds of %d)\n", side,
                    commitsPerRound / medianOf(times), commitsPerRound / *slowest, commitsPerRound / *fastest,
                    times.size(), commitsPerRound);
    };
    line("Keldwick", ours);
    line("peer", peer);
    const auto [lowest, highest] = std::minmax_element(ratios.begin(), ratios.end());
    const double ratio = medianOf(ratios);
    std::printf("  time ratio %.2fx, median of the rounds' ratios (%.2f-%.2f); of the medians %.2fx "
                "(Keldwick / peer; below 1: Keldwick is faster)\n",
                ratio, *lowest, *highest, medianOf(ours) / medianOf(peer));
    std::printf("  statements per commit %.2f, the same on both sides (the shell runs the journal's)\n",
                statementsPerCommit);
    if (const auto counts = syscallsPerCommit(self, bench::sized(100, 10)))
        std::printf("  per commit (strace -c -f): Keldwick %.2f fsync+fdatasync, %.1f system calls; "
                    "shell %.2f fsync+fdatasync, %.1f system calls\n",
                    counts->first.syncs, counts->first.calls, counts->second.syncs, counts->second.calls);
    else
        std::printf("  system calls not counted: strace isn't installed or couldn't trace\n");
    return ratio;
}

}  // namespace

int main(int argc, char** argv) {
    // A child of this benchmark, counted under strace: the journal's commits alone.
    if (argc == 5 && std::string(argv[1]) == "--counted-commits")
        return countedJournalCommits(argv[2], std::atoi(argv[3]), argv[4]);
    bench::requireTools({"sqlite3", "openssl"});
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    const auto commits = printCommits(std::filesystem::read_symlink("/proc/self/exe").c_str());
    const std::string reading = "reading " + std::to_string(readRecordCount) +
                                " records vs SQLite's interface running the same statement in-process, every "
                                "column decoded";
    printRatio(reporter, "JournalVsSqliteReadAll", reading.c_str(), readRecordCount, "records");
    printRatio(reporter, "ChecksumVsOpensslDgst", "file SHA-256 vs openssl dgst, both from the medium",
               double(hashFileSize) / 1e6, "MB");
    if (FILE* load = std::fopen("/proc/loadavg", "r")) {
        double one = 0, five = 0, fifteen = 0;
        if (std::fscanf(load, "%lf %lf %lf", &one, &five, &fifteen) == 3)
            std::printf("load average %.2f %.2f %.2f\n", one, five, fifteen);
        std::fclose(load);
    }
    if (commits) std::printf("RESULT journal-commits-vs-shell %.2fx\n", *commits);
    std::filesystem::remove_all(benchFolder());
    benchmark::Shutdown();
    return 0;
}
