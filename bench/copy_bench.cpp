// Moving bytes from the home to a drive: FileCopier's copy + flush + verify of one large
// file and of a tree of small files (1-64 KiB), from a home file system to a drive file
// system (two ext4 images on loop devices with direct I/O where it runs as root, two
// folders of one file system otherwise, and it says so), against peers in the same run,
// in alternated rounds (KELDWICK_BENCH_ROUNDS, at least 3), medians and spreads with the
// load average beside them. Every side starts cold: as root, every cache of the machine is
// dropped before it (sync, then drop_caches), so that no side starts from what the one
// before it left cached (metadata, the drive's device cache); elsewhere only the source's
// data pages are, and a first line says what carries over.
//
// The copier verifies its copy from the medium, so the peer that counts drops its copy's
// pages before openssl reads it, and that page-dropping pass is left out of the peer's
// time. Before every verify, Keldwick's and the peers', mincore tells how many of the
// copy's pages are still cached (untimed); the largest share seen is printed, and where
// pages stay cached (a tmpfs) the figures say so.
//
// Peers: the large file against `cp -a` + `sync -f` + `openssl dgst -sha256` of source
// and copy, and against `dd bs=1M conv=fsync` + `dd iflag=direct | openssl dgst -sha256`
// (write once, read once); the tree against `cp -a` + `sync -f` + openssl, `rsync -a` +
// `sync -f` and `tar c | tar x` + `sync -f` (neither verifies anything), then against
// `cp -a` + `sync -f` + openssl again with a second process writing to the drive
// throughout, once with a buffered writer and once with one writing with direct I/O. For
// the tree also what its flushes cost and, with strace, the system calls per file of the
// timed work as a whole (copy and verify) of Keldwick and of each peer, and on a FUSE drive
// the requests its daemon answered per file.
//
// Before those, the same on an exFAT drive, the format most external drives come in (the kernel's
// exfat driver where this kernel has one, else exfat-fuse, whose copies Keldwick reads
// back by dropping the device's cache): the large file against `cp` + `sync -f` + openssl
// and against `dd conv=fsync` + a direct read-back, the tree against cp and against
// `rsync -rt` + `sync -f` (exFAT keeps no owners or modes), and the tree against rsync
// with the disk shared, with each writer, and with every core busy (a process spinning on
// each, started for both sides). The ext4 tree is timed with every core busy too. Each side's
// fsync and syncfs calls are counted (Keldwick's through the call table, the peers' with
// strace). The last lines are the figures the project tracks, one per line:
// "RESULT <name> <ratio>x".
//
// KELDWICK_BENCH_FILE_MB (default 2048) and KELDWICK_BENCH_TREE_FILES (default 20000)
// change the sizes; TMPDIR picks the folder the images or folders go in (default
// /var/tmp; put it on the disk to measure).

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "Alternation.h"
#include "Volumes.h"
#include "engine/FileCopier.h"
#include "platform/FileIO.h"

using namespace keldwick;
using SteadyClock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The real system calls, with the time spent in fsync added up and the syncfs calls counted.
class TimedFlushes final : public platform::FileSystemCalls {
public:
    int fsync(int fd) override {
        const auto start = SteadyClock::now();
        const int result = FileSystemCalls::fsync(fd);
        spent += std::chrono::duration<double>(SteadyClock::now() - start).count();
        ++count;
        return result;
    }
    int syncfs(int fd) override {
        ++syncs;
        return FileSystemCalls::syncfs(fd);
    }
    double spent = 0;
    long count = 0;
    long syncs = 0;
};

long fromEnvironment(const char* name, long fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtol(value, nullptr, 10) : fallback;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

std::string block(size_t size, unsigned seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(size, '\0');
    for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t v = generator();
        std::memcpy(&bytes[i], &v, 8);
    }
    return bytes;
}

void throughput(const char* what, double bytes, const bench::Side& side) {
    std::printf("  %-40s %.1f MB/s at the median\n", what, bytes / side.timings.median() / 1e6);
}

// The most of a copy's pages found cached before a verify, over every run of a side.
struct CachedBeforeVerify {
    // Keldwick's verify drops a file's clean pages itself before reading it; a peer's are
    // dropped by this benchmark.
    explicit CachedBeforeVerify(bool dropsBeforeReading = false) : dropsBeforeReading(dropsBeforeReading) {}
    bool dropsBeforeReading;
    double worstShare = 0;
    bench::Residency worst;
    bool unknown = false;

    void check(const std::string& copy) {
        const bench::Residency now = bench::residency(copy);
        if (!now.checked) {
            unknown = true;
            return;
        }
        const double share = now.pages ? double(now.resident) / double(now.pages) : 0;
        if (share >= worstShare) {
            worstShare = share;
            worst = now;
        }
    }
    std::string text() const {
        if (unknown) return "mincore could not tell which pages were cached: whether it read the medium is unknown";
        std::string line = "before verifying, at most " + bench::describe(worst);
        if (worstShare > 0.01 && dropsBeforeReading)
            line += ", which its verify drops before reading: it verified from the medium";
        else if (worstShare > 0.01)
            line += ": it verified partly from the page cache, not the medium";
        else line += ": it verified from the medium";
        return line;
    }
};

// How the second process writes: through the page cache, or around it (direct I/O).
struct Writer {
    const char* name;
    const char* ddFlags;
};
constexpr Writer kBuffered{"a buffered writer (dd conv=fsync)", "conv=fsync"};
constexpr Writer kDirect{"a direct-I/O writer (dd oflag=direct conv=fsync)", "oflag=direct conv=fsync"};

