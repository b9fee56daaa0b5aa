/*
 * Opens a netlink uevent socket, can narrow udevd's traffic to one subsystem with a socket filter,
 * and receives datagrams one at a time while judging their sender. The descriptor from
 * openUeventSocket is passed to the other two functions, and receiveUevent relies on the
 * credentials requested at open, which fromRoot reads to decide trust.
 */
#include "platform/UeventSocket.h"

#include <linux/filter.h>
#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace keldwick::platform {

namespace {

constexpr unsigned kKernelGroup = 1;
constexpr unsigned kUdevGroup = 2;

// The kernel sends from port 0, so a non-zero sender is rejected unless udevd is expected; the
// first credentials message then decides, and a datagram without one is untrusted.
bool fromRoot(msghdr& message, const sockaddr_nl& sender, bool fromUdev) {
    if (!fromUdev && sender.nl_pid != 0) return false;
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS) {
            ucred credentials{};
            std::memcpy(&credentials, CMSG_DATA(header), sizeof credentials);
            return credentials.uid == 0;
        }
    }
    return false;
}

// Where udevd's header keeps its magic and the subsystem's hash, both in network order.
constexpr uint32_t kUdevMagicOffset = 8;
constexpr uint32_t kUdevSubsystemHashOffset = 24;
constexpr uint32_t kUdevMagic = 0xfeedcafe;

// The hash udevd puts in its header: MurmurHash2 of the name, seed 0, read in the machine's
// own byte order as udevd reads it.
uint32_t subsystemHash(std::string_view name) {
    constexpr uint32_t m = 0x5bd1e995;
    // Starts from the length, reads four-byte blocks through memcpy in host order, and folds the
    // one to three leftover bytes in through the switch below.
    uint32_t hash = static_cast<uint32_t>(name.size());
    const auto* data = reinterpret_cast<const unsigned char*>(name.data());
    size_t left = name.size();
    for (; left >= 4; data += 4, left -= 4) {
        uint32_t k;
        std::memcpy(&k, data, sizeof k);
        k *= m;
        k ^= k >> 24;
        k *= m;
        hash = hash * m ^ k;
    }
    switch (left) {
    case 3:
        hash ^= static_cast<uint32_t>(data[2]) << 16;
        [[fallthrough]];
    case 2:
        hash ^= static_cast<uint32_t>(data[1]) << 8;
        [[fallthrough]];
    case 1:
        hash ^= data[0];
        hash *= m;
    }
    hash ^= hash >> 13;
    hash *= m;
    hash ^= hash >> 15;
    return hash;
}

}  // namespace

bool keepOnlySubsystem(int fd, std::string_view subsystem) {
    // A word other than the magic keeps the whole datagram; after the magic, the hash word is
    // compared, returning 0 (dropped) on mismatch and keeping the datagram whole on match.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kUdevMagicOffset),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, kUdevMagic, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),  // not udevd's: judged by the reader
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kUdevSubsystemHashOffset),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, subsystemHash(subsystem), 1, 0),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xffffffff),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    return ::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) == 0;
}

Fd openUeventSocket(bool fromUdev, const char*& step) {
    step = "open";
    Fd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    if (!fd) return fd;
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on);
    int size = 1 << 20;
    // SO_RCVBUFFORCE may pass the system's limit but needs privilege; when refused, SO_RCVBUF asks
    // for the same size, which the kernel caps.
    if (::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = fromUdev ? kUdevGroup : kKernelGroup;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        step = "bind";
        // errno is kept across the reset, whose close could change it, so the caller sees bind's
        // error.
        const int error = errno;
        fd.reset();
        errno = error;
    }
    return fd;
}

ssize_t receiveUevent(int fd, bool fromUdev, char* buffer, std::size_t size, bool& trusted) {
    sockaddr_nl sender{};
    iovec io{buffer, size};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
    msghdr message{};
    message.msg_name = &sender;
    message.msg_namelen = sizeof sender;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t got = ::recvmsg(fd, &message, MSG_DONTWAIT);
    // A truncated datagram is never trusted.
    trusted = got >= 0 && (message.msg_flags & MSG_TRUNC) == 0 && fromRoot(message, sender, fromUdev);
    return got;
}

}  // namespace keldwick::platform
