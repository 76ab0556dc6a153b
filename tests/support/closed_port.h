#pragma once
// A loopback port that refuses every connection for the rest of the test process.

#include <QtGlobal>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tavvel::test {

// A socket stays bound to the port without listening: connecting is refused at once, and no
// server started meanwhile (by this test or one running beside it) can be given the port.
inline quint16 closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot reserve a loopback port";
        return 1;
    }
    return ntohs(address.sin_port);  // the socket stays open on purpose
}

}  // namespace tavvel::test
