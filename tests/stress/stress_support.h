#pragma once
// A receiving peer under load: a real LocalHttpServer on loopback that records what it
// publishes, a prober that keeps asking it who it is, raw sockets for hostile clients, and
// the process's memory figures.

#include "coro_test.h"
#include "loopback_socket.h"
#include "temp_dirs.h"

#include "domain/event_channels.h"
#include "infrastructure/http/local_http_server.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTimer>

#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tavvel::test {

using namespace std::chrono_literals;

inline DeviceIdentity identityNamed(const QString &name) {
    DeviceIdentity identity = DeviceIdentity::create();
    identity.name = name;
    return identity;
}

// The receiving copy: its server, its receive folder and everything it published.
class Receiver {
public:
    explicit Receiver(bool acceptEveryOffer = true, LocalHttpServer::Timings timings = {})
        : identity(identityNamed(QStringLiteral("Receiver"))),
          receiveDirectory(QDir(temp.path()).filePath(QStringLiteral("received"))) {
        QObject::connect(&messages, &IncomingMessageChannel::published,
                         [this](const IncomingMessage &message) { publishedMessages.push_back(message); });
        QObject::connect(&transfers, &FileTransferTaskChannel::published,
                         [this, acceptEveryOffer](const FileTransferTask &task) {
                             latestTransfers[task.id] = task;
                             ++transferEvents;
                             if (acceptEveryOffer && task.status == FileTransferStatus::awaitingDecision) {
                                 server->acceptTransfer(task.id);
                             }
                         });
        server = std::make_unique<LocalHttpServer>(identity, &messages, &devices, receiveDirectory, &transfers);
        server->setTimingsForTesting(timings);
        runCoro(server->start());
    }

    int port() const { return server->port(); }
    QString endpoint() const { return QStringLiteral("127.0.0.1:%1").arg(port()); }

    RemoteDevice asDevice() const {
        RemoteDevice device;
        device.id = identity.id;
        device.name = identity.name;
        device.platform = identity.platform;
        device.publicKey = identity.publicKey;
        device.host = QStringLiteral("127.0.0.1");
        device.port = port();
        return device;
    }

    // Every file below the temporary folder, relative to it.
    QStringList allFiles() const { return temp.files(); }

    TempDir temp;
    DeviceIdentity identity;
    QString receiveDirectory;
    IncomingMessageChannel messages;
    RemoteDeviceChannel devices;
    FileTransferTaskChannel transfers;
    std::vector<IncomingMessage> publishedMessages;
    QHash<QString, FileTransferTask> latestTransfers;
    qint64 transferEvents = 0;
    std::unique_ptr<LocalHttpServer> server;
};

// Asks GET /identity on a fresh connection every `interval` and keeps the time each answer
// took. It runs on a thread of its own with plain blocking sockets, so the figures are the
// receiver's and not delayed by whatever this test's event loop is busy with.
class IdentityProber {
public:
    IdentityProber(int port, std::chrono::milliseconds interval = 100ms)
        : m_port(port),
          m_interval(interval),
          m_thread([this] { run(); }) {}
    ~IdentityProber() { finish(); }

    // Stops probing once the probe under way has its answer; false when a probe failed.
    bool finish() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
        std::lock_guard lock(m_mutex);
        return m_failures == 0;
    }

    // finish() for a receiver on this thread's event loop, which keeps running meanwhile so the
    // probe under way is answered.
    bool finishWhileServing() {
        auto finished = std::async(std::launch::async, [this] { return finish(); });
        waitUntil([&] { return finished.wait_for(0s) == std::future_status::ready; }, 60s);
        return finished.get();
    }

    int sent() const {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    int answered() const {
        std::lock_guard lock(m_mutex);
        return int(m_latenciesMs.size());
    }
    int failures() const {
        std::lock_guard lock(m_mutex);
        return m_failures;
    }
    // Age of the probe waiting now, 0 when none waits.
    qint64 oldestOutstandingMs() const {
        std::lock_guard lock(m_mutex);
        return m_waiting ? qint64(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - m_waitingSince)
                                      .count())
                         : 0;
    }
    double percentileMs(double fraction) const {
        std::lock_guard lock(m_mutex);
        if (m_latenciesMs.empty()) {
            return 0;
        }
        std::vector<double> sorted = m_latenciesMs;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(fraction * double(sorted.size())))];
    }

