#include "engine/ConcurrentFiles.h"

namespace keldwick {

namespace {

// Thrown into a copy's own progress once the copies are being stopped; never leaves a thread.
struct Stopped {};

}  // namespace

size_t ConcurrentFiles::processors() { return std::max(1u, std::thread::hardware_concurrency()); }

ConcurrentFiles::ConcurrentFiles(size_t threads, Report report) : report_(std::move(report)) {
    threads_.reserve(threads);
    for (size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
}

ConcurrentFiles::~ConcurrentFiles() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    for (auto& thread : threads_) thread.join();
}

void ConcurrentFiles::add(Copy copy) {
    batch_.push_back(std::move(copy));
    if (batch_.size() >= kBatch) handOver();
}

void ConcurrentFiles::handOver() {
    std::unique_lock guard(lock_);
    waitingForRoom_ = true;
    try {
        waitWhile(guard, [&] { return queue_.size() >= kQueued; });
    } catch (...) {
        waitingForRoom_ = false;
        batch_.clear();
        throw;
    }
    waitingForRoom_ = false;
    for (auto& copy : batch_) queue_.push_back(std::move(copy));
    batch_.clear();
    // A thread busy with a copy takes these when it is done; only a sleeping one is woken,
    // and only once there is a batch for it or none of them works.
    if (sleeping_ > 0 && (running_ == 0 || queue_.size() >= kBatch)) wake_.notify_one();
}

void ConcurrentFiles::finish() {
    if (!batch_.empty()) handOver();
    std::unique_lock guard(lock_);
    if (sleeping_ > 0 && !queue_.empty()) wake_.notify_all();
    waitWhile(guard, [&] { return !queue_.empty() || running_ > 0; });
}

int64_t ConcurrentFiles::bytes() { return bytes_.load(); }

// Calls the caller's report when the copies have moved on since the last; rethrows the
// first failure, stopping the copies, as waitWhile does.
void ConcurrentFiles::reportIfMoved(std::unique_lock<std::mutex>& guard) {
    if (failure_) {
        stop(guard);
        std::rethrow_exception(failure_);
    }
    const int64_t bytes = bytes_.load();
    if (reported_ == bytes) return;
    reported_ = bytes;
    doneSinceReport_ = 0;
    guard.unlock();
    try {
        if (report_) report_(bytes);
    } catch (...) {
        guard.lock();
        stop(guard);
        throw;
    }
    guard.lock();
}

template <typename Busy>
void ConcurrentFiles::waitWhile(std::unique_lock<std::mutex>& guard, Busy busy) {
    for (;;) {
        reportIfMoved(guard);
        if (failure_) continue;  // came while the report ran: rethrown above
        if (!busy()) return;
        callerWaiting_ = true;
        changed_.wait_for(guard, kReportInterval);
        callerWaiting_ = false;
    }
}

// No copy is queued or running once this returns.
void ConcurrentFiles::stop(std::unique_lock<std::mutex>& guard) {
    stopping_ = true;
    queue_.clear();
    while (running_ > 0) {
        callerWaiting_ = true;
        changed_.wait(guard);
        callerWaiting_ = false;
    }
}

// Whether the waiting caller has something to act on: room in the queue, a share of
// progress to tell, every copy done, or a failure.
bool ConcurrentFiles::callerWanted() const {
    if (!callerWaiting_) return false;
    if (failure_ || (queue_.empty() && running_ == 0)) return true;
    if (stopping_) return running_ == 0;
    if (waitingForRoom_ && queue_.size() <= kQueued / 2) return true;
    return bytes_.load() - reported_ >= kReportBytes || doneSinceReport_ >= kReportFiles;
}

void ConcurrentFiles::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        while (!closed_ && queue_.empty()) {
            ++sleeping_;
            wake_.wait(guard);
            --sleeping_;
        }
        if (queue_.empty()) return;
        // One at a time: a copy slow to read its source holds up no other behind it, and
        // taking the next is part of the same turn at the lock as telling this one done.
        Copy copy = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        if (callerWanted()) changed_.notify_one();
        guard.unlock();
        std::exception_ptr failed;
        int64_t told = 0;
        try {
            copy([&](int64_t bytesDone) {
                if (stopping_.load()) throw Stopped{};
                bytes_.fetch_add(bytesDone - told);
                told = bytesDone;
            });
        } catch (const Stopped&) {
        } catch (...) {
            failed = std::current_exception();
        }
        // The copy's closure (descriptors, folder frames it shares) goes before the caller may return.
        copy = nullptr;
        guard.lock();
        --running_;
        ++doneSinceReport_;
        if (failed) {
            if (!failure_) failure_ = failed;
            stopping_ = true;
            queue_.clear();
        }
        if (callerWanted()) changed_.notify_one();
    }
}

}  // namespace keldwick
