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
#include <mutex>
#include <thread>
#include <memory>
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
        QObject::connect(&transfers, &FileTransferTaskChannel::published, [this, acceptEveryOffer](const FileTransferTask &task) {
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
        : port_(port), interval_(interval), thread_([this] { run(); }) {}
    ~IdentityProber() { finish(); }

    // Stops probing once the probe under way has its answer; false when a probe failed.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) {
            thread_.join();
        }
        std::lock_guard lock(mutex_);
        return failures_ == 0;
    }

    // finish() for a receiver on this thread's event loop, which keeps running meanwhile so the
    // probe under way is answered.
    bool finishWhileServing() {
        auto finished = std::async(std::launch::async, [this] { return finish(); });
        waitUntil([&] { return finished.wait_for(0s) == std::future_status::ready; }, 60s);
        return finished.get();
    }

    int sent() const { std::lock_guard lock(mutex_); return sent_; }
    int answered() const { std::lock_guard lock(mutex_); return int(latenciesMs_.size()); }
    int failures() const { std::lock_guard lock(mutex_); return failures_; }
    // Age of the probe waiting now, 0 when none waits.
    qint64 oldestOutstandingMs() const {
        std::lock_guard lock(mutex_);
        return waiting_ ? qint64(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - waitingSince_).count()) : 0;
    }
    double percentileMs(double fraction) const {
        std::lock_guard lock(mutex_);
        if (latenciesMs_.empty()) {
            return 0;
        }
        std::vector<double> sorted = latenciesMs_;
        std::sort(sorted.begin(), sorted.end());
        return sorted[std::min(sorted.size() - 1, std::size_t(fraction * double(sorted.size())))];
    }

private:
    void run() {
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                if (stopping_) {
                    return;
                }
                ++sent_;
                waiting_ = true;
                waitingSince_ = std::chrono::steady_clock::now();
            }
            const auto started = std::chrono::steady_clock::now();
            const bool ok = askOnce();
            const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            std::unique_lock lock(mutex_);
            waiting_ = false;
            if (ok) {
                latenciesMs_.push_back(ms);
            } else {
                ++failures_;
            }
            wake_.wait_for(lock, interval_, [this] { return stopping_; });
        }
    }

    // One GET /identity on a new connection; true when a 200 answer with its whole body came.
    bool askOnce() const {
        const int fd = connectLoopback(port_);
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
        return ok && answer.startsWith("HTTP/1.1 200") && headEnd > 0 && answer.mid(headEnd + 4).contains("\"publicKey\"");
    }

    const int port_;
    const std::chrono::milliseconds interval_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool waiting_ = false;
    std::chrono::steady_clock::time_point waitingSince_;
    int sent_ = 0;
    int failures_ = 0;
    std::vector<double> latenciesMs_;
    std::thread thread_;
};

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
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// A client socket outside Qt, so a hostile client can push bytes as fast as the kernel takes
// them without buffering them in this process.
class RawClient {
public:
    // `source`: the loopback address to connect from (see connectLoopback).
    explicit RawClient(int port, const char *source = nullptr) {
        // Connecting must not block: the server accepts on this very event loop.
        fd_ = connectLoopback(port, true, source);
        if (fd_ >= 0) {
            waitUntil([this] {
                pollfd wanted{fd_, POLLOUT, 0};
                return ::poll(&wanted, 1, 0) == 1;
            }, 30s);
            connected_ = connectionEstablished(fd_, 0);
        }
    }
    ~RawClient() { close(); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return connected_; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

    // Sends `bytes` again and again (at most `total` bytes), letting the event loop run when
    // the socket is full; stops early when the server hangs up or stops reading for `stall`.
    // Returns the number of bytes the kernel took.
    qint64 flood(const QByteArray &bytes, qint64 total, std::chrono::milliseconds stall = 5s) {
        qint64 sent = 0;
        QElapsedTimer quiet;
        quiet.start();
        while (sent < total && fd_ >= 0) {
            const qsizetype offset = qsizetype(sent % bytes.size());
            const ssize_t wrote = ::send(fd_, bytes.constData() + offset, std::size_t(std::min<qint64>(bytes.size() - offset, total - sent)),
                                         MSG_NOSIGNAL);
            if (wrote > 0) {
                sent += wrote;
                quiet.restart();
                continue;
            }
            if (wrote < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                hungUp_ = true;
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
            const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
            if (got > 0) {
                received_.append(buffer, qsizetype(got));
                continue;
            }
            if (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
                hungUp_ = true;
            }
            return hungUp_;
        }
    }

    // Waits until the server closed the connection.
    bool waitHungUp(std::chrono::milliseconds limit = 20s) {
        return waitUntil([this] { return drain(); }, limit);
    }

    const QByteArray &received() const { return received_; }
    int status() const { return received_.startsWith("HTTP/1.1 ") ? received_.mid(9, 3).toInt() : 0; }
    bool hungUp() const { return hungUp_; }

private:
    int fd_ = -1;
    bool connected_ = false;
    bool hungUp_ = false;
    QByteArray received_;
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