private:
    void run() {
        for (;;) {
            {
                std::unique_lock lock(m_mutex);
                if (m_stopping) {
                    return;
                }
                ++m_sent;
                m_waiting = true;
                m_waitingSince = std::chrono::steady_clock::now();
            }
            const auto started = std::chrono::steady_clock::now();
            const bool ok = askOnce();
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            std::unique_lock lock(m_mutex);
            m_waiting = false;
            if (ok) {
                m_latenciesMs.push_back(ms);
            } else {
                ++m_failures;
            }
            m_wake.wait_for(lock, m_interval, [this] { return m_stopping; });
        }
    }

    // One GET /identity on a new connection; true when a 200 answer with its whole body came.
    bool askOnce() const {
        const int fd = connectLoopback(m_port);
        if (fd < 0) {
            return false;
        }
        const timeval limit{30, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        QByteArray answer;
        static const char request[] = "GET /identity HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        bool ok = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1);
        char buffer[4096];
        for (ssize_t got = 0; ok && (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, qsizetype(got));
        }
        ::close(fd);
        const qsizetype headEnd = answer.indexOf("\r\n\r\n");
        return ok && answer.startsWith("HTTP/1.1 200") && headEnd > 0 &&
               answer.mid(headEnd + 4).contains("\"publicKey\"");
    }

    const int m_port;
    const std::chrono::milliseconds m_interval;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stopping = false;
    bool m_waiting = false;
    std::chrono::steady_clock::time_point m_waitingSince;
    int m_sent = 0;
    int m_failures = 0;
    std::vector<double> m_latenciesMs;
    std::thread m_thread;
};

constexpr qint64 kMiB = 1 << 20;

// Under AddressSanitizer freed memory sits in its quarantine, so the resident size says nothing
// about what the code under test holds; memory bounds are checked in plain builds only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kResidentMemoryIsMeaningful = false;
#else
constexpr bool kResidentMemoryIsMeaningful = true;
#endif

// One of the memory lines ("VmRSS", "VmHWM") of /proc/<pid>/status in KiB; pid 0: this process.
inline qint64 memoryKiB(const char *field, qint64 pid = 0) {
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status") : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// CPU time this process has used so far (user and system), in seconds.
inline double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A client socket outside Qt, so a hostile client can push bytes as fast as the kernel takes
// them without buffering them in this process.
class RawClient {
public:
    // `source`: the loopback address to connect from (see connectLoopback).
    explicit RawClient(int port, const char *source = nullptr) {
        // Connecting must not block: the server accepts on this very event loop.
        m_fd = connectLoopback(port, true, source);
        if (m_fd >= 0) {
            waitUntil(
                [this] {
                    pollfd wanted{m_fd, POLLOUT, 0};
                    return ::poll(&wanted, 1, 0) == 1;
                },
                30s);
            m_connected = connectionEstablished(m_fd, 0);
        }
    }
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return m_connected; }
    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    // Sends `bytes` again and again (at most `total` bytes), letting the event loop run when
    // the socket is full; stops early when the server hangs up or stops reading for `stall`.
    // Returns the number of bytes the kernel took.
    qint64 flood(const QByteArray &bytes, qint64 total, std::chrono::milliseconds stall = 5s) {
        qint64 sent = 0;
        QElapsedTimer quiet;
        quiet.start();
        while (sent < total && m_fd >= 0) {
            const qsizetype offset = qsizetype(sent % bytes.size());
            const ssize_t wrote =
                ::send(m_fd, bytes.constData() + offset,
                       std::size_t(std::min<qint64>(bytes.size() - offset, total - sent)), MSG_NOSIGNAL);
            if (wrote > 0) {
                sent += wrote;
                quiet.restart();
                continue;
            }
            if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                m_hungUp = true;
                break;
            }
            drain();
            if (quiet.elapsed() > stall.count()) {
                break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return sent;
    }

    bool send(const QByteArray &bytes) { return flood(bytes, bytes.size()) == bytes.size(); }

    // Reads what has arrived; true once the server closed its side.
    bool drain() {
        char buffer[16384];
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (got > 0) {
                m_received.append(buffer, qsizetype(got));
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                m_hungUp = true;
            }
            return m_hungUp;
        }
    }

    // Waits until the server closed the connection.
    bool waitHungUp(std::chrono::milliseconds limit = 20s) {
        return waitUntil([this] { return drain(); }, limit);
    }

    const QByteArray &received() const { return m_received; }
    int status() const { return m_received.startsWith("HTTP/1.1 ") ? m_received.mid(9, 3).toInt() : 0; }
    bool hungUp() const { return m_hungUp; }

private:
    int m_fd = -1;
    bool m_connected = false;
    bool m_hungUp = false;
    QByteArray m_received;
};

// 1 MiB (or `size` bytes) that differ for every `seed`, so mixed-up files show.
inline QByteArray patternBytes(int seed, qint64 size = 1 << 20) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 2166136261u ^ quint32(seed) * 16777619u;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

}  // namespace tavvel::test