// A second process writing to `folder` while it lives: 64 MiB at a time, each flushed,
// over and over (at most 10,000 times), in a process group of its own.
class BusyWriter {
public:
    BusyWriter(const std::string& folder, const Writer& how) {
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setpgid(0, 0);
            const std::string loop = "i=0; while [ $i -lt 10000 ]; do dd if=/dev/zero of='" + folder +
                                     "/.busy-writer' bs=1M count=64 " + how.ddFlags +
                                     " status=none || exit 1; i=$((i+1)); done";
            ::execl("/bin/sh", "sh", "-c", loop.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);
        file_ = folder + "/.busy-writer";
    }
    ~BusyWriter() {
        if (pid_ > 0) {
            ::kill(-pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        std::error_code ignored;
        fs::remove(file_, ignored);
    }
    BusyWriter(const BusyWriter&) = delete;
    BusyWriter& operator=(const BusyWriter&) = delete;

private:
    pid_t pid_ = -1;
    std::string file_;
};

// Every core kept busy while it lives, as a `stress --cpu` would: one process per core
// spinning, in a process group of its own, so that both sides compete for the CPUs alike.
class CoresBusy {
public:
    CoresBusy() {
        const long cores = std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN));
        for (long i = 0; i < cores; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::setpgid(0, group_ > 0 ? group_ : 0);
                volatile unsigned long spin = 0;
                for (;;) spin = spin + 1;
            }
            if (pid < 0) break;
            if (group_ <= 0) group_ = pid;
            ::setpgid(pid, group_);
            pids_.push_back(pid);
        }
    }
    ~CoresBusy() {
        if (group_ > 0) ::kill(-group_, SIGKILL);
        for (const pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
    }
    CoresBusy(const CoresBusy&) = delete;
    CoresBusy& operator=(const CoresBusy&) = delete;
    size_t count() const { return pids_.size(); }

private:
    pid_t group_ = -1;
    std::vector<pid_t> pids_;
};

std::string shellQuoted(const std::string& path) { return "'" + path + "'"; }

// `cp -a` of the source into the copy's place, then its file system flushed.
std::string cpCommand(const std::string& source, const std::string& copy) {
    return "cp -a " + shellQuoted(source) + " " + shellQuoted(copy) + " && sync -f " + shellQuoted(copy);
}
// The same onto exFAT, which keeps no owners or modes: the contents and their dates.
std::string cpExfatCommand(const std::string& source, const std::string& copy) {
    return "cp -r --preserve=timestamps " + shellQuoted(source) + " " + shellQuoted(copy) + " && sync -f " + shellQuoted(copy);
}
std::string rsyncExfatCommand(const std::string& source, const std::string& copy) {
    return "rsync -rt " + shellQuoted(source + "/") + " " + shellQuoted(copy + "/") + " && sync -f " + shellQuoted(copy);
}
// Both sides hashed, as the copier hashes the source it reads and verifies the copy.
std::string digestCommand(const std::string& source, const std::string& copy) {
    return "find " + shellQuoted(source) + " " + shellQuoted(copy) +
           " -type f -print0 | xargs -0 openssl dgst -sha256 > /dev/null";
}

// This program copying and verifying a tree alone, as Keldwick's side does in its time.
std::string selfCopy(const char* self, const std::string& source, const std::string& copy) {
    return shellQuoted(self) + " --copy-tree " + shellQuoted(source) + " " + shellQuoted(copy) + " --verify";
}

// What `strace -c` wrote to `summary`: the calls by name, and "total".
std::map<std::string, long> straceSummary(const std::string& summary) {
    std::ifstream in(summary);
    std::map<std::string, long> calls;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        // "% time seconds usecs/call calls [errors] syscall"; the total line ends in "total".
        if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        calls[words.back()] += std::strtol(words[3].c_str(), nullptr, 10);
    }
    return calls;
}

