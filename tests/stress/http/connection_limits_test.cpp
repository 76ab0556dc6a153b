// Peers that try to exhaust the receiver's descriptors or memory through the connection
// itself: bursts of connections past the descriptor limit, chunked framing that never ends,
// and uploads that trickle. The receiver keeps answering others within a second throughout.

#include "../stress_support.h"

#include <QDir>

#include <csignal>
#include <ctime>
#include <string_view>
#include <sys/resource.h>
#include <sys/wait.h>

namespace tavvel::test {
namespace {

// How much the receiver may grow while a client pushes framing that never ends.
constexpr qint64 kFramingMemoryAllowanceKiB = 32 * 1024;

// Lowers this process's soft limit on open descriptors, and restores it when it goes.
class LoweredDescriptorLimit {
public:
    explicit LoweredDescriptorLimit(rlim_t soft) {
        ::getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit lowered = m_saved;
        lowered.rlim_cur = soft;
        m_ok = ::setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~LoweredDescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &m_saved); }
    bool ok() const { return m_ok; }

private:
    rlimit m_saved{};
    bool m_ok = false;
};

int openDescriptors() {
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::System).size());
}

constexpr int kProbes = 5;
constexpr int kProbeLimitMs = 1000;

qint64 monotonicMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// One GET /identity from a child process: its latency in ms, or -1 when no complete answer
// came within kProbeLimitMs. Only async-signal-safe calls.
int probeFromChild(int port) {
    const qint64 started = monotonicMs();
    const int fd = connectLoopback(port, true);
    if (fd < 0) {
        return -1;
    }
    static const char request[] = "GET /identity HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    bool sent = false;
    bool complete = false;
    char buffer[4096];
    int got = 0;
    while (!complete) {
        const qint64 left = started + kProbeLimitMs - monotonicMs();
        if (left <= 0) {
            break;
        }
        pollfd wanted{fd, short(sent ? POLLIN : POLLOUT), 0};
        if (::poll(&wanted, 1, int(left)) != 1) {
            continue;
        }
        if (!sent) {
            sent = ::send(fd, request, sizeof request - 1, MSG_NOSIGNAL) == ssize_t(sizeof request - 1);
            if (!sent) {
                break;
            }
            continue;
        }
        const ssize_t n = ::recv(fd, buffer + got, sizeof buffer - std::size_t(got), 0);
        if (n <= 0) {
            // The server closes after its answer; a whole answer holds the identity's key.
            complete = n == 0 && got > 12 &&
                       std::string_view(buffer, std::size_t(got)).find("\"publicKey\"") != std::string_view::npos &&
                       std::string_view(buffer, 12) == "HTTP/1.1 200";
            break;
        }
        got += int(n);
        if (got == int(sizeof buffer)) {
            break;
        }
    }
    ::close(fd);
    return complete ? int(monotonicMs() - started) : -1;
}

