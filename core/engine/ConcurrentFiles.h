#pragma once
// The files of one tree copied or checked on a few threads at once, on a volume a FUSE
// daemon serves: each file costs that one process a handful of round trips, and handled
// one after another it sleeps between them. Internal to the engine.
//
// Only the caller's thread calls the caller's progress callback, with the bytes every copy
// has done so far, so a callback that throws (a cancellation, a fault point) stops the
// copy where it did before. The first failure of any copy, or of that callback, stops the
// others at their next chunk; once no copy runs any more it is rethrown to the caller, so
// nothing is written into the copy after a failure reached the caller.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace keldwick {

class ConcurrentFiles {
public:
    // Told by one copy of the bytes it has done; throws once the copies are being stopped.
    using Progress = std::function<void(int64_t bytesDone)>;
    using Copy = std::function<void(const Progress& progress)>;
    // Called on the caller's thread with the bytes of all copies so far.
    using Report = std::function<void(int64_t bytes)>;

    // Copies in flight on a FUSE daemon at once: past this, more threads only wait longer.
    static constexpr size_t kDaemonThreads = 8;
    // Files up to this size go to the threads, each with a buffer no larger than itself;
    // larger ones stream on the caller's thread, bounded by bandwidth, not round trips.
    static constexpr int64_t kMaxFileSize = 1 << 20;

    // Threads for `files` small files on a volume a FUSE daemon serves; none elsewhere,
    // or for fewer than two.
    static size_t threadsFor(size_t files, bool servedByDaemon) {
        return servedByDaemon && files >= 2 ? std::min(files, kDaemonThreads) : 0;
    }

    ConcurrentFiles(size_t threads, Report report);
    // Stops the copies still queued or running and waits for them.
    ~ConcurrentFiles();
    ConcurrentFiles(const ConcurrentFiles&) = delete;
    ConcurrentFiles& operator=(const ConcurrentFiles&) = delete;

    // Queues one copy, waiting while the queue is full.
    void add(Copy copy);
    // Waits until every queued copy is done.
    void finish();
    // Bytes all copies have reported.
    int64_t bytes();

private:
    template <typename Busy>
    void waitWhile(std::unique_lock<std::mutex>& guard, Busy busy);
    void stop(std::unique_lock<std::mutex>& guard);
    void run();

    Report report_;
    std::mutex lock_;
    std::condition_variable wake_;     // the threads: a copy queued, or the end
    std::condition_variable changed_;  // the caller: room, progress, a copy done or failed
    std::deque<Copy> queue_;
    size_t running_ = 0;
    int64_t bytes_ = 0;
    int64_t reported_ = 0;
    bool stopping_ = false;
    bool closed_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

}  // namespace keldwick
