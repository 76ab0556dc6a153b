// The headless peer end to end: `serve` in one process, the one-shot commands in others,
// talking over loopback with their own data and receive folders.

#include "closed_port.h"
#include "cli_process.h"
#include "domain/connection_payload.h"
#include "loopback_socket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

namespace tavvel::test {
namespace {

QByteArray randomBytes(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20240611);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char(generator.bounded(256));
    }
    return bytes;
}

// A loopback port where nothing listens.
QString fileOf(const Json &transfer) { return toQString(transfer.at("fileName").get<std::string>()); }

TEST(HeadlessPeer, SentFilesArriveByteForByteAndServeReportsThem) {
    ServeProcess serve(QStringLiteral("Receiver"), QStringLiteral("all"));
    ASSERT_TRUE(serve.waitOnline()) << serve.process.readAllStandardError().toStdString();

    struct Case {
        QString name;
        qsizetype size;
    };
    // Several network reads, an empty file, and a name that needs care on the wire.
    const Case cases[] = {{QStringLiteral("payload.bin"), 3 * 1024 * 1024 + 7},
                          {QStringLiteral("empty.txt"), 0},
                          {QStringLiteral("notes été 1.txt"), 1000}};
    PeerFolders sender;
    QStringList arguments{QStringLiteral("send"), QStringLiteral("--to"), serve.address(), QStringLiteral("--name"),
                          QStringLiteral("Sender")};
    arguments += sender.arguments();
    std::map<QString, QByteArray> contents;
    for (const Case &c : cases) {
        contents[c.name] = randomBytes(c.size);
        arguments << sender.data.write(QStringLiteral("out/") + c.name, contents[c.name]);
    }

    const CliResult sent = runCli(arguments);
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    for (const Case &c : cases) {
        EXPECT_TRUE(sent.out.contains(QStringLiteral("Sent ") + c.name)) << sent.out.toStdString();
        const auto finished = serve.waitFor([&](const Json &e) {
            return e.value("event", "") == "transferFinished" && fileOf(e.at("transfer")) == c.name;
        });
        ASSERT_TRUE(finished) << c.name.toStdString();
        const Json &transfer = finished->at("transfer");
        EXPECT_EQ(transfer.at("status"), "completed");
        EXPECT_EQ(transfer.at("deviceName"), "Sender");
        EXPECT_EQ(transfer.at("transferredBytes").get<qint64>(), c.size);
        const QString path = toQString(transfer.at("localPath").get<std::string>());
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(serve.folders.received.path()).absoluteFilePath());
        EXPECT_EQ(serve.folders.received.read(path), contents[c.name]) << c.name.toStdString();
    }
    EXPECT_EQ(serve.all("offerDecision").size(), std::size(cases));
    // The sender's history holds its finished transfers once it has ended.
    const QByteArray history = sender.data.read(QStringLiteral("transfers.json"));
    EXPECT_EQ(parseJson(history).size(), std::size(cases));
    EXPECT_TRUE(history.contains("\"completed\""));

    EXPECT_EQ(serve.terminate(), 0);
    EXPECT_TRUE(serve.badLines.isEmpty()) << serve.badLines.join('\n').toStdString();
    EXPECT_FALSE(serve.all("stopped").empty());
}

