// SHA-256 of one large file against `openssl dgst -sha256` in the same run, both sides
// reading the same state: first with the file in the page cache, then from the medium
// with its cached pages dropped before each side reads. Alternated rounds
// (KELDWICK_BENCH_ROUNDS, at least 3); prints each side's median and spread, throughput,
// and the ratio of Keldwick's time to openssl's (below 1: Keldwick is faster; the goal
// is at most 1.05, the older "at least 0.95x" of throughput).
// How much of the file was still cached after each drop is printed too: where dropping
// doesn't work (a file system that ignores the advice), the second figure is not from
// the medium.
//
// KELDWICK_HASH_MB (default 2048) changes the size; TMPDIR picks the folder (put it on
// the disk to measure).

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "Alternation.h"
#include "foundation/Checksum.h"

using namespace keldwick;
using SteadyClock = std::chrono::steady_clock;

namespace {

long fromEnvironment(const char* name, long fallback) {
    const char* value = std::getenv(name);
    const long parsed = value && *value ? std::strtol(value, nullptr, 10) : 0;
    return parsed > 0 ? parsed : fallback;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "command failed: %s\n", command.c_str());
        std::exit(1);
    }
}

// Reads the whole file, so that its pages are cached.
void warm(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 20);
    while (::read(fd, buffer.data(), buffer.size()) > 0) {
    }
    ::close(fd);
}

// Drops the file's cached pages; gives the share still cached afterwards.
double drop(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    const off_t size = ::lseek(fd, 0, SEEK_END);
    double cached = 0;
    if (void* map = ::mmap(nullptr, static_cast<size_t>(size), PROT_READ, MAP_SHARED, fd, 0); map != MAP_FAILED) {
        const long page = ::sysconf(_SC_PAGESIZE);
        std::vector<unsigned char> resident(static_cast<size_t>((size + page - 1) / page));
        if (::mincore(map, static_cast<size_t>(size), resident.data()) == 0)
            cached = double(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; })) /
                     double(resident.size());
        ::munmap(map, static_cast<size_t>(size));
    }
    ::close(fd);
    return cached;
}

}  // namespace

int main() {
    bench::requireTools({"openssl"});
    const char* base = std::getenv("TMPDIR");
    std::string folder = std::string(base && *base ? base : "/tmp") + "/keldwick-hash-bench-XXXXXX";
    if (!mkdtemp(folder.data())) return 1;
    const long megabytes = fromEnvironment("KELDWICK_HASH_MB", 2048);
    const std::string file = folder + "/large.bin";
    {
        std::mt19937_64 generator(5);
        std::string block(64 << 20, '\0');
        for (size_t i = 0; i + 8 <= block.size(); i += 8) {
            const uint64_t v = generator();
            std::memcpy(&block[i], &v, 8);
        }
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        for (long written = 0; written < megabytes; written += 64)
            if (::write(fd, block.data(), block.size()) != ssize_t(block.size())) return 1;
        ::fsync(fd);
        ::close(fd);
    }
    const double bytes = double(megabytes) * (1 << 20);
    const std::string peer = "openssl dgst -sha256 '" + file + "' > /dev/null";
    std::string ours;

    for (const bool cached : {true, false}) {
        double leftCached = 0;
        auto prepare = [&] {
            if (cached) warm(file);
            else leftCached = std::max(leftCached, drop(file));
        };
        bench::Side keldwick("Keldwick", [&] { ours = Checksum::sha256OfFile(file, 4 << 20); }, prepare);
        bench::Side openssl("openssl dgst -sha256", [&] { run(peer); }, prepare);
        bench::alternate({&keldwick, &openssl});
        char what[96];
        std::snprintf(what, sizeof what, "%ld MB %s (goal: time ratio at most 1.05x)", megabytes,
                      cached ? "from the page cache" : "from the medium");
        bench::printRatio(what, keldwick, openssl);
        std::printf("  %.1f MB/s against %.1f MB/s at the medians\n", bytes / keldwick.timings.median() / 1e6,
                    bytes / openssl.timings.median() / 1e6);
        if (!cached)
            std::printf("  still cached after dropping the pages: %.1f%%%s\n", leftCached * 100,
                        leftCached > 0.05 ? " (dropping didn't work here: not a figure from the medium)" : "");
    }
    std::filesystem::remove_all(folder);
    return 0;
}
