#pragma once
// Plain POSIX TCP sockets on 127.0.0.1, for tests, benchmarks and fuzz targets that talk to a
// server from outside Qt's event loop (or hold a port without a server). No Qt on purpose.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace tavvel::test {

inline sockaddr_in loopbackAddress(int port = 0) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// A socket bound to a loopback port the system picked; fd is -1 when that failed.
struct BoundLoopbackSocket {
    int fd = -1;
    int port = 0;
};

inline BoundLoopbackSocket bindLoopbackSocket() {
    BoundLoopbackSocket bound;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = loopbackAddress();
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return bound;
    }
    bound.fd = fd;
    bound.port = ntohs(address.sin_port);
    return bound;
}

// Whether the connection `fd` is making has been established without error, waiting up to
// `waitMs` for it (-1: as long as it takes; 0: not at all). A failed connection leaves its
// reason in errno, as a failed connect would.
inline bool connectionEstablished(int fd, int waitMs) {
    pollfd wanted{fd, POLLOUT, 0};
    int polled;
    while ((polled = ::poll(&wanted, 1, waitMs)) < 0 && errno == EINTR) {
    }
    if (polled != 1) {
        return false;
    }
    int error = -1;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
        return false;
    }
    errno = error;
    return error == 0;
}

// A socket connecting to 127.0.0.1:`port`, or -1. Blocking connects return once connected;
// a non-blocking one may still be under way (the server may accept on the caller's own loop).
// `source` is another loopback address to connect from (such as "127.0.0.2"), so one machine
// can play several peers.
inline int connectLoopback(int port, bool nonBlocking = false, const char *source = nullptr) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    if (fd < 0) {
        return -1;
    }
    if (source) {
        sockaddr_in from = loopbackAddress();
        if (::inet_pton(AF_INET, source, &from.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<const sockaddr *>(&from), sizeof from) != 0) {
            ::close(fd);
            return -1;
        }
    }
    const sockaddr_in address = loopbackAddress(port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0 ||
        (nonBlocking && errno == EINPROGRESS)) {
        return fd;
    }
    // A signal (a fuzzer's or profiler's timer) may interrupt a blocking connect; the
    // connection goes on by itself, so wait for its outcome.
    if (errno == EINTR && connectionEstablished(fd, -1)) {
        return fd;
    }
    ::close(fd);
    return -1;
}

}  // namespace tavvel::test
