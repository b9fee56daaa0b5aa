// A move's cost per item must not grow with the journal: the same 200 small files are
// moved by one engine run into a journal that already holds 1,000, 10,000 and 100,000
// records of the same drive, and the milliseconds per item are printed for each, with
// the 100,000/1,000 ratio (the goal: at most 1.10x). Nor must a restore's: the 200 moved
// files are then brought back one operation each, as the program brings back a
// selection, and the same figures are printed for that; each ratio also as a RESULT line.
// Beside each wall time the processor time per item is printed (every thread's, user and
// system), with its ratio: the disk's waits, long and uneven on a shared machine, blur
// the wall times but not what the work itself costs.
// The journal is a real SQLite file in write-ahead mode with full synchronous commits, as
// the program keeps it; each scale starts from a fresh copy of its seeded journal, and the
// median of five rounds counts (each move waits for the disk several times; the machine
// may be shared). The rounds
// take the scales in turned orders, every other one reversed, so that no scale always
// runs first or last: a disk or a machine that warms up or slows down over a round then
// weighs on every scale alike.
//
// KELDWICK_SCALING_FILES changes the item count; TMPDIR picks the folder (default /tmp).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Clock.h"
#include "drives/DriveLayout.h"
#include "drives/FolderDriveLocator.h"
#include "engine/OffloadEngine.h"
#include "foundation/Journal.h"
#include "Smoke.h"

using namespace keldwick;
namespace fs = std::filesystem;
using SteadyClock = std::chrono::steady_clock;