// The requests a FUSE daemon answers while this lives: it reads each from /dev/fuse with
// one read call (its reads of the device are pread64 calls), so `strace -c -e trace=read`
// attached to it counts them. Nothing is counted for no daemon (a kernel driver).
class FuseRequests {
public:
    FuseRequests(pid_t daemon, const std::string& scratch) : summary_(scratch + ".fuse") {
        if (daemon <= 0) return;
        const std::string said = summary_ + ".err", target = std::to_string(daemon);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int err = ::open(said.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (err >= 0) ::dup2(err, STDERR_FILENO);
            ::execlp("strace", "strace", "-f", "-c", "-e", "trace=read", "-o", summary_.c_str(), "-p",
                     target.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // Counting starts once strace says it has attached.
        for (int i = 0; i < 200 && pid_ > 0; ++i) {
            std::ifstream in(said);
            const std::string text{std::istreambuf_iterator<char>(in), {}};
            if (text.find("attached") != std::string::npos) break;
            ::usleep(25'000);
        }
        std::error_code ignored;
        fs::remove(said, ignored);
    }
    ~FuseRequests() { (void)stop(); }
    FuseRequests(const FuseRequests&) = delete;
    FuseRequests& operator=(const FuseRequests&) = delete;

    // The requests answered since the start; -1 where none could be counted.
    long stop() {
        if (pid_ <= 0) return counted_;
        ::kill(pid_, SIGINT);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // strace detaches on the interrupt, writes its summary, then ends by the same signal.
        if ((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGINT)) {
            const auto calls = straceSummary(summary_);
            const auto reads = calls.find("read");
            counted_ = reads == calls.end() ? 0 : reads->second;
        }
        std::error_code ignored;
        fs::remove(summary_, ignored);
        return counted_;
    }

private:
    std::string summary_;
    pid_t pid_ = -1;
    long counted_ = -1;
};

// One side's timed work run once more, untimed, under `strace -c -f`: its commands in
// turn, each with what the side does between them and leaves out of its time (a peer's
// drop between its copy and its verify) run after it, outside the count.
struct CountedStep {
    std::string command;
    std::function<void()> after = [] {};
};
struct CountedSide {
    std::string name;
    std::vector<CountedStep> steps;
};

// "26.6 system calls per file, 14.5 FUSE requests per file; most: ..." of one counted
// run of `side`, started as a timed run starts (`fresh`); why not where it couldn't be counted.
std::string countedPerFile(const CountedSide& side, const std::function<void()>& fresh, long files, pid_t fuseDaemon,
                           const std::string& scratch) {
    fresh();
    std::map<std::string, long> calls;
    long requests = 0;
    bool requestsCounted = fuseDaemon > 0;
    const std::string summary = scratch + ".strace";
    // LeakSanitizer can't run under strace: a sanitized build runs its traced child without it.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string environment =
        "ASAN_OPTIONS=" + shellQuoted(std::string(sanitizer ? sanitizer : "") + ":detect_leaks=0") + " ";
    for (const auto& step : side.steps) {
        FuseRequests fuse(fuseDaemon, scratch);
        const bool ran = bench::quietly(environment + "strace -c -f -o " + shellQuoted(summary) + " sh -c " +
                                        shellQuoted(step.command));
        const long answered = fuse.stop();
        if (!ran) return "the traced run failed, not counted";
        for (const auto& [name, count] : straceSummary(summary)) calls[name] += count;
        if (answered < 0) requestsCounted = false;
        else requests += answered;
        step.after();
    }
    std::error_code ignored;
    fs::remove(summary, ignored);
    const double perFile = double(files);
    char text[160];
    std::snprintf(text, sizeof text, "%.1f system calls per file", double(calls["total"]) / perFile);
    std::string line = text;
    if (fuseDaemon > 0 && requestsCounted) {
        std::snprintf(text, sizeof text, ", %.1f FUSE requests per file", double(requests) / perFile);
        line += text;
    } else if (fuseDaemon > 0) {
        line += ", FUSE requests not counted (strace could not attach to the daemon)";
    }
    std::vector<std::pair<long, std::string>> top;
    for (const auto& [name, count] : calls)
        if (name != "total") top.push_back({count, name});
    std::sort(top.rbegin(), top.rend());
    line += "; most:";
    for (size_t i = 0; i < top.size() && i < 6; ++i) {
        std::snprintf(text, sizeof text, " %s %.1f", top[i].second.c_str(), double(top[i].first) / perFile);
        line += text;
    }
    return line;
}

// Prints every side's counted run: the system calls (and FUSE requests) per file of the
// timed work as a whole.
void printCounted(const char* label, const std::vector<CountedSide>& sides, const std::function<void()>& fresh,
                  long files, pid_t fuseDaemon, const std::string& scratch) {
    if (!bench::quietly("command -v strace")) {
        std::printf("%s: strace not installed, system calls per file not counted\n", label);
        return;
    }
    std::printf("%s, the timed work of each side once more under strace -c -f (copy and verify as timed, setup "
                "included; a peer's page drop between them left out), %ld files:\n",
                label, files);
    for (const auto& side : sides)
        std::printf("  %-44s %s\n", side.name.c_str(), countedPerFile(side, fresh, files, fuseDaemon, scratch).c_str());
}

// "N fsync, M syncfs" of one run of a peer's command under strace (fdatasync counted as
// fsync), the copy it made removed; empty where strace is missing or the run failed.
std::string peerFlushes(const std::string& command, const std::string& copy) {
    if (!bench::quietly("command -v strace")) return "";
    const std::string out = copy + ".flushes";
    const bool traced = bench::quietly("strace -f -c -e trace=fsync,fdatasync,syncfs,sync -o " + shellQuoted(out) +
                                       " sh -c " + shellQuoted(command));
    std::error_code ignored;
    fs::remove_all(copy, ignored);
    if (!traced) return "";
    std::ifstream in(out);
    long fsyncs = 0, syncs = 0;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;) words.push_back(word);
        if (words.size() < 5 || words[0].find_first_not_of("0123456789.") != std::string::npos) continue;
        const long count = std::strtol(words[3].c_str(), nullptr, 10);
        if (words.back() == "fsync" || words.back() == "fdatasync") fsyncs += count;
        if (words.back() == "syncfs" || words.back() == "sync") syncs += count;
    }
    fs::remove(out, ignored);
    return std::to_string(fsyncs) + " fsync, " + std::to_string(syncs) + " syncfs";
}

// An exFAT image on a loop device with direct I/O, mounted by the kernel's exfat driver
// where this kernel has one, else by exfat-fuse; unmounted and removed when it goes.
struct ExfatDrive {
    std::string image, at, device, driver, why;
    bool mounted = false;

