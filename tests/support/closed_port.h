#pragma once
// A loopback port that refuses every connection for the rest of the test process.

#include <QtGlobal>

#include <gtest/gtest.h>

#include "loopback_socket.h"

namespace tavvel::test {

// A socket stays bound to the port without listening: connecting is refused at once, and no
// server started meanwhile (by this test or one running beside it) can be given the port.
inline quint16 closedPort() {
    const BoundLoopbackSocket bound = bindLoopbackSocket();
    if (bound.fd < 0) {
        ADD_FAILURE() << "cannot reserve a loopback port";
        return 1;
    }
    return quint16(bound.port);  // the socket stays open on purpose
}

}  // namespace tavvel::test