TEST(HeadlessPeer, MessagesReachServeThroughEveryAddressForm) {
    ServeProcess serve(QStringLiteral("Receiver"), QStringLiteral("none"));
    ASSERT_TRUE(serve.waitOnline()) << serve.process.readAllStandardError().toStdString();
    PeerFolders sender;

    const QString forms[] = {serve.address(), QStringLiteral("http://") + serve.address(),
                             ConnectionPayload::encodeEndpoint(serve.address())};
    int n = 0;
    for (const QString &to : forms) {
        const QString text = QStringLiteral("hello %1 ✓").arg(++n);
        QStringList arguments{QStringLiteral("message"), QStringLiteral("--to"), to, QStringLiteral("--name"),
                              QStringLiteral("Writer")};
        arguments += sender.arguments();
        arguments += text.split(QLatin1Char(' '));
        const CliResult result = runCli(arguments);
        ASSERT_EQ(result.exitCode, 0) << to.toStdString() << ": " << result.err.toStdString();
        const auto message = serve.waitFor([&](const Json &e) {
            return e.value("event", "") == "message" && e.at("message").at("content") == toStdString(text);
        });
        ASSERT_TRUE(message) << to.toStdString();
        EXPECT_EQ(message->at("message").at("deviceName"), "Writer");
        EXPECT_EQ(message->at("message").at("isOutbound"), false);
    }
    // The writer announced itself with each message.
    const auto seen = serve.waitFor([](const Json &e) { return e.value("event", "") == "deviceSeen"; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->at("device").at("name"), "Writer");

    // A message from standard input, with the answer as JSON.
    QStringList arguments{QStringLiteral("message"), QStringLiteral("--json"), QStringLiteral("--to"),
                          serve.address(), QStringLiteral("-")};
    arguments += sender.arguments();
    const CliResult piped = runCli(arguments, QByteArray("from a pipe\n"));
    ASSERT_EQ(piped.exitCode, 0) << piped.err.toStdString();
    const Json answer = parseJsonObject(piped.out.trimmed().toUtf8());
    EXPECT_EQ(answer.at("message").at("content"), "from a pipe");
    EXPECT_EQ(answer.at("message").at("isOutbound"), true);
    EXPECT_TRUE(serve.waitFor([](const Json &e) {
        return e.value("event", "") == "message" && e.at("message").at("content") == "from a pipe";
    }));
    EXPECT_EQ(serve.terminate(), 0);
}

TEST(HeadlessPeer, AcceptNoneRejectsAndTheSenderSaysSo) {
    ServeProcess serve(QStringLiteral("Strict"), QStringLiteral("none"));
    ASSERT_TRUE(serve.waitOnline());
    PeerFolders sender;
    QStringList arguments{QStringLiteral("send"), QStringLiteral("--to"), serve.address()};
    arguments += sender.arguments();
    arguments << sender.data.write(QStringLiteral("secret.bin"), randomBytes(5000));

    const CliResult result = runCli(arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(QStringLiteral("The receiver rejected the file."))) << result.err.toStdString();
    const auto decision = serve.waitFor([](const Json &e) { return e.value("event", "") == "offerDecision"; });
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->at("decision"), "rejected");
    EXPECT_EQ(decision->at("fileName"), "secret.bin");
    EXPECT_TRUE(QDir(serve.folders.received.path()).entryList(QDir::Files).isEmpty());

    // Chat media is accepted by the peer itself, whatever the policy for plain files.
    QStringList media{QStringLiteral("send"), QStringLiteral("--as"), QStringLiteral("image"), QStringLiteral("--note"),
                      QStringLiteral("sunset"), QStringLiteral("--to"), serve.address()};
    media += sender.arguments();
    const QByteArray picture = randomBytes(4000);
    media << sender.data.write(QStringLiteral("photo.png"), picture);
    const CliResult shown = runCli(media);
    EXPECT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    const auto message = serve.waitFor([](const Json &e) { return e.value("event", "") == "message"; });
    ASSERT_TRUE(message);
    EXPECT_EQ(message->at("message").at("kind"), "image");
    EXPECT_EQ(message->at("message").at("imageNote"), "sunset");
    EXPECT_EQ(serve.folders.received.read(toQString(message->at("message").at("content").get<std::string>())), picture);
    EXPECT_EQ(serve.all("offerDecision").size(), 1u);
    EXPECT_EQ(serve.terminate(), 0);
}

TEST(HeadlessPeer, ServePrintsHistoryThatCouldNotBeLoadedOrSaved) {
    const QByteArray cut = R"([{"id": "m1", "deviceId": "d", "deviceName": "n", "con)";
    ServeProcess serve(QStringLiteral("Keeper"), QStringLiteral("none"), {},
                       [&](PeerFolders &folders) { folders.data.write(QStringLiteral("messages.json"), cut); });
    ASSERT_TRUE(serve.waitOnline()) << serve.process.readAllStandardError().toStdString();
    const auto loadWarning = serve.waitFor([](const Json &e) { return e.value("event", "") == "historyWarning"; });
    ASSERT_TRUE(loadWarning);
    const QString warning = toQString(loadWarning->at("text").get<std::string>());
    EXPECT_TRUE(warning.startsWith(QStringLiteral("History could not be loaded: messages.json")))
        << warning.toStdString();
    const QStringList kept = QDir(serve.folders.data.path()).entryList({QStringLiteral("messages.json.damaged-*")});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(warning.contains(kept.first()));
    EXPECT_EQ(serve.folders.data.read(kept.first()), cut);

    // The data folder becomes a file: the next message cannot be saved, and serve says so
    // until a later save works again.
    const QString folder = serve.folders.data.path();
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
    {
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    PeerFolders sender;
    QStringList arguments{QStringLiteral("message"), QStringLiteral("--to"), serve.address(), QStringLiteral("kept?")};
    arguments += sender.arguments();
    const CliResult sent = runCli(arguments);
    const auto failing = serve.waitFor([](const Json &e) { return e.value("event", "") == "historySaveError"; });
    QFile::remove(folder);
    ASSERT_TRUE(QDir().rename(folder + QStringLiteral(".away"), folder));
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    ASSERT_TRUE(failing);
    const QString failure = toQString(failing->at("text").get<std::string>());
    EXPECT_TRUE(failure.startsWith(QStringLiteral("History cannot be saved: "))) << failure.toStdString();
    const auto saved = serve.waitFor([](const Json &e) {
        return e.value("event", "") == "historySaveError" && e.at("text") == "History is saved again.";
    });
    ASSERT_TRUE(saved);
    EXPECT_EQ(parseJson(serve.folders.data.read(QStringLiteral("messages.json"))).size(), 1u);
    EXPECT_EQ(serve.terminate(), 0);
}

