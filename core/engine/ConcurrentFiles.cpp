#include "engine/ConcurrentFiles.h"

namespace keldwick {

namespace {

// Thrown into a copy's own progress once the copies are being stopped; never leaves a thread.
struct Stopped {};

// Queued beyond the running copies: enough that a thread finishing one finds the next.
constexpr size_t kQueued = 8;

}  // namespace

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
    std::unique_lock guard(lock_);
    waitWhile(guard, [&] { return queue_.size() >= kQueued; });
    queue_.push_back(std::move(copy));
    wake_.notify_one();
}

void ConcurrentFiles::finish() {
    std::unique_lock guard(lock_);
    waitWhile(guard, [&] { return !queue_.empty() || running_ > 0; });
}

int64_t ConcurrentFiles::bytes() {
    std::lock_guard guard(lock_);
    return bytes_;
}

template <typename Busy>
void ConcurrentFiles::waitWhile(std::unique_lock<std::mutex>& guard, Busy busy) {
    for (;;) {
        if (failure_) {
            stop(guard);
            std::rethrow_exception(failure_);
        }
        if (reported_ != bytes_) {
            reported_ = bytes_;
            const int64_t bytes = bytes_;
            guard.unlock();
            try {
                if (report_) report_(bytes);
            } catch (...) {
                guard.lock();
                stop(guard);
                throw;
            }
            guard.lock();
            continue;
        }
        if (!busy()) return;
        changed_.wait(guard);
    }
}

// No copy is queued or running once this returns.
void ConcurrentFiles::stop(std::unique_lock<std::mutex>& guard) {
    stopping_ = true;
    queue_.clear();
    changed_.wait(guard, [&] { return running_ == 0; });
}

void ConcurrentFiles::run() {
    std::unique_lock guard(lock_);
    for (;;) {
        wake_.wait(guard, [&] { return closed_ || !queue_.empty(); });
        if (queue_.empty()) return;
        Copy copy = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        changed_.notify_all();
        guard.unlock();
        std::exception_ptr failed;
        int64_t done = 0;
        try {
            copy([&](int64_t bytesDone) {
                std::lock_guard reporting(lock_);
                if (stopping_) throw Stopped{};
                bytes_ += bytesDone - done;
                done = bytesDone;
                changed_.notify_all();
            });
        } catch (const Stopped&) {
        } catch (...) {
            failed = std::current_exception();
        }
        guard.lock();
        --running_;
        if (failed) {
            if (!failure_) failure_ = failed;
            stopping_ = true;
            queue_.clear();
        }
        changed_.notify_all();
    }
}

}  // namespace keldwick
