// A benchmark's quick pass, as the test suite runs it (KELDWICK_BENCH_SMOKE=1): once, at
// its smallest size, so that a benchmark that no longer runs is noticed; no figure of it is
// judged. A benchmark that needs what the machine lacks says so and ends with skipStatus,
// which the test suite and bench/run report as skipped rather than failed.

#pragma once

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>

namespace keldwick::bench {

constexpr int skipStatus = 77;

inline bool smoke() {
    const char* value = std::getenv("KELDWICK_BENCH_SMOKE");
    return value && *value && std::string(value) != "0";
}

// `normal`, or `quick` in the quick pass.
template <class T>
T sized(T normal, T quick) {
    return smoke() ? quick : normal;
}

// Ends the benchmark as skipped, naming the first of `tools` not on PATH.
inline void requireTools(std::initializer_list<const char*> tools) {
    for (const char* tool : tools) {
        const std::string probe = std::string("command -v ") + tool + " >/dev/null 2>&1";
        if (std::system(probe.c_str()) == 0) continue;
        std::printf("skipped: %s is not installed (scripts/install-deps installs it)\n", tool);
        std::fflush(stdout);
        std::exit(skipStatus);
    }
}

}  // namespace keldwick::bench
