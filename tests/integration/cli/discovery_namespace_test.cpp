// `discover` hears a `serve` peer over multicast/broadcast, and the address it lists works.
// Both run in throw-away network namespaces joined by a veth pair, never on the real network.

#include "../discovery/network_namespaces.h"
#include "cli_process.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

namespace tavvel::test {
namespace {

// A tavvel-cli command inside a namespace.
QStringList inNamespace(const QString &ns, const QStringList &arguments) {
    return QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral(TAVVEL_CLI_PATH)} +
           arguments;
}

CliResult runIp(const QStringList &arguments, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(int(limit.count())));
    return {process.exitCode(), process.exitStatus() != QProcess::NormalExit,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Starts a tavvel-cli command inside a namespace.
void startIn(QProcess &process, const QString &ns, const QStringList &arguments) {
    process.start(QStringLiteral("ip"), inNamespace(ns, arguments));
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForStarted(10000));
}

// Reads `process` until `text` came or it ended; yields what it printed.
QByteArray readUntil(QProcess &process, const QByteArray &text) {
    QByteArray output;
    waitUntil(
        [&] {
            output += process.readAllStandardOutput();
            return output.contains(text) || process.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(30));
    return output;
}

TEST(HeadlessPeerDiscovery, DiscoverListsServeAndItsAddressCarriesAFile) {
    if (const QString reason = NetworkNamespaces::unavailableReason(); !reason.isEmpty()) {
        GTEST_SKIP() << reason.toStdString();
    }
    NetworkNamespaces namespaces;

    // The serving peer was known by another name before; it is renamed as it starts.
    PeerFolders server;
    ASSERT_EQ(runCli(QStringList{QStringLiteral("groups"), QStringLiteral("--name"), QStringLiteral("Old name")} +
                     server.arguments())
                  .exitCode,
              0);

    // The listener is there first, so it hears the very first announcement.
    PeerFolders listener;
    QProcess discover;
    startIn(discover, namespaces.b,
            QStringList{QStringLiteral("discover"), QStringLiteral("--json"), QStringLiteral("--seconds"),
                        QStringLiteral("8"), QStringLiteral("--name"), QStringLiteral("Listener")} +
                listener.arguments());
    QElapsedTimer listening;
    listening.start();
    waitUntil([&] { return listening.elapsed() >= 2000; }, std::chrono::seconds(10));

    QProcess serve;
    startIn(serve, namespaces.a,
            QStringList{QStringLiteral("serve"), QStringLiteral("--json"), QStringLiteral("--accept"),
                        QStringLiteral("all"), QStringLiteral("--name"), QStringLiteral("Announcer")} +
                server.arguments());
    QByteArray serveOutput = readUntil(serve, "\n");
    ASSERT_TRUE(serveOutput.contains('\n')) << serve.readAllStandardError().toStdString();
    const Json status = parseJsonObject(serveOutput.left(serveOutput.indexOf('\n')));
    ASSERT_TRUE(status.at("online").get<bool>()) << serveOutput.toStdString();
    EXPECT_EQ(status.at("discovery"), true);
    // The announced address is the namespace's own, not loopback.
    EXPECT_EQ(toQString(status.at("endpoint").get<std::string>()),
              QStringLiteral("%1:%2").arg(namespaces.addressA).arg(status.at("port").get<int>()));

    ASSERT_TRUE(discover.waitForFinished(60000));
    const QString heard = QString::fromUtf8(discover.readAllStandardOutput());
    ASSERT_EQ(discover.exitCode(), 0) << discover.readAllStandardError().toStdString();
    std::optional<Json> announcer;
    for (const QString &line : heard.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const Json event = parseJsonObject(line.toUtf8());
        if (event.at("device").at("id") == status.at("identity").at("id")) {
            announcer = event.at("device");
        }
    }
    ASSERT_TRUE(announcer) << heard.toStdString();
    // The listener only listened: while it ran, the serving side never heard of it.
    serveOutput += serve.readAllStandardOutput();
    EXPECT_FALSE(serveOutput.contains("\"name\":\"Listener\"")) << serveOutput.toStdString();
    // Heard first under the name it runs with.
    EXPECT_EQ(announcer->at("name"), "Announcer");
    EXPECT_EQ(announcer->at("discovered"), true);
    const QString address = QStringLiteral("%1:%2")
                                .arg(toQString(announcer->at("host").get<std::string>()))
                                .arg(announcer->at("port").get<int>());

    const QByteArray payload(200000, 'x');
    const CliResult sent =
        runIp(inNamespace(namespaces.b, QStringList{QStringLiteral("send"), QStringLiteral("--to"), address,
                                                    listener.data.write(QStringLiteral("over-veth.bin"), payload)} +
                                            listener.arguments()));
    EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_TRUE(waitUntil([&] { return server.received.read(QStringLiteral("over-veth.bin")) == payload; },
                          std::chrono::seconds(30)));

    ::kill(pid_t(serve.processId()), SIGTERM);  // ip exec's the command, so this is tavvel-cli
    EXPECT_TRUE(serve.waitForFinished(20000));
    EXPECT_EQ(serve.exitCode(), 0);
}

TEST(HeadlessPeerDiscovery, DiscoveryThatCannotStartIsReportedNotHidden) {
    if (const QString reason = NetworkNamespaces::unavailableReason(); !reason.isEmpty()) {
        GTEST_SKIP() << reason.toStdString();
    }
    NetworkNamespaces namespaces;
    // Without its link the namespace has no route for multicast: joining the group fails.
    ASSERT_EQ(runIp({QStringLiteral("-n"), namespaces.b, QStringLiteral("link"), QStringLiteral("set"), namespaces.b,
                     QStringLiteral("down")})
                  .exitCode,
              0);
    PeerFolders folders;

    const QStringList discover{QStringLiteral("discover"), QStringLiteral("--seconds"), QStringLiteral("1")};
    const CliResult text = runIp(inNamespace(namespaces.b, discover + folders.arguments()));
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_TRUE(text.err.contains(QStringLiteral("tavvel-cli discover: discovery could not start: ")))
        << text.err.toStdString();
    EXPECT_FALSE(text.err.contains(QStringLiteral("peer(s) heard"))) << text.err.toStdString();
    const CliResult json = runIp(inNamespace(namespaces.b, discover + folders.arguments() + QStringList{"--json"}));
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_TRUE(json.out.isEmpty()) << json.out.toStdString();
    const Json error = parseJsonObject(json.err.trimmed().toUtf8());
    EXPECT_TRUE(
        toQString(error.at("error").get<std::string>()).startsWith(QStringLiteral("discovery could not start: ")));

    // A serve goes on without discovery, and says so.
    QProcess serve;
    startIn(serve, namespaces.b,
            QStringList{QStringLiteral("serve"), QStringLiteral("--accept"), QStringLiteral("none")} +
                folders.arguments());
    const QByteArray banner = readUntil(serve, "Stop with Ctrl+C.");
    EXPECT_TRUE(banner.contains("Discovery: unavailable (")) << banner.toStdString();
    EXPECT_FALSE(banner.contains("Discovery: on")) << banner.toStdString();
    ::kill(pid_t(serve.processId()), SIGTERM);
    EXPECT_TRUE(serve.waitForFinished(20000));
}

}  // namespace
}  // namespace tavvel::test