// In a child process, standing for other machines (its sockets do not count against this
// process's limit): once `go` is readable, opens `count` connections from the given loopback
// addresses, holds them a moment and closes them all; then asks GET /identity kProbes times
// and writes each latency (or -1) to `results`. Only async-signal-safe calls from here on.
[[noreturn]] void burstFromChild(int port, int go, int results, int count, const char *const *sources,
                                 int sourceCount) {
    // This process's lowered limit is not the other machines'.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    char byte;
    while (::read(go, &byte, 1) < 0 && errno == EINTR) {
    }
    static int fds[4096];
    count = std::min(count, 4096);
    for (int i = 0; i < count; ++i) {
        fds[i] = connectLoopback(port, true, sources[i % sourceCount]);
    }
    const timespec moment{0, 300 * 1000 * 1000};
    ::nanosleep(&moment, nullptr);
    for (int i = 0; i < count; ++i) {
        if (fds[i] >= 0) {
            ::close(fds[i]);
        }
    }
    ::nanosleep(&moment, nullptr);
    for (int i = 0; i < kProbes; ++i) {
        const int latency = probeFromChild(port);
        (void)!::write(results, &latency, sizeof latency);
        const timespec pause{0, 100 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    ::_exit(0);
}

// Runs the burst with this process's descriptor limit lowered to a little above what it
// holds, before or after the receiver starts; then a normal client must be answered within a
// second, and the receiver, idle again, must not spin.
struct BurstCase {
    const char *name;
    bool lowerBeforeStart;
    std::vector<const char *> sources;
};

TEST(ConnectionFlood, ABurstPastTheDescriptorLimitNeverStopsTheListener) {
    const std::vector<BurstCase> cases = {
        // The table runs out while the server accepts: accept() itself fails with EMFILE.
        {"limit lowered under a running server, one address", false, {"127.0.0.1"}},
        // The server knows its limit and caps connections below it, over several addresses.
        {"limit known at start, four addresses", true, {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}},
    };
    constexpr int kConnections = 1100;
    constexpr int kHeadroom = 48;
    for (const BurstCase &burst : cases) {
        SCOPED_TRACE(burst.name);
        std::optional<LoweredDescriptorLimit> limit;
        std::optional<Receiver> receiver;
        if (burst.lowerBeforeStart) {
            limit.emplace(rlim_t(openDescriptors() + kHeadroom + 16));
            ASSERT_TRUE(limit->ok());
        }
        receiver.emplace();
        const int port = receiver->port();
        int go[2];
        int results[2];
        ASSERT_EQ(::pipe(go), 0);
        ASSERT_EQ(::pipe(results), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(results[0]);
            burstFromChild(port, go[0], results[1], kConnections, burst.sources.data(), int(burst.sources.size()));
        }
        ::close(go[0]);
        ::close(results[1]);
        if (!burst.lowerBeforeStart) {
            limit.emplace(rlim_t(openDescriptors() + kHeadroom));
            ASSERT_TRUE(limit->ok());
        }
        ASSERT_EQ(::write(go[1], "x", 1), 1);
        ::close(go[1]);
        int status = 0;
        const bool ended = waitUntil([&] { return ::waitpid(child, &status, WNOHANG) == child; }, 60s);
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        int latencies[kProbes];
        const ssize_t read = ::read(results[0], latencies, sizeof latencies);
        ::close(results[0]);
        ASSERT_TRUE(ended);
        ASSERT_EQ(read, ssize_t(sizeof latencies));
        for (int i = 0; i < kProbes; ++i) {
            EXPECT_GE(latencies[i], 0) << "GET /identity " << i + 1 << " after the burst had no answer within "
                                       << kProbeLimitMs << " ms";
        }
        RecordProperty(std::string(burst.name) + " first_probe_ms", latencies[0]);

        // Nothing is left running: an idle second costs next to no CPU time.
        const double before = cpuSeconds();
        spinFor(1s);
        const double spent = cpuSeconds() - before;
        RecordProperty(std::string(burst.name) + " idle_cpu_ms", int(spent * 1000));
        EXPECT_LT(spent, 0.3) << "CPU seconds used in an idle second after the burst";
    }
}

QByteArray chunkedHead(const QByteArray &method, const QByteArray &target) {
    return method + ' ' + target +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
}

TEST(ChunkedFraming, FramingThatNeverEndsIsAnsweredAndClosedWithoutBeingHeld) {
    struct Case {
        const char *name;
        QByteArray opening;  // sent once after the head
        QByteArray filler;   // then again and again
        int status;
    };
    const std::vector<Case> cases = {
        {"chunk-size line without end", "1;", QByteArray(64 * 1024, 'a'), 400},
        {"chunk extension without end", "10;name=", QByteArray(64 * 1024, 'v'), 400},
        {"trailer section without end", "1\r\n{\r\n0\r\n", "X-Trailer: " + QByteArray(1000, 't') + "\r\n", 431},
    };
    for (const Case &framing : cases) {
        SCOPED_TRACE(framing.name);
        Receiver receiver;
        IdentityProber prober(receiver.port());
        const qint64 before = memoryKiB("VmRSS");
        RawClient client(receiver.port());
        ASSERT_TRUE(client.connected());
        client.send(chunkedHead("POST", "/message") + framing.opening);
        QElapsedTimer clock;
        clock.start();
        const qint64 pushed = client.flood(framing.filler, 64 * kMiB, 2s);
        ASSERT_TRUE(waitUntil(
            [&] {
                client.drain();
                return client.status() != 0;
            },
            10s))
            << "no answer after " << pushed / kMiB << " MiB";
        EXPECT_EQ(client.status(), framing.status);
        EXPECT_TRUE(client.received().contains("\"error\"")) << client.received().toStdString();
        EXPECT_TRUE(client.waitHungUp(5s));
        const qint64 growth = memoryKiB("VmRSS") - before;
        RecordProperty(std::string(framing.name) + " rss_growth_kib", int(growth));
        if (kResidentMemoryIsMeaningful) {
            EXPECT_LT(growth, kFramingMemoryAllowanceKiB) << "after " << pushed / kMiB << " MiB of framing";
        }
        EXPECT_TRUE(receiver.publishedMessages.empty());
        EXPECT_TRUE(prober.finishWhileServing());
        EXPECT_LT(prober.percentileMs(1.0), 1000.0) << "slowest GET /identity during the attack";
    }
}

// Offers a file of `size` bytes (from the source address `from` when given) and returns once it
// is accepted; only the address that offered may upload it.
void offerAccepted(Receiver &receiver, const QString &taskId, qint64 size, const char *from = nullptr) {
    const QByteArray body =
        toCompactJson(Json{{"taskId", toStdString(taskId)}, {"fileName", "slow.bin"}, {"size", size}});
    RawClient offer(receiver.port(), from);
    offer.send("POST /transfer/offer HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
               "Connection: close\r\nContent-Length: " +
               QByteArray::number(body.size()) + "\r\n\r\n" + body);
    ASSERT_TRUE(offer.waitHungUp());
    ASSERT_EQ(offer.status(), 200) << offer.received().toStdString();
}

QByteArray uploadHead(const QString &taskId, qint64 size) {
    return "PUT /transfer/upload/" + taskId.toLatin1() +
           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
           "Content-Length: " +
           QByteArray::number(size) + "\r\n\r\n";
}

TEST(SlowUploads, AnUploadThatTricklesIsCutOffWhileANormalOneCompletes) {
    LocalHttpServer::Timings timings;
    timings.uploadGracePeriod = 1s;
    timings.uploadMinimumBytesPerSecond = 1024;
    Receiver receiver(true, timings);
    IdentityProber prober(receiver.port());

    constexpr qint64 kSize = 256 * 1024;
    offerAccepted(receiver, QStringLiteral("trickle"), kSize);
    RawClient trickle(receiver.port());
    ASSERT_TRUE(trickle.send(uploadHead(QStringLiteral("trickle"), kSize)));
    // One byte every 100 ms keeps any silence timer happy, but is far below the minimum rate.
    QElapsedTimer clock;
    clock.start();
    while (!trickle.drain() && trickle.status() == 0 && clock.elapsed() < 10000) {
        trickle.send("x");
        spinFor(100ms);
    }
    ASSERT_NE(trickle.status(), 0) << "the trickling upload was still open after " << clock.elapsed() << " ms";
    EXPECT_LT(clock.elapsed(), 5000);
    EXPECT_EQ(trickle.status(), 500);
    EXPECT_TRUE(trickle.received().contains("too slow")) << trickle.received().toStdString();
    EXPECT_TRUE(trickle.waitHungUp(5s));
    EXPECT_EQ(receiver.latestTransfers.value(QStringLiteral("trickle")).status, FileTransferStatus::failed);

    // The same rules let a normal upload through.
    const QByteArray content = patternBytes(7, kSize);
    offerAccepted(receiver, QStringLiteral("normal"), kSize);
    RawClient normal(receiver.port());
    ASSERT_TRUE(normal.send(uploadHead(QStringLiteral("normal"), kSize) + content));
    ASSERT_TRUE(normal.waitHungUp());
    EXPECT_EQ(normal.status(), 200) << normal.received().toStdString();
    const FileTransferTask done = receiver.latestTransfers.value(QStringLiteral("normal"));
    EXPECT_EQ(done.status, FileTransferStatus::completed);
    ASSERT_TRUE(done.localPath);
    EXPECT_TRUE(receiver.temp.read(*done.localPath) == content);

    EXPECT_TRUE(prober.finishWhileServing());
    EXPECT_LT(prober.percentileMs(1.0), 1000.0);
}

TEST(SlowUploads, OneAddressStreamsOnlyAFewUploadsAtOnce) {
    Receiver receiver;
    constexpr qint64 kSize = 64 * 1024;
    const QByteArray content = patternBytes(3, kSize);
    std::vector<std::unique_ptr<RawClient>> running;
    for (int i = 0; i < LocalHttpServer::kMaxUploadsPerAddress; ++i) {
        const QString id = QStringLiteral("held-%1").arg(i);
        offerAccepted(receiver, id, kSize);
        running.push_back(std::make_unique<RawClient>(receiver.port()));
        ASSERT_TRUE(running.back()->send(uploadHead(id, kSize) + content.left(100)));
        ASSERT_TRUE(
            waitUntil([&] { return receiver.latestTransfers.value(id).status == FileTransferStatus::transferring; }));
    }

    // One more from the same address is refused with a reason; its offer stays accepted.
    offerAccepted(receiver, QStringLiteral("one-more"), kSize);
    RawClient refused(receiver.port());
    ASSERT_TRUE(refused.send(uploadHead(QStringLiteral("one-more"), kSize)));
    ASSERT_TRUE(waitUntil(
        [&] {
            refused.drain();
            return refused.status() != 0;
        },
        10s));
    EXPECT_EQ(refused.status(), 429);
    EXPECT_TRUE(refused.received().contains("\"error\"")) << refused.received().toStdString();

    // Another address is not held back.
    offerAccepted(receiver, QStringLiteral("elsewhere"), kSize, "127.0.0.2");
    RawClient elsewhere(receiver.port(), "127.0.0.2");
    ASSERT_TRUE(elsewhere.connected());
    ASSERT_TRUE(elsewhere.send(uploadHead(QStringLiteral("elsewhere"), kSize) + content));
    ASSERT_TRUE(elsewhere.waitHungUp());
    EXPECT_EQ(elsewhere.status(), 200) << elsewhere.received().toStdString();

    // Once one of the first address's uploads ends, its refused upload goes through.
    ASSERT_TRUE(running.front()->send(content.mid(100)));
    ASSERT_TRUE(running.front()->waitHungUp());
    EXPECT_EQ(running.front()->status(), 200);
    RawClient retried(receiver.port());
    ASSERT_TRUE(retried.send(uploadHead(QStringLiteral("one-more"), kSize) + content));
    ASSERT_TRUE(retried.waitHungUp());
    EXPECT_EQ(retried.status(), 200) << retried.received().toStdString();
    EXPECT_EQ(receiver.latestTransfers.value(QStringLiteral("one-more")).status, FileTransferStatus::completed);
}

}  // namespace
}  // namespace tavvel::test