TEST(HeadlessPeer, IdentityAndCodeDescribeTheRunningPeer) {
    ServeProcess serve(QStringLiteral("Lookup target"), QStringLiteral("none"));
    ASSERT_TRUE(serve.waitOnline());

    const CliResult identity = runCli({QStringLiteral("identity"), QStringLiteral("--json"), serve.address()});
    ASSERT_EQ(identity.exitCode, 0) << identity.err.toStdString();
    const Json device = parseJsonObject(identity.out.trimmed().toUtf8()).at("device");
    EXPECT_EQ(device.at("id"), serve.identity.at("id"));
    EXPECT_EQ(device.at("name"), "Lookup target");
    EXPECT_EQ(device.at("port").get<int>(), serve.port);

    QStringList codeArguments{QStringLiteral("code")};
    codeArguments += serve.folders.arguments();
    const CliResult code = runCli(codeArguments);
    ASSERT_EQ(code.exitCode, 0) << code.err.toStdString();
    EXPECT_EQ(code.out.trimmed(), serve.connectionCode);
    EXPECT_TRUE(serve.connectionCode.startsWith(QStringLiteral("tavvel://connect?")));

    EXPECT_EQ(serve.terminate(), 0);
    const CliResult stopped = runCli(codeArguments);
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_TRUE(stopped.err.contains(QStringLiteral("no `tavvel-cli serve` is running"))) << stopped.err.toStdString();
}

TEST(HeadlessPeer, FailuresEndWithTheirTextAndExitCode) {
    PeerFolders folders;
    const QString unreachable = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    const QString file = folders.data.write(QStringLiteral("a.txt"), "abc");
    struct Case {
        QStringList arguments;
        int exitCode;
        QString errorText;
    };
    const Case cases[] = {
        {{"send", "--to", unreachable, file}, 1, "SocketException"},
        {{"message", "--to", unreachable, "hi"}, 1, "SocketException"},
        {{"identity", unreachable}, 1, "SocketException"},
        {{"connect", unreachable}, 1, "SocketException"},
        {{"message", "--to", "not an address", "hi"}, 1, "Use an IP:port address or Tavvel connection code."},
        {{"send", "--to", unreachable, folders.data.filePath("missing.bin")}, 1, "missing.bin: no such file"},
        {{"send", file}, 2, "--to ADDRESS is required"},
        {{"serve", "--accept", "maybe"}, 2, "--accept takes ask, all, media or none"},
        {{"teleport"}, 2, "unknown command"},
    };
    for (const Case &c : cases) {
        const CliResult result = runCli(c.arguments + folders.arguments());
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains(c.errorText))
            << c.arguments.join(' ').toStdString() << ": " << result.err.toStdString();
    }
}


TEST(HeadlessPeer, CallsToAPeerThatAcceptsAndNeverAnswersEndWithATimeOut) {
    // The kernel completes every connection to this socket; nobody ever reads or answers.
    const BoundLoopbackSocket listener = bindLoopbackSocket();
    ASSERT_GE(listener.fd, 0);
    ASSERT_EQ(::listen(listener.fd, 16), 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(listener.port);
    PeerFolders folders;
    struct Call {
        QStringList arguments;
        QString route;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Call> calls;
    calls.push_back({{"identity", address}, "GET http://127.0.0.1:%1/identity"});
    // A message first asks the peer who it is.
    calls.push_back({{"message", "--to", address, "hi"}, "GET http://127.0.0.1:%1/identity"});
    QElapsedTimer clock;
    clock.start();
    for (Call &call : calls) {
        call.process = std::make_unique<QProcess>();
        call.process->start(QStringLiteral(TAVVEL_CLI_PATH), call.arguments + folders.arguments());
    }
    for (Call &call : calls) {
        SCOPED_TRACE(call.arguments.first().toStdString());
        ASSERT_TRUE(call.process->waitForFinished(60000)) << "still waiting on a silent peer";
        EXPECT_EQ(call.process->exitCode(), 1);
        const QString error = QString::fromUtf8(call.process->readAllStandardError());
        EXPECT_TRUE(error.contains(QStringLiteral("TimeoutException: ") + call.route.arg(listener.port) +
                                   QStringLiteral(" timed out: nothing was received or sent for 15 seconds.")))
            << error.toStdString();
    }
    EXPECT_GE(clock.elapsed(), 15000);
    EXPECT_LT(clock.elapsed(), 45000);
    ::close(listener.fd);
}

}  // namespace
}  // namespace tavvel::test
