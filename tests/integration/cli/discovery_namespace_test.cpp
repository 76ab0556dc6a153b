// `discover` hears a `serve` peer over multicast/broadcast, and the address it lists works.
// Both run in throw-away network namespaces joined by a veth pair, never on the real network.

#include "../discovery/network_namespaces.h"
#include "cli_process.h"

#include <gtest/gtest.h>

namespace tavvel::test {
namespace {

// A tavvel-cli command inside a namespace.
QStringList inNamespace(const QString &ns, const QStringList &arguments) {
    return QStringList{QStringLiteral("netns"), QStringLiteral("exec"), ns, QStringLiteral(TAVVEL_CLI_PATH)}
           + arguments;
}

CliResult runIp(const QStringList &arguments, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    QProcess process;
    process.start(QStringLiteral("ip"), arguments);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(int(limit.count())));
    return {process.exitCode(), process.exitStatus() != QProcess::NormalExit,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

TEST(HeadlessPeerDiscovery, DiscoverListsServeAndItsAddressCarriesAFile) {
    if (const QString reason = NetworkNamespaces::unavailableReason(); !reason.isEmpty()) {
        GTEST_SKIP() << reason.toStdString();
    }
    NetworkNamespaces namespaces;

    PeerFolders server;
    QProcess serve;
    QStringList serveArguments{QStringLiteral("serve"), QStringLiteral("--json"), QStringLiteral("--accept"),
                               QStringLiteral("all"), QStringLiteral("--name"), QStringLiteral("Announcer")};
    serve.start(QStringLiteral("ip"), inNamespace(namespaces.a, serveArguments + server.arguments()));
    serve.closeWriteChannel();
    ASSERT_TRUE(serve.waitForStarted(10000));
    QByteArray serveOutput;
    ASSERT_TRUE(waitUntil(
        [&] {
            serveOutput += serve.readAllStandardOutput();
            return serveOutput.contains('\n') || serve.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(30)));
    ASSERT_TRUE(serveOutput.contains('\n')) << serve.readAllStandardError().toStdString();
    const Json status = parseJsonObject(serveOutput.left(serveOutput.indexOf('\n')));
    ASSERT_TRUE(status.at("online").get<bool>()) << serveOutput.toStdString();
    // The announced address is the namespace's own, not loopback.
    EXPECT_EQ(toQString(status.at("endpoint").get<std::string>()),
              QStringLiteral("%1:%2").arg(namespaces.addressA).arg(status.at("port").get<int>()));

    PeerFolders listener;
    const CliResult heard = runIp(inNamespace(
        namespaces.b, QStringList{QStringLiteral("discover"), QStringLiteral("--json"), QStringLiteral("--seconds"),
                                  QStringLiteral("5"), QStringLiteral("--name"), QStringLiteral("Listener")}
                          + listener.arguments()));
    ASSERT_EQ(heard.exitCode, 0) << heard.err.toStdString();
    std::optional<Json> announcer;
    for (const QString &line : heard.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const Json event = parseJsonObject(line.toUtf8());
        if (event.at("device").at("id") == status.at("identity").at("id")) {
            announcer = event.at("device");
        }
    }
    ASSERT_TRUE(announcer) << heard.out.toStdString() << heard.err.toStdString();
    EXPECT_EQ(announcer->at("name"), "Announcer");
    EXPECT_EQ(announcer->at("discovered"), true);
    const QString address = QStringLiteral("%1:%2")
                                .arg(toQString(announcer->at("host").get<std::string>()))
                                .arg(announcer->at("port").get<int>());

    const QByteArray payload(200000, 'x');
    const CliResult sent = runIp(inNamespace(
        namespaces.b, QStringList{QStringLiteral("send"), QStringLiteral("--to"), address,
                                  listener.data.write(QStringLiteral("over-veth.bin"), payload)}
                          + listener.arguments()));
    EXPECT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    EXPECT_TRUE(waitUntil([&] { return server.received.read(QStringLiteral("over-veth.bin")) == payload; },
                          std::chrono::seconds(30)));

    ::kill(pid_t(serve.processId()), SIGTERM);  // ip exec's the command, so this is tavvel-cli
    EXPECT_TRUE(serve.waitForFinished(20000));
    serveOutput += serve.readAllStandardOutput();
    EXPECT_EQ(serve.exitCode(), 0);
    // The serving side heard the listener announce itself while it ran.
    EXPECT_TRUE(serveOutput.contains("\"name\":\"Listener\"")) << serveOutput.toStdString();
}

}  // namespace
}  // namespace tavvel::test
