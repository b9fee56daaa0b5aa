// Trees copied to and checked on a volume a FUSE daemon serves, a few files at once: the
// same entries, digests, progress and failures as one file after another, and nothing
// written into the copy once a failure has reached the caller.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/ConcurrentFiles.h"
#include "engine/FileCopier.h"
#include "foundation/EngineError.h"
#include "platform/FileIO.h"
#include "platform/POSIXFailure.h"
#include "support/TempDir.h"

namespace keldwick {
namespace {

using test::readFile;
using test::writeFile;

constexpr uint32_t kFuseMagic = 0x65735546;

// Every volume played as one a FUSE daemon serves; creating a file named `failing` fails.
class DaemonCalls : public platform::FileSystemCalls {
public:
    explicit DaemonCalls(std::string failing = {}) : failing_(std::move(failing)) {}
    int fstatfs(int fd, struct statfs* into) override {
        const int result = FileSystemCalls::fstatfs(fd, into);
        if (result == 0) into->f_type = kFuseMagic;
        return result;
    }
    int openAt(int dirFd, const char* path, int flags, mode_t mode) override {
        if ((flags & O_CREAT) && !failing_.empty() && failing_ == path) {
            errno = EIO;
            return -1;
        }
        return FileSystemCalls::openAt(dirFd, path, flags, mode);
    }

private:
    std::string failing_;
};

// Every name below `root` with its content ("" for folders), to tell whether a tree changed.
std::map<std::string, std::string> contentsOf(const std::string& root) {
    std::map<std::string, std::string> contents;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        contents[entry.path()] = entry.is_regular_file() ? readFile(entry.path()) : "";
    return contents;
}

struct ManyFiles {
    test::TempDir dir;
    std::string source = dir / "src";
    std::string copy = dir / "copy";
    int64_t bytes = 0;  // of distinct files

