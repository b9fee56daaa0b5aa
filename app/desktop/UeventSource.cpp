/*
 * Wraps a netlink uevent socket as a UeventSource that a caller waits on through descriptor() and
 * drains with receive(). openNetlinkUevents reads udev's relayed messages when a control file sits
 * beside the udev data folder, and the kernel's own messages otherwise. If the socket can't be
 * opened it reports the failing step and errno in whyNot and returns null. receive reads until the
 * socket has nothing more, skipping untrusted or unparsable messages.
 */
#include "desktop/UeventSource.h"

#include <cerrno>
#include <cstring>

#include "platform/FileIO.h"
#include "platform/Sysfs.h"
#include "platform/UeventSocket.h"

namespace keldwick {

namespace {

class NetlinkUevents final : public UeventSource {
public:
    NetlinkUevents(platform::Fd fd, bool fromUdev) : fd_(std::move(fd)), fromUdev_(fromUdev) {}

    int descriptor() const override { return fd_.get(); }

    std::vector<Uevent> receive(bool& lost) override {
        std::vector<Uevent> events;
        // One buffer per thread, reused by every call, so each message is parsed before the next
        // read overwrites it.
        static thread_local char buffer[16384];
        for (;;) {
            bool trusted = false;
            ssize_t got = platform::receiveUevent(fd_.get(), fromUdev_, buffer, sizeof buffer, trusted);
            if (got < 0) {
                if (errno == EINTR) continue;
                // The socket's queue overflowed and messages were dropped. lost is only ever set
                // to true here, so the caller resets it, and reading goes on with what is still
                // queued.
                if (errno == ENOBUFS) {
                    lost = true;
                    continue;
                }
                // Any other error also ends the batch, and the events read so far are returned.
                break;  // EAGAIN: nothing more waits
            }
            // receiveUevent decides trust. Untrusted messages are skipped without ending the
            // batch.
            if (!trusted) continue;
            if (auto event = Uevent::parse(std::string_view(buffer, static_cast<size_t>(got)))) {
                events.push_back(std::move(*event));
            }
        }
        return events;
    }

private:
    platform::Fd fd_;
    bool fromUdev_;
};

}  // namespace

std::unique_ptr<UeventSource> openNetlinkUevents(const platform::SystemRoots& roots, std::string& whyNot) {
    const bool fromUdev = platform::Sysfs::exists(platform::Sysfs::parent(roots.udevData) + "/control");
    const char* step = "open";
    platform::Fd fd = platform::openUeventSocket(fromUdev, step);
    if (!fd) {
        // errno is taken before any string is built, since building one may overwrite it.
        const int error = errno;
        // step names the call that failed: "bind" reads as "can't be bound", and any other step
        // reads as "can't be opened".
        const std::string how = std::string(step) == "bind" ? "bound" : "opened";
        whyNot = "the uevent socket can't be " + how + ": " + std::strerror(error);
        return nullptr;
    }
    // Where the kernel won't filter, the reader still skips other subsystems itself.
    if (fromUdev) platform::keepOnlySubsystem(fd.get(), "block");
    return std::make_unique<NetlinkUevents>(std::move(fd), fromUdev);
}

}  // namespace keldwick
