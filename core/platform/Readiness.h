#pragma once
// Waiting on several descriptors at once from a thread of its own, and a signal another
// thread raises to end such a wait early.

#include <poll.h>

#include <cstddef>

#include "platform/FileIO.h"

namespace keldwick::platform {

// An eventfd, non-blocking and close-on-exec, that polls readable once raised until
// cleared. On failure the Fd is invalid and errno says why.
Fd openSignal();
// Makes `fd` readable; any thread.
void raiseSignal(int fd);
// Makes it wait for the next raise.
void clearSignal(int fd);

// poll(2) over `count` descriptors for at most `timeoutMilliseconds` (negative: without
// end): how many are ready, 0 when the time ran out or a signal interrupted the wait, -1
// with errno set on failure.
int waitReady(pollfd* fds, std::size_t count, int timeoutMilliseconds);

}  // namespace keldwick::platform
