#pragma once
// One TCP connection into a real LocalHttpServer, for the server fuzz targets: the server
// routes to the real handlers (identity, messages, offers, uploads) and decides every offer at
// once, so an accepted offer's upload can follow on the same connection.
//
// Checked beyond the sanitizers: nothing is ever written outside the receive folder (and its
// folder of partial uploads), every stored path names a plain entry of it, and a completed upload
// holds exactly the offered number of bytes.

#include "domain/event_channels.h"
#include "fuzz_support.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/storage/partial_receptions.h"
#include "loopback_socket.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>

namespace tavvel::fuzz::server {

struct Harness {
    QTemporaryDir root;
    // Deep inside the temporary folder, so that an escape by ".." still lands where it is seen.
    QString receiveDirectory;
    IncomingMessageChannel messages;
    FileTransferTaskChannel transfers;
    RemoteDeviceChannel devices;
    DeviceIdentity identity;

    Harness()
        : root((QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm") : QDir::tempPath()) +
               QStringLiteral("/tavvel-fuzz-http-XXXXXX")) {
        if (!root.isValid()) {
            finding("cannot create the temporary folder");
        }
        receiveDirectory = root.path() + QStringLiteral("/a/b/receive");
        identity.id = QStringLiteral("00112233445566778899aabbccddeeff");
        identity.name = QStringLiteral("Receiver");
        identity.platform = QStringLiteral("linux");
        identity.publicKey = QString(64, QLatin1Char('b'));
        identity.createdAt = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
    }
};

inline Harness &harness() {
    static Harness *made = [] {
        application();
        return new Harness();
    }();
    return *made;
}

inline void checkTask(const FileTransferTask &task) {
    const QString folder = harness().receiveDirectory;
    if (task.localPath) {
        const QFileInfo stored(*task.localPath);
        if (stored.absolutePath() != folder || stored.fileName() == QLatin1String("..") ||
            stored.fileName() == QLatin1String(".") || stored.fileName().isEmpty()) {
            finding("a transfer's file is not a plain entry of the receive folder");
        }
    }
    if (task.status == FileTransferStatus::completed) {
        if (task.transferredBytes != task.totalBytes || !task.localPath ||
            QFileInfo(*task.localPath).size() != task.totalBytes) {
            finding("a completed upload does not hold the offered number of bytes");
        }
    }
}

// Everything under the temporary folder must be the folders leading to the receive folder,
// the receive folder itself, or plain files in it.
inline void checkNothingOutside() {
    const QString root = harness().root.path();
    const auto only = [](const QString &path, const QString &entry) {
        const QStringList entries =
            QDir(path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
        return entries.isEmpty() || entries == QStringList{entry};
    };
    if (!only(root, QStringLiteral("a")) || !only(root + QStringLiteral("/a"), QStringLiteral("b")) ||
        !only(root + QStringLiteral("/a/b"), QStringLiteral("receive"))) {
        finding("something was written outside the receive folder");
    }
    // The one folder the server keeps inside: the parts of cut uploads, kept for resuming.
    const QDir receive(harness().receiveDirectory);
    const QStringList folders = receive.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
    if (!folders.isEmpty() && folders != QStringList{QString::fromLatin1(kPartialFolderName)}) {
        finding("a folder was created inside the receive folder");
    }
    if (!QDir(receive.filePath(QString::fromLatin1(kPartialFolderName)))
             .entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)
             .isEmpty()) {
        finding("a folder was created inside the folder of partial uploads");
    }
}

inline int connectTo(int port) {
    // Loopback connections are established by the kernel before the server's loop accepts them.
    const int fd = test::connectLoopback(port);
    if (fd < 0) {
        std::fprintf(stderr, "connect: %s\n", std::strerror(errno));
        finding("cannot connect to the server");
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Reads and drops whatever the server answered; true once the server closed its side.
inline bool drainAnswers(int fd) {
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got > 0) {
            continue;
        }
        return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

// Sends all bytes, letting the server run whenever the socket is full.
inline void sendAll(int fd, const char *data, std::size_t size) {
    std::size_t sent = 0;
    int stalls = 0;
    while (sent < size) {
        const ssize_t wrote = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (wrote > 0) {
            sent += std::size_t(wrote);
            stalls = 0;
            continue;
        }
        if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return;  // the server hung up; the rest of the input is not read
        }
        drainAnswers(fd);
        pumpOnce();
        if (++stalls > 100000) {
            finding("the server stopped reading a connection it keeps open");
        }
    }
}

inline void pumpAndDrain(int fd) {
    int idle = 0;
    for (int round = 0; round < 100000 && idle < 3; ++round) {
        drainAnswers(fd);
        idle = pumpOnce() ? 0 : idle + 1;
    }
}

// The server the inputs talk to. Starting one per input was most of the time an input took, so
// one serves input after input, and it is replaced only after an input that left an offer holding
// a place or a file name: every input meets a server with nothing of an earlier one's offers.
class ServerUnderTest {
public:
    LocalHttpServer &get() {
        if (!m_server) {
            _start();
        }
        return *m_server;
    }
    void replaceIfItHoldsOffers() {
        if (m_server && m_server->holdsOffers()) {
            delete m_server;
            m_server = nullptr;
            pumpUntilIdle();
        }
    }

private:
    void _start() {
        Harness &h = harness();
        m_server = new LocalHttpServer(h.identity, &h.messages, &h.devices, h.receiveDirectory, &h.transfers);
        LocalHttpServer *server = m_server;
        // Decide every offer at once, some one way, some the other.
        QObject::connect(&h.transfers, &FileTransferTaskChannel::published, server,
                         [server](const FileTransferTask &task) {
                             checkTask(task);
                             if (task.status != FileTransferStatus::awaitingDecision) {
                                 return;
                             }
                             if (!task.id.isEmpty() && task.id.back().unicode() % 4 == 3) {
                                 server->rejectTransfer(task.id);
                             } else {
                                 server->acceptTransfer(task.id);
                             }
                         });
        auto started = runToEnd(server->start());
        if (started.error || server->port() == 0) {
            finding("the server did not start");
        }
    }

    LocalHttpServer *m_server = nullptr;
};

inline ServerUnderTest &serverUnderTest() {
    static ServerUnderTest *server = new ServerUnderTest();
    return *server;
}

// Connects to the server, lets `feed` send the connection's bytes (with sendAll and
// pumpAndDrain), then closes the connection and checks what the server left.
inline void runOneConnection(const std::function<void(int fd)> &feed) {
    Harness &h = harness();
    ServerUnderTest &server = serverUnderTest();
    const int fd = connectTo(server.get().port());
    feed(fd);
    // The end of the input: the client closes its sending side, then hangs up for good.
    ::shutdown(fd, SHUT_WR);
    pumpAndDrain(fd);
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::close(fd);
    pumpUntilIdle();
    server.replaceIfItHoldsOffers();

    checkNothingOutside();
    QDir(h.receiveDirectory).removeRecursively();
}

}  // namespace tavvel::fuzz::server