    ManyFiles() {
        std::mt19937 sizes(3);
        for (int i = 0; i < 120; ++i) {
            const std::string content(1 + sizes() % 9000, static_cast<char>('a' + i % 26));
            writeFile(source + "/d" + std::to_string(i / 25) + "/f" + std::to_string(i), content);
            bytes += static_cast<int64_t>(content.size());
        }
        // Streamed on the caller's thread while the small ones go on.
        const std::string large((1 << 20) + 5, 'L');
        writeFile(source + "/d2/large", large);
        bytes += static_cast<int64_t>(large.size());
        // Names of one file: the second is linked to the first's copy.
        EXPECT_EQ(::link((source + "/d0/f0").c_str(), (source + "/d4/same").c_str()), 0);
        EXPECT_EQ(::symlink("f1", (source + "/d0/link").c_str()), 0);
    }
};

TEST(ConcurrentFilesTest, ATreeOnADaemonsVolumeIsCopiedAndCheckedAsOneFileAfterAnother) {
    ManyFiles t;
    const auto expected = FileCopier(4096).copyTree(t.source, t.dir / "plain", nullptr);

    DaemonCalls daemon;
    platform::ScopedFileSystemCalls installed(daemon);
    FileCopier copier(4096);
    const auto caller = std::this_thread::get_id();
    int64_t last = 0;
    bool elsewhere = false, backwards = false;
    const auto entries = copier.copyTree(t.source, t.copy, [&](int64_t done) {
        elsewhere = elsewhere || std::this_thread::get_id() != caller;
        backwards = backwards || done < last;
        last = done;
    });
    EXPECT_EQ(entries, expected) << "walk order, sizes and digests";
    EXPECT_FALSE(elsewhere) << "progress is told on the caller's thread only";
    EXPECT_FALSE(backwards);
    EXPECT_EQ(last, t.bytes);
    EXPECT_EQ(readFile(t.copy + "/d2/large"), readFile(t.source + "/d2/large"));
    copier.verify(t.copy, entries);

    // Checked a few at once, each difference is still caught and named.
    for (const std::string changed : {"/d3/f80", "/d2/large"}) {
        SCOPED_TRACE(changed);
        const std::string path = t.copy + changed;
        const std::string content = readFile(path);
        std::string flipped = content;
        flipped[flipped.size() / 2] ^= 1;
        writeFile(path, flipped);
        try {
            copier.verify(t.copy, entries);
            ADD_FAILURE() << "verified";
        } catch (const EngineError& e) {
            EXPECT_EQ(e, EngineError::checksumMismatch(path));
        }
        writeFile(path, content);
    }
    ASSERT_EQ(::unlink((t.copy + "/d1/f30").c_str()), 0);
    EXPECT_THROW(copier.verify(t.copy, entries), EngineError);
}

TEST(ConcurrentFilesTest, AFailureReachesTheCallerOnlyOnceNothingWritesIntoTheCopy) {
    struct Case {
        const char* name;
        std::string failing;   // a file whose creation fails
        int64_t cancelAfter;   // bytes after which progress cancels; 0: never
    };
    for (const Case& c : {Case{"a copy fails", "f40", 0}, Case{"the caller cancels", "", 20'000}}) {
        SCOPED_TRACE(c.name);
        ManyFiles t;
        DaemonCalls daemon(c.failing);
        platform::ScopedFileSystemCalls installed(daemon);
        try {
            FileCopier(4096).copyTree(t.source, t.copy, [&](int64_t done) {
                if (c.cancelAfter && done > c.cancelAfter) throw CancellationError();
            });
            ADD_FAILURE() << "copied";
        } catch (const POSIXFailure& e) {
            EXPECT_FALSE(c.failing.empty());
            EXPECT_NE(std::string(e.what()).find(t.copy + "/d1/f40"), std::string::npos) << e.what();
        } catch (const CancellationError&) {
            EXPECT_TRUE(c.failing.empty());
        }
        // The partial copy is the caller's to remove, and nothing adds to it any more.
        const auto left = contentsOf(t.copy);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(contentsOf(t.copy), left);
        EXPECT_LT(left.size(), 100u) << "the copies queued behind the failure were dropped";
    }
}

// What stands where the check expects a file, on a daemon's volume (a few files at once)
// and elsewhere (one after another): none passes, not even a link to the same content.
TEST(ConcurrentFilesTest, AnythingButTheFileAtItsPlaceFailsTheCheck) {
    struct Case {
        const char* name;
        std::function<void(const std::string& path)> replace;
    };
    const Case cases[] = {
        {"gone", [](const std::string& path) { ASSERT_EQ(::unlink(path.c_str()), 0); }},
        {"a link to the same content",
         [](const std::string& path) {
             ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
             ASSERT_EQ(::symlink((path + ".moved").c_str(), path.c_str()), 0);
         }},
        {"a folder",
         [](const std::string& path) {
             ASSERT_EQ(::unlink(path.c_str()), 0);
             ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
         }},
        {"a FIFO",
         [](const std::string& path) {
             ASSERT_EQ(::unlink(path.c_str()), 0);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
         }},
    };
    for (const bool daemonsVolume : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (daemonsVolume ? ", a daemon's volume" : ", a local volume"));
            ManyFiles t;
            const auto entries = FileCopier(4096).copyTree(t.source, t.copy, nullptr);
            const std::string path = t.copy + "/d3/f80";
            c.replace(path);
            DaemonCalls daemon;
            std::optional<platform::ScopedFileSystemCalls> installed;
            if (daemonsVolume) installed.emplace(daemon);
            try {
                FileCopier(4096).verify(t.copy, entries);
                ADD_FAILURE() << "verified";
            } catch (const EngineError& e) {
                EXPECT_EQ(e, EngineError::checksumMismatch(path));
            }
        }
    }
}

// In a tree of one file per folder each copy waiting for a thread holds its folders open:
// what waits stays well within a limit of a few hundred descriptors.
TEST(ConcurrentFilesTest, ATreeOfOneFilePerFolderStaysWithinAFewHundredDescriptors) {
    test::TempDir dir;
    const std::string source = dir / "src";
    for (int i = 0; i < 400; ++i) writeFile(source + "/d" + std::to_string(i) + "/f", std::to_string(i));
    const auto open = static_cast<rlim_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                                        std::filesystem::directory_iterator()));
    struct rlimit was {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
    struct rlimit lowered = was;
    lowered.rlim_cur = std::min(was.rlim_cur, open + 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // A slow daemon: the copies pile up waiting for it.
    struct SlowDaemon final : DaemonCalls {
        int openAt(int dirFd, const char* path, int flags, mode_t mode) override {
            if (flags & O_CREAT) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            return DaemonCalls::openAt(dirFd, path, flags, mode);
        }
    };
    std::vector<TreeEntry> entries;
    {
        SlowDaemon daemon;
        platform::ScopedFileSystemCalls installed(daemon);
        EXPECT_NO_THROW(entries = FileCopier(4096).copyTree(source, dir / "copy", nullptr));
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
    EXPECT_EQ(entries.size(), 800u);
    EXPECT_EQ(readFile(dir / "copy/d399/f"), "399");
}

// However many copies come, in batches or not, each runs once, all are done when finish()
// returns, and the caller is told every byte on its own thread.
TEST(ConcurrentFilesTest, EveryCopyRunsOnceWhateverTheirNumber) {
    for (const size_t count : {size_t{1}, ConcurrentFiles::kBatch - 1, ConcurrentFiles::kBatch,
                               ConcurrentFiles::kBatch + 1, ConcurrentFiles::kQueued * 2 + 3}) {
        SCOPED_TRACE(count);
        std::vector<std::atomic<int>> runs(count);
        const auto caller = std::this_thread::get_id();
        int64_t told = 0;
        bool elsewhere = false;
        ConcurrentFiles files(3, [&](int64_t bytes) {
            elsewhere = elsewhere || std::this_thread::get_id() != caller;
            told = bytes;
        });
        for (size_t i = 0; i < count; ++i)
            files.add([&runs, i](const ConcurrentFiles::Progress& progress) {
                ++runs[i];
                progress(5);
                progress(10);
            });
        files.finish();
        size_t once = 0;
        for (const auto& run : runs) once += run.load() == 1;
        EXPECT_EQ(once, count);
        EXPECT_EQ(files.bytes(), static_cast<int64_t>(count) * 10);
        EXPECT_EQ(told, static_cast<int64_t>(count) * 10);
        EXPECT_FALSE(elsewhere);
    }
}

TEST(ConcurrentFilesTest, ThreadsAreSizedToTheDaemonAndTheMachine) {
    struct Case {
        size_t files;
        bool daemon;
        size_t cpus;
        size_t threads;
    };
    const Case cases[] = {
        {1000, false, 8, 0},  // a kernel file system: one after another
        {1, true, 8, 0},      // nothing to share
        {1000, true, 64, ConcurrentFiles::kDaemonThreads},
        {3, true, 8, 3},
        {1000, true, 1, 2},  // one reads or hashes while the other waits for the daemon
        {1000, true, 3, std::min<size_t>(3, ConcurrentFiles::kDaemonThreads)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ConcurrentFiles::threadsFor(c.files, c.daemon, c.cpus), c.threads)
            << c.files << " files, daemon " << c.daemon << ", " << c.cpus << " processors";
}

// The pool alone: when the first failure is rethrown, no copy runs any more, even before
// the pool goes.
TEST(ConcurrentFilesTest, NoCopyRunsOnceTheFirstFailureIsRethrown) {
    std::atomic<int> running{0}, started{0};
    ConcurrentFiles files(4, nullptr);
    try {
        for (int i = 0; i < 200; ++i)
            files.add([&, i](const ConcurrentFiles::Progress& progress) {
                ++started;
                ++running;
                struct Leaving {
                    std::atomic<int>& running;
                    ~Leaving() { --running; }
                } leaving{running};
                if (i == 10) throw std::runtime_error("copy 10 failed");
                for (int chunk = 1; chunk <= 5; ++chunk) {
                    std::this_thread::sleep_for(std::chrono::microseconds(500));
                    progress(chunk);
                }
            });
        files.finish();
        ADD_FAILURE() << "finished";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "copy 10 failed");
        EXPECT_EQ(running.load(), 0);
    }
    EXPECT_LT(started.load(), 200);
}

}  // namespace
}  // namespace keldwick