    ExfatDrive(std::string imagePath, std::string mountPoint, long megabytes)
        : image(std::move(imagePath)), at(std::move(mountPoint)) {
        std::error_code ignored;
        fs::create_directories(at, ignored);
        if (::geteuid() != 0) {
            why = "loop-mounting volumes needs root";
            return;
        }
        if (!bench::quietly("command -v mkfs.exfat && command -v losetup")) {
            why = "mkfs.exfat or losetup is missing (scripts/install-deps installs exfatprogs)";
            return;
        }
        if (!bench::quietly("truncate -s " + std::to_string(megabytes) + "M " + shellQuoted(image)) ||
            !bench::quietly("mkfs.exfat " + shellQuoted(image))) {
            why = "the exFAT image could not be made";
            return;
        }
        device = bench::firstLineOf("losetup -f --show --direct-io=on " + shellQuoted(image) + " 2>/dev/null");
        if (device.empty()) {
            why = "no loop device could be set up";
            return;
        }
        if (bench::quietly("mount -t exfat " + shellQuoted(device) + " " + shellQuoted(at))) {
            driver = "the kernel's exfat driver";
        } else if (bench::quietly("command -v mount.exfat-fuse") &&
                   bench::quietly("mount.exfat-fuse " + shellQuoted(device) + " " + shellQuoted(at))) {
            driver = "exfat-fuse (this kernel has no exfat driver)";
        } else {
            why = "neither the kernel's exfat driver nor exfat-fuse could mount it";
            return;
        }
        mounted = true;
    }
    ~ExfatDrive() {
        if (mounted && !bench::quietly("umount " + shellQuoted(at))) bench::quietly("umount -l " + shellQuoted(at));
        if (!device.empty()) bench::quietly("losetup -d " + shellQuoted(device));
        std::error_code ignored;
        fs::remove(image, ignored);
        fs::remove(at, ignored);
    }
    ExfatDrive(const ExfatDrive&) = delete;
    ExfatDrive& operator=(const ExfatDrive&) = delete;

    // The FUSE daemon serving the drive (its process names the device and the mount
    // point); none under the kernel's driver or when it isn't found.
    pid_t daemon() const {
        if (driver.find("fuse") == std::string::npos) return -1;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator("/proc", error)) {
            const std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream in(entry.path() / "cmdline", std::ios::binary);
            std::vector<std::string> words;
            for (std::string word; std::getline(in, word, '\0');) words.push_back(word);
            if (words.empty() || fs::path(words[0]).filename() != "mount.exfat-fuse") continue;
            if (std::find(words.begin(), words.end(), device) != words.end())
                return static_cast<pid_t>(std::strtol(name.c_str(), nullptr, 10));
        }
        return -1;
    }

    // Under FUSE the daemon reads the device through the device's page cache: a peer's
    // verify reaches the medium only once that cache goes too, as Keldwick's does.
    void dropDeviceCache() const {
        if (driver.find("fuse") != std::string::npos) bench::quietly("blockdev --flushbufs " + shellQuoted(device));
    }
};

double ratioOf(const bench::Side& ours, const bench::Side& peer) {
    const double b = peer.timings.median();
    return b > 0 ? ours.timings.median() / b : 0.0;
}

// Both sides alternated while a process spins on every core, the ratio printed under
// "<what>, every core busy (N processes spinning), <against>" and given back.
double withEveryCoreBusy(bench::Side& ours, bench::Side& peer, const std::string& what, const std::string& against) {
    size_t spinning = 0;
    {
        CoresBusy busy;
        spinning = busy.count();
        bench::alternate({&ours, &peer});
    }
    const std::string heading =
        what + ", every core busy (" + std::to_string(spinning) + " processes spinning), " + against;
    bench::printRatio(heading.c_str(), ours, peer);
    std::printf("\n");
    return ratioOf(ours, peer);
}

// Whether a direct-I/O writer can write to `folder` at all (a file system that refuses
// O_DIRECT would have the busy writer fail at once).
bool takesDirectWrites(const std::string& folder) {
    const std::string probe = folder + "/.direct-probe";
    const bool ok = bench::quietly("dd if=/dev/zero of=" + shellQuoted(probe) + " bs=1M count=1 oflag=direct status=none");
    std::error_code ignored;
    fs::remove(probe, ignored);
    return ok;
}

