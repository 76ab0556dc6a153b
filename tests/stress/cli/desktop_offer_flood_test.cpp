// The desktop app (its own process, offscreen) flooded with picture offers from a thousand
// forged senders that each also become a device: it keeps answering, holds a bounded number of
// offers, keeps its memory within reach and is idle again once the flood is over.

#include "../../integration/cli/cli_process.h"
#include "../../integration/http/local_http_server_fixture.h"
#include "../stress_support.h"
#include "forged_offers.h"

#include <QDir>
#include <QFile>

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace tavvel::test {
namespace {

// The port `pid` listens on: its one listening TCP socket, matched by inode in /proc.
int listeningPort(qint64 pid) {
    QSet<QByteArray> inodes;
    const QByteArray fds = QStringLiteral("/proc/%1/fd").arg(pid).toLatin1();
    if (DIR *folder = ::opendir(fds.constData())) {
        while (const dirent *entry = ::readdir(folder)) {
            char target[256] = {};
            const QByteArray link = fds + '/' + entry->d_name;
            if (::readlink(link.constData(), target, sizeof target - 1) > 0 &&
                std::strncmp(target, "socket:[", 8) == 0) {
                inodes.insert(QByteArray(target + 8).chopped(1));
            }
        }
        ::closedir(folder);
    }
    QFile table(QStringLiteral("/proc/%1/net/tcp").arg(pid));
    if (!table.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray &line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode
        if (fields.size() > 9 && fields[3] == "0A" && inodes.contains(fields[9])) {
            return fields[1].split(':').value(1).toInt(nullptr, 16);
        }
    }
    return 0;
}

// User and system CPU seconds `pid` has used so far.
double processCpuSeconds(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return -1;
    }
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces, start after its ')'.
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    return double(fields.value(11).toLongLong() + fields.value(12).toLongLong()) / double(::sysconf(_SC_CLK_TCK));
}

TEST(DesktopFlood, ThousandsOfForgedOffersLeaveTheWindowResponsiveAndIdleAfterwards) {
    constexpr int kOffers = 1000;
    PeerFolders folders;
    QProcess app;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    app.setProcessEnvironment(environment);
    app.start(QStringLiteral(TAVVEL_APP_PATH), QStringList{QStringLiteral("--no-discovery")} + folders.arguments());
    ASSERT_TRUE(app.waitForStarted(10000));
    const qint64 pid = app.processId();
    int port = 0;
    ASSERT_TRUE(waitUntil([&] { return (port = listeningPort(pid)) > 0 || app.state() != QProcess::Running; }, 60s));
    ASSERT_GT(port, 0) << "the app never listened: " << app.readAllStandardError().toStdString();
    const qint64 startKiB = memoryKiB("VmRSS", pid);

    IdentityProber prober(port);
    FloodConnections connections(port);
    QElapsedTimer flood;
    flood.start();
    int held = 0;
    int refused = 0;
    qint64 longestUnanswered = 0;
    for (int n = 0; n < kOffers; ++n) {
        // Every held offer becomes a transfer on the screens and its sender a device.
        const Json body = forgedPictureOffer(n);
        RawConnection &connection = connections.forOffer(n);
        connection.send(rawRequest("POST", "/transfer/offer", compact(body), "Content-Type: application/json\r\n"));
        const auto response = connection.read(30s);
        ASSERT_TRUE(response) << "offer " << n << " was not answered";
        if (response->status == 200) {
            ++held;
        } else {
            ASSERT_EQ(response->status, 409) << response->body.toStdString();
            ++refused;
        }
        longestUnanswered = std::max(longestUnanswered, prober.oldestOutstandingMs());
    }
    const qint64 floodMs = flood.elapsed();
    EXPECT_TRUE(prober.finish()) << prober.answered() << " of " << prober.sent() << " probes answered";
    ASSERT_EQ(app.state(), QProcess::Running) << app.readAllStandardError().toStdString();
    EXPECT_LT(longestUnanswered, 5000) << "a GET /identity waited more than 5 s during the flood";
    EXPECT_EQ(held, LocalHttpServer::kMaxOffers);
    EXPECT_EQ(refused, kOffers - LocalHttpServer::kMaxOffers);

    // Once the flood is over the app settles: no redraw loop keeps a core busy. Measured on a
    // 2-core machine, the app still used 0.6 to 1.0 s of the 3 seconds; a loop takes all 3.
    std::this_thread::sleep_for(3s);
    const double before = processCpuSeconds(pid);
    std::this_thread::sleep_for(3s);
    const double quietCpu = processCpuSeconds(pid) - before;
    const qint64 peakKiB = memoryKiB("VmHWM", pid);
    std::printf("desktop: %d offers in %lld ms; GET /identity median %.0f ms, longest wait %lld ms; %lld KiB at "
                "start, %lld KiB at its peak; %.2f s CPU in 3 quiet seconds\n",
                kOffers, static_cast<long long>(floodMs), prober.percentileMs(0.5),
                static_cast<long long>(longestUnanswered), static_cast<long long>(startKiB),
                static_cast<long long>(peakKiB), quietCpu);
    EXPECT_LT(quietCpu, 1.5) << "the app kept working after the flood";
    if (kResidentMemoryIsMeaningful) {
        EXPECT_LT(peakKiB - startKiB, 384 * 1024) << "grew from " << startKiB << " KiB to " << peakKiB << " KiB";
    }
    app.kill();
    app.waitForFinished(10000);
}

}  // namespace
}  // namespace tavvel::test
