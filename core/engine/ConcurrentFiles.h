#pragma once
// The files of one tree copied or checked on a few threads at once, on a volume a FUSE
// daemon serves: each file costs that one process a handful of round trips, and handled
// one after another it sleeps between them. Internal to the engine.
//
// Files are handed over in batches, without a wake-up each: the caller queues many ahead,
// kBatch at a time, a thread done with one takes the next without sleeping, and
// either side is woken only when it has waited for a batch (room in the queue, a share of
// progress, the end). With the CPUs shared, every wake-up, and every turn at a lock
// another thread holds, is a wait for a turn on a CPU.
//
// Only the caller's thread calls the caller's progress callback, with the bytes every copy
// has done so far: whenever it hands a batch over, and while it waits, at least every
// kReportInterval and every kReportBytes or kReportFiles done. So a callback that throws
// (a cancellation, a fault point) stops the copy soon after. The first failure of any
// copy, or of that callback, stops the others at their next chunk; once no copy runs any
// more it is rethrown to the caller, so nothing is written into the copy after a failure
// reached the caller.

#include <algorithm>
#include <atomic>
#include <chrono>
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

    // Copies in flight on one FUSE daemon at once. The daemon answers one request at a
    // time, in the order they come: a few callers keep its next request always waiting
    // for it (while one thread reads its source or hashes, another's is answered), and
    // where another program uses the drive too, each request waiting is a turn of ours.
    // Handed their files in batches, threads beyond that cost no wake-up per file.
    static constexpr size_t kDaemonThreads = 8;
    // Files up to this size go to the threads, each with a buffer no larger than itself;
    // larger ones stream on the caller's thread, bounded by bandwidth, not round trips.
    static constexpr int64_t kMaxFileSize = 1 << 20;
    // Copies queued ahead of the threads; the caller waits for room only once the queue
    // is full, and is woken when it is half empty. Each copy queued or taken holds its
    // folder open, in the source and in the copy: in a tree of one file per folder, what
    // waits must stay far below the usual limit of 1024 descriptors.
    static constexpr size_t kQueued = 32;
    // Copies the caller hands over at once.
    static constexpr size_t kBatch = 8;
    // A waiting caller is told of progress after this much, whichever comes first.
    static constexpr int64_t kReportBytes = 4 << 20;
    static constexpr size_t kReportFiles = 32;
    static constexpr std::chrono::milliseconds kReportInterval{100};

    // Threads for `files` small files on a volume a FUSE daemon serves, on a machine with
    // `cpus` processors this process may run on: none elsewhere, or for fewer than two
    // files; never more than the files, the daemon's share or the processors (one
    // processor still gets two: one reads or hashes while the other waits for the daemon).
    static size_t threadsFor(size_t files, bool servedByDaemon, size_t cpus) {
        if (!servedByDaemon || files < 2) return 0;
        return std::min({files, kDaemonThreads, std::max<size_t>(cpus, 2)});
    }
    // The processors this process may run on.
    static size_t processors();

    ConcurrentFiles(size_t threads, Report report);
    // Stops the copies still queued or running and waits for them.
    ~ConcurrentFiles();
    ConcurrentFiles(const ConcurrentFiles&) = delete;
    ConcurrentFiles& operator=(const ConcurrentFiles&) = delete;

    // Queues one copy; every kBatch copies, hands them to the threads, waiting while the
    // queue is full.
    void add(Copy copy);
    // Hands over what add() holds, and waits until every queued copy is done.
    void finish();
    // Bytes all copies have reported.
    int64_t bytes();

private:
    template <typename Busy>
    void waitWhile(std::unique_lock<std::mutex>& guard, Busy busy);
    void handOver();
    void reportIfMoved(std::unique_lock<std::mutex>& guard);
    void stop(std::unique_lock<std::mutex>& guard);
    bool callerWanted() const;
    void run();

    Report report_;
    std::mutex lock_;
    std::condition_variable wake_;     // the threads: copies queued, or the end
    std::condition_variable changed_;  // the caller: room, progress, every copy done, a failure
    std::vector<Copy> batch_;  // the caller's, not yet handed over
    std::deque<Copy> queue_;
    size_t running_ = 0;
    size_t sleeping_ = 0;        // threads waiting for a copy
    bool callerWaiting_ = false;  // the caller waits on changed_
    bool waitingForRoom_ = false;
    // Told by the copies without the lock: a chunk done takes no turn at it.
    std::atomic<int64_t> bytes_{0};
    std::atomic<bool> stopping_{false};
    int64_t reported_ = 0;
    size_t doneSinceReport_ = 0;
    bool closed_ = false;
    std::exception_ptr failure_;
    std::vector<std::thread> threads_;
};

}  // namespace keldwick