namespace {

const Drive drive{"5A3B9C1D-0000-4000-8000-00000000A11E", "Scaling"};
constexpr const char* machineFolder = "Bench Machine";

long fromEnvironment(const char* name, long fallback) {
    const char* value = std::getenv(name);
    const long parsed = value && *value ? std::strtol(value, nullptr, 10) : 0;
    return parsed > 0 ? parsed : fallback;
}

// A journal of `count` items of the drive, moved earlier from another folder of the home.
void seed(const std::string& path, const std::string& home, long count) {
    Journal journal(path, Clock::system());
    const Date now = Clock::system()->now();
    journal.transaction([&] {
        for (long i = 0; i < count; ++i) {
            const std::string original = home + "/Archive/" + std::to_string(i / 1000) + "/item-" + std::to_string(i) + ".bin";
            NewRecord record{original, drive.id,
                             DriveLayout::relativePath(original, machineFolder, DriveLayout::folderName()), false,
                             4096, now.adding(-400.0 * 86'400), Phase::offloaded, std::string(64, 'a'),
                             now.adding(-static_cast<double>(count - i))};
            journal.insert(record);
        }
    });
}

// 100000 as "100k", 100 as "100".
std::string shortCount(long count) {
    return count % 1000 == 0 ? std::to_string(count / 1000) + "k" : std::to_string(count);
}

// The scales in round `round`'s order: turned by one each round, every other round
// reversed, so that each scale comes first, last and in between across the rounds.
std::vector<long> orderOf(const std::vector<long>& scales, int round) {
    std::vector<long> order = scales;
    std::rotate(order.begin(), order.begin() + round % static_cast<int>(order.size()), order.end());
    if (round % 2) std::reverse(order.begin(), order.end());
    return order;
}

struct PerItem {
    double move = 0;
    double restore = 0;
    double moveProcessor = 0;
    double restoreProcessor = 0;
};

// Seconds of processor time the process has used so far, all its threads, user and system.
double processorSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Seconds per item of one run moving `files` small files into a copy of `seeded`, and of
// bringing each back afterwards.
PerItem secondsPerItem(const std::string& folder, const std::string& seeded, long files) {
    const std::string world = folder + "/world";
    fs::remove_all(world);
    const std::string home = world + "/home", root = world + "/drive", support = world + "/support";
    fs::create_directories(home + "/Documents");
    fs::create_directories(root);
    fs::create_directories(support);
    for (const char* suffix : {"", "-wal", "-shm"})
        if (fs::exists(seeded + suffix)) fs::copy_file(seeded + suffix, support + "/journal.sqlite" + suffix);

    // Files last changed a year ago; the candidates dated now, as a scan would.
    const time_t yearAgo = time(nullptr) - 365 * 86'400;
    const timespec times[2] = {{yearAgo, 0}, {yearAgo, 0}};
    OffloadPlan plan;
    const std::string bytes(4096, 'k');
    for (long i = 0; i < files; ++i) {
        const std::string path = home + "/Documents/file-" + std::to_string(i) + ".txt";
        std::ofstream(path, std::ios::binary) << bytes;
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        plan.items.emplace_back(path, false, 4096, 1, Clock::system()->now().adding(60), LastUsedSource::modificationDate);
        plan.bytesNeeded += 4096;
    }

    EngineConfiguration configuration;
    configuration.machineID = "bench-machine";
    configuration.machineFolder = machineFolder;
    configuration.homeFolder = home;
    configuration.driveReserveBytes = 0;
    configuration.computerReserveBytes = 0;
    auto journal = Journal::open(support + "/journal.sqlite", Clock::system());
    OffloadEngine engine(journal, drive, std::make_shared<FolderDriveLocator>(drive.id, root), nullptr, {},
                         std::make_shared<NoFaults>(), nullptr, configuration);
    engine.inhibitor = [](const std::string&) { return -1; };

    const double processorStart = processorSeconds();
    const auto start = SteadyClock::now();
    const RunSummary summary = engine.run(plan, false);
    const double elapsed = std::chrono::duration<double>(SteadyClock::now() - start).count();
    const double moveProcessor = processorSeconds() - processorStart;
    if (static_cast<long>(summary.completed.size()) != files) {
        std::fprintf(stderr, "moved %zu of %ld files%s%s\n", summary.completed.size(), files,
                     summary.failures.empty() ? "" : ": ",
                     summary.failures.empty() ? "" : summary.failures.front().message.c_str());
        std::exit(1);
    }
    std::vector<int64_t> ids;
    for (const auto& path : summary.completed)
        for (const auto& record : journal->activeRecords(path)) ids.push_back(record.id);
    const double restoreProcessorStart = processorSeconds();
    const auto restoreStart = SteadyClock::now();
    for (int64_t id : ids) {
        if (engine.restore(id).phase != Phase::restored) {
            std::fprintf(stderr, "record %lld wasn't restored\n", static_cast<long long>(id));
            std::exit(1);
        }
    }
    const double restoring = std::chrono::duration<double>(SteadyClock::now() - restoreStart).count();
    const double restoreProcessor = processorSeconds() - restoreProcessorStart;
    if (static_cast<long>(ids.size()) != files) {
        std::fprintf(stderr, "found %zu of %ld moved files' records\n", ids.size(), files);
        std::exit(1);
    }
    const auto each = static_cast<double>(files);
    return {elapsed / each, restoring / each, moveProcessor / each, restoreProcessor / each};
}

}  // namespace

int main() {
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/keldwick-scaling-bench-XXXXXX";
    if (!mkdtemp(folder.data())) return 1;
    const long files = fromEnvironment("KELDWICK_SCALING_FILES", 200);
    // The quick pass keeps the ratio's two ends, small.
    const std::vector<long> scales =
        bench::smoke() ? std::vector<long>{10, 100} : std::vector<long>{1'000, 10'000, 100'000};

    // The seeded journals name originals under the world's home, made at the same path.
    std::map<long, std::string> seeded;
    for (long count : scales) {
        seeded[count] = folder + "/seed-" + std::to_string(count) + ".sqlite";
        seed(seeded[count], folder + "/world/home", count);
    }

    std::map<long, std::vector<double>> moves, restores, moveProcessors, restoreProcessors;
    for (int round = 0; round < bench::sized(5, 1); ++round) {
        const std::vector<long> order = orderOf(scales, round);
        std::printf("round %d:", round + 1);
        for (long count : order) std::printf(" %ld", count);
        std::printf(" records\n");
        for (long count : order) {
            const PerItem perItem = secondsPerItem(folder, seeded[count], files);
            moves[count].push_back(perItem.move);
            restores[count].push_back(perItem.restore);
            moveProcessors[count].push_back(perItem.moveProcessor);
            restoreProcessors[count].push_back(perItem.restoreProcessor);
        }
    }
    auto medianOf = [](std::vector<double> times) {
        std::sort(times.begin(), times.end());
        return times[times.size() / 2];
    };
    struct Figures {
        const char* what;
        const char* name;
        const std::map<long, std::vector<double>>* wall;
        const std::map<long, std::vector<double>>* processor;
    };
    for (const Figures& figures : {Figures{"moved", "move", &moves, &moveProcessors},
                                   Figures{"restored", "restore", &restores, &restoreProcessors}}) {
        std::map<long, double> wall, processor;
        for (long count : scales) {
            wall[count] = medianOf(figures.wall->at(count));
            processor[count] = medianOf(figures.processor->at(count));
            std::printf("%ld files %-8s with %6ld records in the journal: %7.3f ms per item, %6.3f ms of processor\n",
                        files, figures.what, count, wall[count] * 1e3, processor[count] * 1e3);
        }
        const double ratio = wall[scales.back()] / wall[scales.front()];
        std::printf("%s: %ld/%ld records ratio %.2fx (goal: at most 1.10x), of processor time %.2fx\n", figures.what,
                    scales.back(), scales.front(), ratio, processor[scales.back()] / processor[scales.front()]);
        std::printf("RESULT %s-per-item-%s-vs-%s %.2fx\n", figures.name, shortCount(scales.back()).c_str(),
                    shortCount(scales.front()).c_str(), ratio);
    }
    fs::remove_all(folder);
    return 0;
}
