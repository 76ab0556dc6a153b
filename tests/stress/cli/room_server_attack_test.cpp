// The room server (`tavvel-cli room-server`, its own process) attacked the ways a careless or
// hostile client on the network can: one address creating rooms without end, hundreds of slow
// connections, floods of large offers from many addresses. Real clients keep being served
// within a second, and the process's memory stays bounded.

#include "../stress_support.h"

#include "domain/json.h"

#include <QProcess>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <thread>

namespace tavvel::test {
namespace {

class RoomServerProcess {
public:
    RoomServerProcess() {
        m_process.start(QStringLiteral(TAVVEL_CLI_PATH),
                        {QStringLiteral("room-server"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                         QStringLiteral("--port"), QStringLiteral("0")});
        QByteArray out;
        waitUntil([&] {
            m_process.waitForReadyRead(50);
            out += m_process.readAllStandardOutput();
            return out.contains('\n') || m_process.state() == QProcess::NotRunning;
        });
        const auto match = QRegularExpression(QStringLiteral(":(\\d+)\\s*$")).match(QString::fromUtf8(out).trimmed());
        m_port = match.hasMatch() ? match.captured(1).toInt() : 0;
        EXPECT_GT(m_port, 0) << "room server did not start: " << out.toStdString();
    }
    ~RoomServerProcess() {
        m_process.kill();
        m_process.waitForFinished(10000);
    }
    int port() const { return m_port; }
    qint64 residentKiB() const { return memoryKiB("VmRSS", m_process.processId()); }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
    int m_port = 0;
};

// A blocking connection from the loopback address `source`, whose reads and writes give up
// after 10 s; -1 on failure.
int connectFrom(const char *source, int port) {
    const int fd = connectLoopback(port, false, source);
    if (fd < 0) {
        return -1;
    }
    const timeval limit{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    return fd;
}

struct Answer {
    int status = 0;  // 0: no HTTP answer (refused, reset or cut off)
    Json body;
    qint64 elapsedMs = 0;
};

// One POST from `source`, read to the end.
Answer post(const QByteArray &source, int port, const QByteArray &target, const QByteArray &body) {
    QElapsedTimer clock;
    clock.start();
    Answer answer;
    const int fd = connectFrom(source.constData(), port);
    if (fd < 0) {
        answer.elapsedMs = clock.elapsed();
        return answer;
    }
    const QByteArray request = "POST " + target +
                               " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                               "Content-Length: " +
                               QByteArray::number(body.size()) + "\r\n\r\n" + body;
    // The server may answer and close before it has read everything; the answer still counts.
    ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
    QByteArray text;
    char buffer[4096];
    for (ssize_t got = 0; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        text.append(buffer, qsizetype(got));
    }
    ::close(fd);
    answer.elapsedMs = clock.elapsed();
    if (text.startsWith("HTTP/1.1 ")) {
        answer.status = text.mid(9, 3).toInt();
        const qsizetype headEnd = text.indexOf("\r\n\r\n");
        try {
            answer.body = parseJson(text.mid(headEnd + 4));
        } catch (const std::exception &) {
        }
    }
    return answer;
}

QByteArray offerBody(const QString &deviceId, int nameLength, const Json &roomKey = Json()) {
    Json offer{{"endpoint", "127.0.0.1:41000"},
               {"deviceId", toStdString(deviceId)},
               {"deviceName", std::string(size_t(nameLength), 'n')},
               {"platform", "linux"},
               {"publicKey", std::string(64, 'a')}};
    Json body = Json::object();
    if (!roomKey.is_null()) {
        body["roomKey"] = roomKey;
    }
    body["offer"] = offer;
    return toCompactJson(body);
}

QString deviceNumber(int n) { return QStringLiteral("%1").arg(n, 32, 16, QLatin1Char('0')); }

TEST(RoomServerAttack, OneAddressCannotFillTheServerAndOthersStillCreateRooms) {
    RoomServerProcess server;
    int created = 0;
    int refused = 0;
    for (int i = 0; i < 1000; ++i) {
        const Answer answer = post("127.0.0.5", server.port(), "/rooms", offerBody(deviceNumber(i), 10));
        created += answer.status == 200;
        refused += answer.status == 429;
    }
    EXPECT_EQ(created, 16);
    EXPECT_EQ(refused, 1000 - 16);
    const Answer other = post("127.0.0.6", server.port(), "/rooms", offerBody(deviceNumber(1), 10));
    EXPECT_EQ(other.status, 200);
    EXPECT_LT(other.elapsedMs, 1000);
}

TEST(RoomServerAttack, ThreeHundredSlowConnectionsFromOneAddressLeaveRealRequestsServed) {
    RoomServerProcess server;
    std::vector<int> slow;
    for (int i = 0; i < 300; ++i) {
        const int fd = connectFrom("127.0.0.7", server.port());
        if (fd >= 0) {
            ::send(fd, "POST /rooms HTTP/1.1\r\n", 22, MSG_NOSIGNAL);
            slow.push_back(fd);
        }
    }
    ASSERT_GT(slow.size(), 250u);

    // Sixteen creates and sixty-four joins from another address, each answered within three seconds
    // (a loaded machine answers in about one; a server the slow ones stalled would wait for their
    // 30-second head time-out).
    int served = 0;
    qint64 slowest = 0;
    Json room;
    for (int i = 0; i < 80; ++i) {
        const Answer answer =
            i < 16 ? post("127.0.0.8", server.port(), "/rooms", offerBody(deviceNumber(i), 10))
                   : post("127.0.0.8", server.port(),
                          "/rooms/" + QByteArray::fromStdString(room["roomId"].get<std::string>()) + "/join",
                          offerBody(deviceNumber(1000 + i % 8), 10, room["roomKey"]));
        if (i < 16 && answer.status == 200) {
            room = answer.body;
        }
        served += answer.status == 200;
        slowest = std::max(slowest, answer.elapsedMs);
        if (i == 15 && room.is_null()) {
            break;
        }
    }
    EXPECT_EQ(served, 80);
    EXPECT_LT(slowest, 3000);
    for (int fd : slow) {
        ::close(fd);
    }
}

TEST(RoomServerAttack, FloodsOfLargeOffersFromManyAddressesLeaveMemoryBounded) {
    RoomServerProcess server;
    const qint64 residentAtStart = server.residentKiB();
    const Answer ownRoom = post("127.0.0.1", server.port(), "/rooms", offerBody(deviceNumber(0), 10));
    ASSERT_EQ(ownRoom.status, 200);
    const QByteArray ownJoin =
        "/rooms/" + QByteArray::fromStdString(ownRoom.body["roomId"].get<std::string>()) + "/join";

    // A real client keeps coming back to its room while the flood goes on.
    std::atomic<bool> flooding = true;
    std::atomic<int> probes = 0;
    std::atomic<int> probeFailures = 0;
    std::atomic<qint64> slowestProbe = 0;
    // Each time from a new address (a household behind one would soon use up its joins).
    std::thread prober([&] {
        while (flooding) {
            const QByteArray from = "127.2.0." + QByteArray::number(probes % 250 + 1);
            const Answer answer =
                post(from, server.port(), ownJoin, offerBody(deviceNumber(0), 10, ownRoom.body["roomKey"]));
            ++probes;
            probeFailures += answer.status != 200;
            slowestProbe = std::max<qint64>(slowestProbe, answer.elapsedMs);
            std::this_thread::sleep_for(100ms);
        }
    });

    // 2,000 rooms of 60 kB offers, then rooms and joins of offers near the largest accepted,
    // from one loopback address after another, 16 rooms each.
    int address = 0;
    const auto source = [&address] {
        return QByteArray("127.1.") + QByteArray::number(address / 250) + '.' + QByteArray::number(address % 250 + 1);
    };
    std::map<int, int> statuses;
    for (int i = 0; i < 2000; ++i, address += i % 16 == 0) {
        ++statuses[post(source(), server.port(), "/rooms", offerBody(deviceNumber(i), 60000)).status];
    }
    qint64 peakKiB = server.residentKiB();
    for (int i = 0; i < 100; ++i, ++address) {
        for (int r = 0; r < 16; ++r) {
            const Answer created = post(source(), server.port(), "/rooms", offerBody(deviceNumber(r), 3600));
            ++statuses[created.status];
            if (created.status != 200) {
                continue;
            }
            const QByteArray join =
                "/rooms/" + QByteArray::fromStdString(created.body["roomId"].get<std::string>()) + "/join";
            for (int j = 0; j < 4; ++j) {
                ++statuses[post(source(), server.port(), join,
                                offerBody(deviceNumber(100 + j), 3600, created.body["roomKey"]))
                               .status];
            }
        }
        peakKiB = std::max(peakKiB, server.residentKiB());
    }
    flooding = false;
    prober.join();

    std::string seen;
    for (const auto &[status, count] : statuses) {
        seen += std::to_string(status) + ": " + std::to_string(count) + "  ";
    }
    std::fprintf(stderr, "answers %s\nresident at start %lld KiB, peak %lld KiB; %d probes, slowest %lld ms\n",
                 seen.c_str(), qlonglong(residentAtStart), qlonglong(peakKiB), int(probes), qlonglong(slowestProbe));
    EXPECT_TRUE(server.running());
    EXPECT_EQ(statuses[413], 2000);  // no 60 kB offer is taken
    EXPECT_GT(statuses[503], 0);     // the budget, not the memory, ran out
    EXPECT_EQ(probeFailures, 0);
    EXPECT_LT(slowestProbe, 1000);
    if (kResidentMemoryIsMeaningful) {
        EXPECT_LT(peakKiB - residentAtStart, 64 * 1024);
    }
}

}  // namespace
}  // namespace tavvel::test
