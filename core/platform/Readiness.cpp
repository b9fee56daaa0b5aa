/*
 * Wraps an eventfd as a wake-up signal beside poll(2): a waiter polls the signal with its other
 * descriptors and clears it after waking.
 */
#include "platform/Readiness.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace keldwick::platform {

Fd openSignal() { return Fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)); }

void raiseSignal(int fd) {
    const uint64_t one = 1;
    // A counter already raised past its limit (EAGAIN) is readable anyway.
    [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof one);
}

void clearSignal(int fd) {
    uint64_t count = 0;
    // One read zeroes the whole count, however many raises came before.
    [[maybe_unused]] ssize_t got = ::read(fd, &count, sizeof count);
}

int waitReady(pollfd* fds, std::size_t count, int timeoutMilliseconds) {
    const int ready = ::poll(fds, static_cast<nfds_t>(count), timeoutMilliseconds);
    if (ready < 0 && errno == EINTR) return 0;
    return ready;
}

}  // namespace keldwick::platform