// The figures the project tracks, printed last.
struct Results {
    std::vector<std::pair<std::string, std::string>> lines;
    void add(const std::string& name, double ratio) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", ratio);
        lines.push_back({name, text});
    }
    void missing(const std::string& name, const std::string& why) { lines.push_back({name, "n/a (" + why + ")"}); }
    void print() const {
        std::printf("load %s\n", bench::loadAverage().c_str());
        for (const auto& [name, value] : lines) std::printf("RESULT %s %s\n", name.c_str(), value.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    FileCopier copier;
    // One copy alone, for strace or perf: `--copy-tree|--copy-file SOURCE COPY [--verify]`.
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--copy-tree") {  // the traced child
        const auto entries = copier.copyTree(argv[2], argv[3], nullptr);
        if (argc == 5 && std::string(argv[4]) == "--verify") copier.verify(argv[3], entries);
        return 0;
    }
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--copy-file") {
        const auto digest = copier.copyFile(argv[2], argv[3], true, nullptr);
        if (argc == 5 && std::string(argv[4]) == "--verify")
            copier.verify(argv[3], {{"", TreeEntry::Kind::file, static_cast<int64_t>(fs::file_size(argv[3])), digest,
                                     std::nullopt}});
        return 0;
    }
    bench::requireTools({"cp", "sync", "openssl", "dd", "tar"});
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/var/tmp") + "/keldwick-copy-bench-XXXXXX";
    if (!mkdtemp(folder.data())) return 1;
    const long fileMB = std::max(1L, fromEnvironment("KELDWICK_BENCH_FILE_MB", 2048));
    const long treeFiles = std::max(1L, fromEnvironment("KELDWICK_BENCH_TREE_FILES", 20000));
    const bool withRsync = bench::quietly("command -v rsync");
    Results results;
    const bench::ColdStart cold;
    // This program, for the counted runs of Keldwick's side under strace.
    const std::string self = fs::read_symlink("/proc/self/exe");
    // Room for the sources at home; on the drive for one copy at a time and the writer's file.
    const long treeMB = treeFiles * 66 / 1000 + 64;
    {
        bench::HomeAndDrive volumes(folder, fileMB + treeMB + 256, fileMB + treeMB + 512);
        std::printf("copy + flush + verify, home to drive, %d alternated rounds, the side going first reversed every "
                    "round; every side starts with its source out of the page cache\n%s\n%s\nload %s\n\n",
                    bench::rounds(), cold.what.c_str(), volumes.description.c_str(), bench::loadAverage().c_str());

        const std::string largeSource = volumes.home + "/large.bin";
        const double largeBytes = double(fileMB) * (1 << 20);
        {
            std::ofstream out(largeSource, std::ios::binary);
            const std::string chunk = block(64 << 20, 1);
            // Exactly the size asked for: the verification below expects that many bytes.
            for (long written = 0; written < fileMB; written += 64)
                out.write(chunk.data(), std::min<long>(64, fileMB - written) << 20);
        }
        const std::string treeSource = volumes.home + "/tree";
        double treeBytes = 0;
        {
            std::mt19937 sizes(3);
            const std::string pool = block(128 << 10, 2);
            for (long i = 0; i < treeFiles; ++i) {
                const std::string dir = treeSource + "/d" + std::to_string(i / 200);
                if (i % 200 == 0) fs::create_directories(dir);
                const size_t size = 1024 + sizes() % (63 * 1024 + 1);
                std::ofstream(dir + "/f" + std::to_string(i), std::ios::binary) << pool.substr(i % 4096, size);
                treeBytes += double(size);
            }
        }

        // An exFAT drive first: the figures tracked come from it.
        const long exfatMB = fileMB + treeMB + 512;
        ExfatDrive exfat(folder + "/exfat.img", folder + "/exfat", exfatMB);
        const char* names[] = {"tree-exfat-vs-rsync", "tree-exfat-busy-vs-rsync", "tree-exfat-cores-busy-vs-rsync",
                               "tree-exfat-vs-cp",    "file-exfat-vs-cp",         "file-exfat-vs-dd"};
        if (!exfat.mounted) {
            std::printf("\nexFAT drive: none (%s)\n", exfat.why.c_str());
            for (const char* name : names) results.missing(name, "no exFAT drive: " + exfat.why);
        } else {
            std::printf("\nexFAT drive: an image on a loop device with direct I/O (%s), mounted by %s\nload %s\n",
                        exfat.device.c_str(), exfat.driver.c_str(), bench::loadAverage().c_str());
            if (exfat.daemon() > 0)
                std::printf("exfat-fuse keeps the drive's folders it has read in its own memory, which no cache drop "
                            "reaches: the drive's top folder carries over from side to side (each side's copy is "
                            "removed before the next)\n");
            std::printf("\n");
            double fileVsCp = 0, fileVsDd = 0;
            {  // the large file
                const std::string source = largeSource, copy = exfat.at + "/large.copy";
                auto fresh = [&] {
                    fs::remove_all(copy);
                    ::sync();
                    bench::dropPages(source);
                    exfat.dropDeviceCache();
                    cold();
                };
                bench::Side ours{"Keldwick (verifies from the medium)", {}, fresh};
                long flushes = 0, syncs = 0;
                ours.run = [&] {
                    TimedFlushes counted;
                    std::string digest;
                    {
                        platform::ScopedFileSystemCalls installed(counted);
                        digest = copier.copyFile(source, copy, true, nullptr);
                    }
                    flushes = counted.count;
                    syncs = counted.syncs;
                    copier.verify(copy,
                                  {{"", TreeEntry::Kind::file, static_cast<int64_t>(largeBytes), digest, std::nullopt}});
                };
                bench::Side cp{"cp + sync + openssl, from the medium", {}, fresh};
                cp.run = [&] {
                    run(cpExfatCommand(source, copy));
                    cp.untimed([&] {
                        bench::dropPages(copy);
                        exfat.dropDeviceCache();
                    });
                    run(digestCommand(source, copy));
                };
                // Written once and read back once from the medium: the device's cache, which the
                // daemon reads through, dropped between the two, outside its time.
                bench::Side dd{"dd conv=fsync + dd iflag=direct | openssl", {}, fresh};
                dd.run = [&] {
                    run("dd if=" + shellQuoted(source) + " of=" + shellQuoted(copy) + " bs=1M conv=fsync status=none");
                    dd.untimed([&] { exfat.dropDeviceCache(); });
                    run("dd if=" + shellQuoted(copy) + " iflag=direct bs=1M status=none | openssl dgst -sha256 > "
                        "/dev/null");
                };
                bench::alternate({&ours, &cp, &dd});
                fs::remove_all(copy);
                char what[160];
                std::snprintf(what, sizeof what,
                              "large file (%ld MiB) to exFAT, against cp + sync + openssl from the medium (goal <= "
                              "0.6x):",
                              fileMB);
                bench::printRatio(what, ours, cp);
                bench::printRatio("large file to exFAT, against dd conv=fsync + dd iflag=direct | openssl, read back "
                                  "from the medium (goal <= 1.0x):",
                                  ours, dd);
                throughput("Keldwick", largeBytes, ours);
                throughput("cp + sync + openssl", largeBytes, cp);
                throughput("dd + dd | openssl", largeBytes, dd);
                std::printf("  exFAT drive, one copy: Keldwick %ld fsync, %ld syncfs; cp peer %s\n\n", flushes, syncs,
                            peerFlushes(cpExfatCommand(source, copy), copy).c_str());
                fileVsCp = ratioOf(ours, cp);
                fileVsDd = ratioOf(ours, dd);
            }
            double treeVsRsync = 0, treeVsCp = 0, busyVsRsync = 0, coresVsRsync = 0;
            {  // the tree
                const std::string source = treeSource, copy = exfat.at + "/tree.copy";
                auto fresh = [&] {
                    fs::remove_all(copy);
                    ::sync();
                    bench::dropTreePages(source);
                    exfat.dropDeviceCache();
                    cold();
                };
                long flushes = 0, syncs = 0;
                bench::Timings copying, verifying;
                bench::Side ours{"Keldwick (verifies from the medium)", {}, fresh};
                ours.run = [&] {
                    std::vector<TreeEntry> entries;
                    TimedFlushes counted;
                    {
                        platform::ScopedFileSystemCalls installed(counted);
                        copying.seconds.push_back(
                            bench::secondsOf([&] { entries = copier.copyTree(source, copy, nullptr); }));
                    }
                    flushes = counted.count;
                    syncs = counted.syncs;
                    verifying.seconds.push_back(bench::secondsOf([&] { copier.verify(copy, entries); }));
                };
                bench::Timings cpWriting, cpDigesting;
                bench::Side cp{"cp + sync + openssl, from the medium", {}, fresh};
                cp.run = [&] {
                    cpWriting.seconds.push_back(bench::secondsOf([&] { run(cpExfatCommand(source, copy)); }));
                    cp.untimed([&] {
                        bench::dropTreePages(copy);
                        exfat.dropDeviceCache();
                    });
                    cpDigesting.seconds.push_back(bench::secondsOf([&] { run(digestCommand(source, copy)); }));
                };
                bench::Side rsync{"rsync -rt + sync (verifies nothing)",
                                  [&] { run(rsyncExfatCommand(source, copy)); }, fresh};
                std::vector<bench::Side*> sides{&ours, &cp};
                if (withRsync) sides.push_back(&rsync);
                bench::alternate(sides);
                fs::remove_all(copy);
                std::printf("tree of %ld files to exFAT: Keldwick's copy %s, verify %s; cp + sync %s, openssl %s\n",
                            treeFiles, bench::describe(copying).c_str(), bench::describe(verifying).c_str(),
                            bench::describe(cpWriting).c_str(), bench::describe(cpDigesting).c_str());
                std::printf("tree of %ld files to exFAT: Keldwick %ld fsync, %ld syncfs; cp peer %s; rsync peer %s\n",
                            treeFiles, flushes, syncs, peerFlushes(cpExfatCommand(source, copy), copy).c_str(),
                            withRsync ? peerFlushes(rsyncExfatCommand(source, copy), copy).c_str() : "not installed");
                bench::printRatio("tree to exFAT, quiet disk, against cp + sync + openssl from the medium (goal <= "
                                  "0.6x):",
                                  ours, cp);
                treeVsCp = ratioOf(ours, cp);
                if (withRsync) {
                    bench::printRatio("tree to exFAT, quiet disk, against rsync -rt + sync (goal <= 0.9x):", ours,
                                      rsync);
                    treeVsRsync = ratioOf(ours, rsync);
                }
                std::printf("\n");

                // With the disk shared, by each kind of writer; the figure kept is the worse.
                for (const Writer* writer : {&kBuffered, &kDirect}) {
                    if (!withRsync) break;
                    if (writer == &kDirect && !takesDirectWrites(exfat.at)) {
                        std::printf("tree to exFAT, disk busy: the drive refuses direct I/O, %s left out\n\n",
                                    writer->name);
                        continue;
                    }
                    bench::Side busyOurs{"Keldwick, disk busy", {}, fresh};
                    busyOurs.run = [&] { copier.verify(copy, copier.copyTree(source, copy, nullptr)); };
                    bench::Side busyRsync{"rsync -rt + sync, disk busy", [&] { run(rsyncExfatCommand(source, copy)); },
                                          fresh};
                    {
                        BusyWriter busy(exfat.at, *writer);
                        bench::alternate({&busyOurs, &busyRsync});
                    }
                    fs::remove_all(copy);
                    const std::string what = std::string("tree to exFAT, ") + writer->name +
                                             " writing to the drive throughout, against rsync -rt + sync (goal <= "
                                             "0.9x):";
                    bench::printRatio(what.c_str(), busyOurs, busyRsync);
                    std::printf("\n");
                    busyVsRsync = std::max(busyVsRsync, ratioOf(busyOurs, busyRsync));
                }
                // With every core busy: the copy's threads wait for CPUs as much as for the daemon.
                if (withRsync) {
                    bench::Side coresOurs{"Keldwick, every core busy", {}, fresh};
                    coresOurs.run = [&] { copier.verify(copy, copier.copyTree(source, copy, nullptr)); };
                    bench::Side coresRsync{"rsync -rt + sync, every core busy",
                                           [&] { run(rsyncExfatCommand(source, copy)); }, fresh};
                    coresVsRsync = withEveryCoreBusy(coresOurs, coresRsync, "tree to exFAT",
                                                     "against rsync -rt + sync (goal <= 0.9x):");
                    fs::remove_all(copy);
                }
                std::vector<CountedSide> counted{
                    {"Keldwick (copy + verify)", {{selfCopy(self.c_str(), source, copy)}}},
                    {"cp + sync + openssl, from the medium",
                     {{cpExfatCommand(source, copy),
                       [&] {
                           bench::dropTreePages(copy);
                           exfat.dropDeviceCache();
                       }},
                      {digestCommand(source, copy)}}}};
                if (withRsync) counted.push_back({"rsync -rt + sync (verifies nothing)", {{rsyncExfatCommand(source, copy)}}});
                printCounted("tree to exFAT", counted, fresh, treeFiles, exfat.daemon(), folder + "/counted");
                fs::remove_all(copy);
                std::printf("\n");
            }
            if (withRsync) results.add(names[0], treeVsRsync);
            else results.missing(names[0], "rsync not installed");
            if (withRsync) results.add(names[1], busyVsRsync);
            else results.missing(names[1], "rsync not installed");
            if (withRsync) results.add(names[2], coresVsRsync);
            else results.missing(names[2], "rsync not installed");
            results.add(names[3], treeVsCp);
            results.add(names[4], fileVsCp);
            results.add(names[5], fileVsDd);
        }

        {  // one large file
            const std::string source = largeSource, copy = volumes.drive + "/large.copy";
            const double bytes = largeBytes;
            auto fresh = [&] {
                fs::remove_all(copy);
                ::sync();
                bench::dropPages(source);
                cold();
            };
            CachedBeforeVerify oursCached{true}, cpCached;
            bench::Side ours{"Keldwick (verifies from the medium)", {}, fresh};
            ours.run = [&] {
                auto digest = copier.copyFile(source, copy, true, nullptr);
                ours.untimed([&] { oursCached.check(copy); });
                copier.verify(copy, {{"", TreeEntry::Kind::file, static_cast<int64_t>(bytes), digest, std::nullopt}});
            };
            bench::Side cp{"cp -a + sync + openssl, from the medium", {}, fresh};
            cp.run = [&] {
                run(cpCommand(source, copy));
                cp.untimed([&] {
                    bench::dropPages(copy);
                    cpCached.check(copy);
                });
                run(digestCommand(source, copy));
            };
            // dd reads one 1 MiB request at a time, so this is a plain direct-I/O peer, not the
            // device's limit.
            bench::Side dd{"dd conv=fsync + dd iflag=direct (one read in flight) | openssl", [&] {
                               run("dd if=" + shellQuoted(source) + " of=" + shellQuoted(copy) +
                                   " bs=1M conv=fsync status=none && dd if=" + shellQuoted(copy) +
                                   " iflag=direct bs=1M status=none | openssl dgst -sha256 > /dev/null");
                           },
                           fresh};
            bench::alternate({&ours, &cp, &dd});
            fs::remove_all(copy);
            char what[128];
            std::snprintf(what, sizeof what, "large file (%ld MiB), against cp + sync + openssl from the medium:",
                          fileMB);
            bench::printRatio(what, ours, cp);
            bench::printRatio("large file, against dd conv=fsync + dd iflag=direct, one read in flight, | openssl "
                              "(goal <= 1.2x):",
                              ours, dd);
            throughput("Keldwick", bytes, ours);
            throughput("cp + sync + openssl", bytes, cp);
            throughput("dd + dd | openssl", bytes, dd);
            results.add("file-ext4-vs-cp", ratioOf(ours, cp));
            results.add("file-ext4-vs-dd", ratioOf(ours, dd));
            std::printf("  Keldwick %s\n  cp peer %s\n\n", oursCached.text().c_str(), cpCached.text().c_str());
        }

        {  // many small files
            const std::string source = treeSource, copy = volumes.drive + "/tree.copy";
            const double bytes = treeBytes;
            auto fresh = [&] {
                fs::remove_all(copy);
                ::sync();
                bench::dropTreePages(source);
                cold();
            };
            bench::Timings copying, verifying, flushing;
            long flushes = 0, syncs = 0;
            CachedBeforeVerify oursCached{true}, cpCached;
            bench::Side ours{"Keldwick (verifies from the medium)", {}, fresh};
            ours.run = [&] {
                std::vector<TreeEntry> entries;
                TimedFlushes timed;
                {
                    platform::ScopedFileSystemCalls installed(timed);
                    copying.seconds.push_back(
                        bench::secondsOf([&] { entries = copier.copyTree(source, copy, nullptr); }));
                }
                ours.untimed([&] { oursCached.check(copy); });
                verifying.seconds.push_back(bench::secondsOf([&] { copier.verify(copy, entries); }));
                flushing.seconds.push_back(timed.spent);
                flushes = timed.count;
                syncs = timed.syncs;
            };
            bench::Side cp{"cp -a + sync + openssl, from the medium", {}, fresh};
            cp.run = [&] {
                run(cpCommand(source, copy));
                cp.untimed([&] {
                    bench::dropTreePages(copy);
                    cpCached.check(copy);
                });
                run(digestCommand(source, copy));
            };
            bench::Side rsync{"rsync -a + sync (verifies nothing)", [&] {
                                  run("rsync -a " + shellQuoted(source + "/") + " " + shellQuoted(copy + "/") + " && sync -f " +
                                      shellQuoted(copy));
                              },
                              fresh};
            bench::Side tar{"tar c | tar x + sync (verifies nothing)", [&] {
                                fs::create_directories(copy);
                                run("tar -C " + shellQuoted(source) + " -cf - . | tar -C " + shellQuoted(copy) +
                                    " -xf - && sync -f " + shellQuoted(copy));
                            },
                            fresh};
            std::vector<bench::Side*> sides{&ours, &cp, &tar};
            if (withRsync) sides.insert(sides.begin() + 2, &rsync);
            bench::alternate(sides);
            fs::remove_all(copy);
            std::printf("tree of %ld files of 1-64 KiB (%.1f MB), quiet disk: Keldwick's copy %s, verify %s\n",
                        treeFiles, bytes / 1e6, bench::describe(copying).c_str(), bench::describe(verifying).c_str());
            std::printf("tree: %ld fsync calls for %ld files, median %.2f s in them: %.3f ms per file, %.0f%% of the "
                        "median copy\n",
                        flushes, treeFiles, flushing.median(), flushing.median() * 1e3 / double(treeFiles),
                        copying.median() > 0 ? 100.0 * flushing.median() / copying.median() : 0.0);
            std::printf("tree, ext4 drive: Keldwick %ld fsync, %ld syncfs; cp peer %s\n", flushes, syncs,
                        peerFlushes(cpCommand(source, copy), copy).c_str());
            bench::printRatio("tree, quiet disk, against cp + sync + openssl from the medium (goal <= 0.5x):", ours,
                              cp);
            std::printf("  %.3f ms per file for Keldwick, %.3f ms for the peer\n",
                        ours.timings.median() * 1e3 / double(treeFiles), cp.timings.median() * 1e3 / double(treeFiles));
            results.add("tree-ext4-vs-cp", ratioOf(ours, cp));
            if (withRsync) {
                bench::printRatio("tree, quiet disk, against rsync -a + sync (goal <= 1.5x):", ours, rsync);
                results.add("tree-ext4-vs-rsync", ratioOf(ours, rsync));
            } else {
                std::printf("tree: rsync not installed, its peer left out (scripts/install-deps installs it)\n");
                results.missing("tree-ext4-vs-rsync", "rsync not installed");
            }
            bench::printRatio("tree, quiet disk, against tar c | tar x + sync:", ours, tar);
            std::printf("  Keldwick %s\n  cp peer %s\n\n", oursCached.text().c_str(), cpCached.text().c_str());

            // The same with the disk shared, by each kind of writer; the figure kept is the worse.
            double sharedVsCp = 0;
            for (const Writer* writer : {&kBuffered, &kDirect}) {
                if (writer == &kDirect && !takesDirectWrites(volumes.drive)) {
                    std::printf("tree, disk busy: the drive refuses direct I/O, %s left out\n\n", writer->name);
                    continue;
                }
                CachedBeforeVerify busyOursCached{true}, busyCpCached;
                bench::Side busyOurs{"Keldwick, disk busy", {}, fresh};
                busyOurs.run = [&] {
                    const auto entries = copier.copyTree(source, copy, nullptr);
                    busyOurs.untimed([&] { busyOursCached.check(copy); });
                    copier.verify(copy, entries);
                };
                bench::Side busyCp{"cp -a + sync + openssl, disk busy", {}, fresh};
                busyCp.run = [&] {
                    run(cpCommand(source, copy));
                    busyCp.untimed([&] {
                        bench::dropTreePages(copy);
                        busyCpCached.check(copy);
                    });
                    run(digestCommand(source, copy));
                };
                {
                    BusyWriter busy(volumes.drive, *writer);
                    bench::alternate({&busyOurs, &busyCp});
                }
                fs::remove_all(copy);
                const std::string what = std::string("tree, ") + writer->name +
                                         " writing to the drive throughout, against cp + sync + openssl from the "
                                         "medium (goal <= 1.0x):";
                bench::printRatio(what.c_str(), busyOurs, busyCp);
                sharedVsCp = std::max(sharedVsCp, ratioOf(busyOurs, busyCp));
                std::printf("  Keldwick %s\n  cp peer %s\n\n", busyOursCached.text().c_str(),
                            busyCpCached.text().c_str());
            }
            results.add("tree-ext4-shared-vs-cp", sharedVsCp);
            // With every core busy.
            if (withRsync) {
                const std::string rsyncCommand = "rsync -a " + shellQuoted(source + "/") + " " +
                                                 shellQuoted(copy + "/") + " && sync -f " + shellQuoted(copy);
                bench::Side coresOurs{"Keldwick, every core busy", {}, fresh};
                coresOurs.run = [&] { copier.verify(copy, copier.copyTree(source, copy, nullptr)); };
                bench::Side coresRsync{"rsync -a + sync, every core busy", [&] { run(rsyncCommand); }, fresh};
                results.add("tree-ext4-cores-busy-vs-rsync",
                            withEveryCoreBusy(coresOurs, coresRsync, "tree", "against rsync -a + sync:"));
                fs::remove_all(copy);
            }
            std::vector<CountedSide> counted{
                {"Keldwick (copy + verify)", {{selfCopy(self.c_str(), source, copy)}}},
                {"cp -a + sync + openssl, from the medium",
                 {{cpCommand(source, copy), [&] { bench::dropTreePages(copy); }}, {digestCommand(source, copy)}}},
                {"tar c | tar x + sync (verifies nothing)",
                 {{"mkdir -p " + shellQuoted(copy) + " && tar -C " + shellQuoted(source) + " -cf - . | tar -C " +
                   shellQuoted(copy) + " -xf - && sync -f " + shellQuoted(copy)}}}};
            if (withRsync)
                counted.push_back({"rsync -a + sync (verifies nothing)",
                                   {{"rsync -a " + shellQuoted(source + "/") + " " + shellQuoted(copy + "/") +
                                     " && sync -f " + shellQuoted(copy)}}});
            printCounted("tree", counted, fresh, treeFiles, -1, folder + "/counted");
            fs::remove_all(copy);
        }

        fs::remove_all(treeSource);
        fs::remove(largeSource);
    }
    fs::remove_all(folder);
    results.print();
    return 0;
}
