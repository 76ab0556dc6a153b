// Startup of the controller: the named steps, their failures and time-outs, retries, and
// what a restart brings back from the history files.

#include "controller_peer.h"
#include "domain/json.h"
#include "infrastructure/http/transfer_client.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QTcpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavvel::test {
namespace {

// A step action that ends only long after any test has given up on it.
QCoro::Task<PlatformNetworkReadiness> stallingReadiness() {
    // The 60 seconds exceed the 20 seconds that the failure test gives a whole start, so a start
    // that ends in time must have given up on this step instead of waiting for it.
    co_await QCoro::sleepFor(60s);
    co_return PlatformNetworkReadiness{true, QStringLiteral("Local network ready.")};
}

QCoro::Task<QString> slowAddress() {
    co_await QCoro::sleepFor(30s);
    co_return QStringLiteral("10.1.2.3");
}

// The co_return after the throw is never reached, but it makes this function a coroutine. The
// error is then stored in the task and surfaces where the task is awaited, not at the call.
QCoro::Task<QString> failingAddress() {
    throw SocketError(QStringLiteral("no interfaces"));
    co_return QString();
}

// A copy of the controller's public state at one notification, kept so that intermediate states
// can be checked after the start has ended.
struct Observation {
    QString status;
    std::optional<QString> endpoint;
    bool starting;
};

TEST(ControllerStartup, RunsTheNamedStepsInOrderAndComesOnline) {
    ControllerPeer peer;
    std::vector<Observation> seen;
    // The listener is added before the start, so the first step's status is recorded too. It keeps
    // a reference to `seen`, which therefore has to stay in scope while the controller can notify.
    peer->addListener([&] { seen.push_back({peer->statusText(), peer->localEndpoint(), peer->isStarting()}); });
    EXPECT_FALSE(peer->status().has_value());
    EXPECT_FALSE(peer->localPort().has_value());

    peer.start();

    const int port = *peer->localPort();
    ASSERT_GT(port, 0);
    const QString finalStatus = QStringLiteral("Local network ready. Listening on port %1").arg(port);
    EXPECT_EQ(peer->statusText(), finalStatus);
    EXPECT_EQ(peer->localEndpoint(), QStringLiteral("127.0.0.1:%1").arg(port));
    EXPECT_FALSE(peer->isStarting());

    std::vector<QString> statuses;
    // One status can be notified several times, so runs of equal texts are folded into one: A, A,
    // B becomes A, B. A status that came back later would still be listed twice and fail the
    // comparison.
    for (const auto &o : seen) {
        if (statuses.empty() || statuses.back() != o.status) {
            statuses.push_back(o.status);
        }
    }
    const std::vector<QString> expected{
        "Starting local service",      "Loading settings",        "Loading local history",
        "Preparing network access",    "Loading local identity",  "Opening receive folder",
        "Starting local HTTP service", "Resolving local address", finalStatus};
    EXPECT_EQ(statuses, expected);
    // Until the address step ends there is no endpoint to show or hand out.
    for (const auto &o : seen) {
        // Snapshots with the final status are left out, because the start may still count as
        // running when that text first appears. The very last snapshot alone has to show it as
        // ended.
        if (o.status != finalStatus) {
            EXPECT_FALSE(o.endpoint.has_value()) << o.status.toStdString();
            EXPECT_TRUE(o.starting);
        }
    }
    EXPECT_FALSE(seen.back().starting);
    EXPECT_TRUE(QFileInfo::exists(peer.dataFile("identity_default.json")));

    // A second start once online changes nothing and does not notify.
    const auto count = seen.size();
    runCoro(peer->start());
    EXPECT_EQ(seen.size(), count);
    EXPECT_EQ(*peer->localPort(), port);

    // The server answers with the identity on the local endpoint.
    const RemoteDevice self = runCoro(TransferClient().fetchIdentity(peer->localEndpointText()));
    EXPECT_EQ(self.id, peer->identity()->id);
}

// One way for a start to fail. `tweak` changes the options while the peer is built, `prepare`
// touches its folders before the start, and `expectedStatus` runs after the start, so it can
// inspect what was left on disk. Either of the first two may be empty.
struct FailureCase {
    const char *name;
    std::function<void(ControllerPeer &)> prepare;
    ControllerPeer::Tweak tweak;
    std::function<QString(ControllerPeer &)> expectedStatus;
};

class ControllerStartupFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ControllerStartupFailure, EndsOfflineWithTheReasonInTheStatusLine) {
    const FailureCase &c = GetParam();
    ControllerPeer peer(c.tweak);
    if (c.prepare) {
        c.prepare(peer);
    }
    // This calls the controller's start directly, since ControllerPeer::start() asserts that the
    // controller comes online. The failure is expected in the status line, with the task itself
    // ending normally.
    runCoro(peer->start(), 20s);
    EXPECT_EQ(peer->statusText(), c.expectedStatus(peer));
    EXPECT_FALSE(peer->isOnline());
    EXPECT_FALSE(peer->isStarting());
    EXPECT_FALSE(peer->localEndpoint().has_value());
    EXPECT_FALSE(peer->localConnectionPayload().has_value());
}

// The JSON breaks off before the value of "name", so it cannot be parsed.
const QByteArray kBrokenIdentity = "{\"id\": \"abc\", \"name\": ";

INSTANTIATE_TEST_SUITE_P(
    Cases, ControllerStartupFailure,
    ::testing::Values(
        FailureCase{"UnreadableIdentityFile",
                    [](ControllerPeer &peer) { peer.data.write("identity_default.json", kBrokenIdentity); },
                    {},
                    [](ControllerPeer &peer) {
                        // The store's own error, unchanged, after the prefix; the file stays.
                        QString storeError;
                        // A second store over the same folder meets the same broken file and
                        // supplies the expected text, so the parser's wording is not repeated
                        // here. This works because the failed start left the file in place.
                        try {
                            runCoro(FileDeviceIdentityStore(peer.data.path()).loadOrCreate());
                        } catch (const TavvelError &e) {
                            storeError = e.text();
                        }
                        // Without an error from the store, the expected status would shrink to the
                        // bare prefix, so an empty text is ruled out first.
                        EXPECT_FALSE(storeError.isEmpty());
                        EXPECT_EQ(peer.readDataFile("identity_default.json"), kBrokenIdentity);
                        return QStringLiteral("Startup failed: ") + storeError;
                    }},
        FailureCase{"StepTimesOut",
                    {},
                    [](TransferAppController::Options &o) {
                        o.startupStepTimeout = 300ms;
                        o.prepareNetwork = [] { return stallingReadiness(); };
                    },
                    [](ControllerPeer &) {
                        return QStringLiteral("Startup failed: TimeoutException: Preparing network access "
                                              "did not finish within 300 ms.");
                    }},
        FailureCase{"NetworkNotReady",
                    {},
                    [](TransferAppController::Options &o) {
                        // The step finishes normally but reports that the network is not ready.
                        // Its text then becomes the whole status, without the "Startup failed: "
                        // prefix that thrown errors and time-outs get.
                        o.prepareNetwork = [] {
                            return yieldReadiness({false, QStringLiteral("Local network access was denied.")});
                        };
                    },
                    [](ControllerPeer &) { return QStringLiteral("Local network access was denied."); }},
        FailureCase{
            "ReceiveFolderFails",
            {},
            [](TransferAppController::Options &o) {
                // The return type is spelled out because a coroutine lambda cannot have it
                // deduced; the unreachable co_return is what makes the lambda a coroutine.
                o.receiveDirectory = []() -> QCoro::Task<QString> {
                    throw FileSystemError(QStringLiteral("No downloads folder"), QStringLiteral("/nowhere"));
                    co_return QString();
                };
            },
            [](ControllerPeer &) {
                return QStringLiteral("Startup failed: ") +
                       FileSystemError(QStringLiteral("No downloads folder"), QStringLiteral("/nowhere")).text();
            }}),
    [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.name); });

// A start that fails after its server came up keeps what that server had already taken in,
// but the server lets nobody new in: this copy is offline, and no one would see what arrives.
TEST(ControllerStartup, AFailedStartKeepsWhatItsServerTookButRefusesNewConnections) {
    const auto early = std::make_shared<EarlyMessage>();
    // The set of ports already in use is taken while this tweak is built, before the controller
    // exists, so the one new port found during startup is the server's.
    ControllerPeer peer(
        [sendEarly = messageInLastStartupStep(QStringLiteral("early"), early, 60s)](TransferAppController::Options &o) {
            sendEarly(o);
            // The order of the limits decides the outcome. The lookup stalls for 60 s and may
            // itself take 60 s, so the 2 s step limit strikes first and the start fails. A lookup
            // limit below 2 s would instead fall back to loopback and let the start succeed.
            o.addressStepTimeout = 2s;
            o.addressLookupTimeout = 60s;
        });
    runCoro(peer->start(), 20s);
    EXPECT_EQ(peer->statusText(),
              "Startup failed: TimeoutException: Resolving local address did not finish within 2 seconds.");
    EXPECT_FALSE(peer->isOnline());
    // An empty text means the message was delivered. An unset value would mean the step never got
    // as far as sending, and any other text is the error, so both of those stop the test here.
    ASSERT_EQ(early->told, QString());
    ASSERT_EQ(peer->messages().size(), 1);
    EXPECT_EQ(peer->messages().first().content, "early");

    QTcpSocket socket;
    // A bare TCP connection tells a closed port from a server that accepts and then drops the
    // caller: the refusal has to come from the connection attempt itself.
    socket.connectToHost(QHostAddress::LocalHost, quint16(early->port));
    EXPECT_FALSE(socket.waitForConnected(5000));
    EXPECT_EQ(socket.error(), QAbstractSocket::ConnectionRefusedError) << socket.errorString().toStdString();
    RemoteDevice receiver;
    receiver.id = QStringLiteral("receiver");
    receiver.host = QStringLiteral("127.0.0.1");
    receiver.port = early->port;
    const TransferClient client;
    // errorTextOf returns "" when the message gets through, so a delivered message would fail the
    // prefix check below.
    const QString late = errorTextOf(client.sendMessage(receiver, QStringLiteral("late"), MessageKind::text,
                                                        DeviceIdentity::create(), std::nullopt));
    EXPECT_TRUE(late.startsWith(QStringLiteral("SocketException: "))) << late.toStdString();
    // The event loop runs a little longer, so that a message still on its way would be counted.
    spinFor(200ms);
    EXPECT_EQ(peer->messages().size(), 1);
}

TEST(ControllerStartup, AddressLookupThatFailsOrStallsFallsBackToLoopback) {
    const std::vector<std::function<QCoro::Task<QString>()>> lookups{[] { return slowAddress(); },
                                                                     [] { return failingAddress(); }};
    for (const auto &lookup : lookups) {
        ControllerPeer peer([&](TransferAppController::Options &o) {
            // Far below the 30 s of slowAddress, so that lookup is cut off by this limit, while
            // failingAddress ends by its error. Both have to lead to the same loopback endpoint.
            o.addressLookupTimeout = 200ms;
            o.preferredAddress = lookup;
        });
        peer.start();
        EXPECT_EQ(peer->localEndpoint(), QStringLiteral("127.0.0.1:%1").arg(*peer->localPort()));
    }
}

TEST(ControllerStartup, RefreshWhileStoppedStartsAgainWithoutReloadingSettingsOrHistory) {
    int preparations = 0;
    ControllerPeer peer([&](TransferAppController::Options &o) {
        o.prepareNetwork = [&preparations] {
            ++preparations;
            // The first call reports not ready and the second ready: the counter goes from 0 to 1,
            // where `preparations > 1` is false, and then to 2, where it is true.
            return yieldReadiness({preparations > 1, QStringLiteral("Local network ready.")});
        };
    });
    runCoro(peer->start());
    // The text sounds like success, but it is just what the step returned; the false flag beside
    // it is what keeps the controller offline.
    EXPECT_EQ(peer->statusText(), "Local network ready.");
    EXPECT_FALSE(peer->isOnline());

    // Settings written after the first start are not read again by the retry.
    peer.data.write("settings.json", R"({"roomServerUrl": "http://127.0.0.1:9"})");
    runCoro(peer->refreshNearbyDevices(), 20s);
    EXPECT_TRUE(peer->isOnline());
    EXPECT_EQ(preparations, 2);
    EXPECT_EQ(peer->roomServerUrl(), "");
    EXPECT_TRUE(peer->statusText().startsWith("Local network ready. Listening on port "));

    // Now that the controller is online, the same call takes the refresh path and ends with a
    // different status instead of running a start.
    runCoro(peer->refreshNearbyDevices());
    EXPECT_EQ(peer->statusText(), "Nearby discovery refreshed");
}

TEST(ControllerStartup, UnreadableSettingsOrHistoryDoNotStopTheStart) {
    ControllerPeer peer;
    peer.data.write("settings.json", "not json");
    // This is valid JSON, so the failure comes from reading the record, which carries no time of
    // receipt, and not from the parser.
    const QByteArray brokenMessages = R"([{"id": "1", "deviceId": "d", "deviceName": "n", "content": "c"}])";
    peer.data.write("messages.json", brokenMessages);
    peer.data.write("transfers.json", "[]");

    peer.start();
    EXPECT_TRUE(peer->messages().isEmpty());
    EXPECT_EQ(peer->settings().roomServerUrl, "");
    // The stored history is kept aside as it was, so no save replaces it.
    const QStringList kept = QDir(peer.data.path()).entryList({QStringLiteral("messages.json.damaged-*")});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(peer.readDataFile(kept.first()), brokenMessages);
}

TEST(ControllerStartup, SettingsFailureLoadedByARoomServerChangeStaysInTheStatusLine) {
    ControllerPeer peer;
    peer.data.write("settings.json", "not json");
    int notifications = 0;
    peer->addListener([&] { ++notifications; });

    // The controller was never started, so this call has to load the settings itself before
    // changing them. Surrounding spaces are dropped from the address, while its trailing slash
    // stays.
    runCoro(peer->updateRoomServerUrl("  http://127.0.0.1:8765/relay/  "));
    EXPECT_TRUE(peer->statusText().startsWith("Settings could not be loaded: FormatException: "))
        << peer->statusText().toStdString();
    EXPECT_EQ(peer->roomServerUrl(), "http://127.0.0.1:8765/relay/");
    // The failed load and the new address are announced together, in a single notification.
    EXPECT_EQ(notifications, 1);
    // The unreadable file has been replaced by the time the task ends, so no waiting is needed.
    // Comparing parsed values keeps the check independent of the file's layout.
    EXPECT_EQ(peer.readDataJson("settings.json"), Json::parse(R"({"roomServerUrl": "http://127.0.0.1:8765/relay/"})"));
}

TEST(ControllerStartup, InterruptedTransfersComeBackAsFailedAfterARestart) {
    ControllerPeer sender;
    ControllerPeer receiver;
    sender.start();
    receiver.start();
    // The sender's receive folder merely serves as a temporary place for the file to send.
    const QString file = sender.receive.write("offer.bin", QByteArray(1000, 'x'));
    const RemoteDevice target = receiver.deviceFor(sender);

    // The offer waits for a decision that never comes; the receiver then goes away.
    auto sending = sender->sendFile(target, file);
    // Waiting for the file as well as the list ensures that a record still awaiting its decision
    // is on disk, which is the state the restarted receiver has to turn into a failed one.
    ASSERT_TRUE(waitUntil([&] {
        return !receiver->transfers().isEmpty() && receiver.readDataFile("transfers.json").contains("awaitingDecision");
    }));
    const QString taskId = receiver->transfers().first().id;
    receiver.restart();
    // The restarted receiver has not been started yet, so the offer ends through the loss of its
    // connection and not through an answer from the new controller.
    runCoro(std::move(sending), 20s);

    receiver.start();
    ASSERT_EQ(receiver->transfers().size(), 1);
    const FileTransferTask restored = receiver->transfers().first();
    EXPECT_EQ(restored.id, taskId);
    EXPECT_EQ(restored.status, FileTransferStatus::failed);
    EXPECT_EQ(restored.errorMessage, QStringLiteral("Transfer interrupted before the app closed."));

    // The sender saw its offer fail when the receiver went away.
    ASSERT_EQ(sender->transfers().size(), 1);
    EXPECT_EQ(sender->transfers().first().status, FileTransferStatus::failed);
}

TEST(ControllerStartup, ReceptionCutByARestartKeepsItsPartForResumingAndNothingUnderTheFinalName) {
    ControllerPeer receiver;
    receiver.start();
    // A sender that offers a photo (accepted unasked) and stops halfway through its upload.
    QTcpSocket sender;
    // A bare socket is used instead of TransferClient because the test has to stop after an exact
    // number of bytes.
    sender.connectToHost(QHostAddress::LocalHost, quint16(*receiver->localPort()));
    ASSERT_TRUE(sender.waitForConnected(5000));
    const QByteArray offer = toCompactJson(Json{{"sender", Json{{"id", "sender-id"}, {"name", "Sender"}}},
                                                {"taskId", "half"},
                                                {"fileName", "big.jpg"},
                                                {"size", 10},
                                                {"messageType", "image"}});
    sender.write("POST /transfer/offer HTTP/1.1\r\nHost: x\r\nContent-Length: " + QByteArray::number(offer.size()) +
                 "\r\n\r\n" + offer);
    ASSERT_TRUE(waitUntil([&] { return sender.readAll().contains("accepted"); }));
    // The header promises 10 bytes but 5 follow, so the server keeps waiting for the rest and the
    // transfer stays under way with a count of 5.
    sender.write("PUT /transfer/upload/half HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n01234");
    ASSERT_TRUE(waitUntil([&] {
        return !receiver->transfers().isEmpty() && receiver->transfers().first().transferredBytes == 5 &&
               receiver.readDataFile("transfers.json").contains("transferring");
    }));
    const QString finalName = QDir(receiver.receive.path()).filePath(QStringLiteral("big.jpg"));
    EXPECT_FALSE(QFileInfo::exists(finalName)) << "a half file must not look whole";
    // A part no record refers to, left by some earlier run.
    const QString orphan = receiver.receive.write(QStringLiteral(".tavvel-partial/orphan.bin"), "old");

    // The controller goes while the sender's socket is still open, so the reception is cut from
    // the receiver's side; the socket is dropped afterwards.
    receiver.restart();
    sender.abort();
    receiver.start();

    ASSERT_EQ(receiver->transfers().size(), 1);
    const FileTransferTask restored = receiver->transfers().first();
    EXPECT_EQ(restored.status, FileTransferStatus::failed);
    EXPECT_EQ(restored.errorMessage, QStringLiteral("Transfer interrupted before the app closed."));
    EXPECT_EQ(restored.transferredBytes, 5);
    // The record names the final path although nothing exists there yet. The five bytes lie under
    // the same file name in .tavvel-partial, and the restored count of 5 matches their length.
    EXPECT_EQ(restored.localPath, finalName);
    EXPECT_FALSE(QFileInfo::exists(finalName));
    EXPECT_EQ(receiver.receive.read(QStringLiteral(".tavvel-partial/big.jpg")), QByteArray("01234"));
    EXPECT_FALSE(QFileInfo::exists(orphan));
    // The count of what was kept is saved too (saves are coalesced, so it may take a moment).
    EXPECT_TRUE(waitUntil([&] { return receiver.readDataFile("transfers.json").contains("\"transferredBytes\": 5"); }));
}

TEST(ControllerStartup, LoadsEveryStoredTransferAndTheFirstHundredMessages) {
    ControllerPeer peer;
    QList<FileTransferTask> transfers;
    QList<IncomingMessage> messages;
    for (int i = 0; i < 150; ++i) {
        FileTransferTask task;
        task.id = QStringLiteral("task-%1").arg(i);
        task.deviceId = "d";
        task.deviceName = "Peer";
        task.fileName = "f.txt";
        task.totalBytes = 10;
        // The first record is stored as still under way, so that loading has one to turn into a
        // failed transfer among 149 finished ones.
        task.status = i == 0 ? FileTransferStatus::transferring : FileTransferStatus::completed;
        task.createdAt = DateTime::now();
        transfers.append(task);
        IncomingMessage message;
        message.id = QStringLiteral("m-%1").arg(i);
        message.deviceId = "d";
        message.deviceName = "Peer";
        message.content = QString::number(i);
        message.receivedAt = DateTime::now();
        messages.append(message);
    }
    // Both lists go through the store object the controller was built with, and they are written
    // before the start because that is when the history is loaded.
    runCoro(peer.history->saveTransfers(transfers));
    runCoro(peer.history->saveMessages(messages));

    peer.start();
    // Transfers are bounded as while running (finished ones beyond a thousand): all 150 come back.
    ASSERT_EQ(peer->transfers().size(), 150);
    ASSERT_EQ(peer->messages().size(), 100);
    EXPECT_EQ(peer->transfers().first().status, FileTransferStatus::failed);
    // A finished record has to come back equal in every compared field, unlike the first one,
    // whose status changes on loading.
    EXPECT_EQ(peer->transfers().at(1), transfers.at(1));
    EXPECT_EQ(peer->transfers().last().id, "task-149");
    // The stored order is kept and the cut falls at the end of the list: m-0 to m-99 stay, and
    // m-100 to m-149 are left out.
    EXPECT_EQ(peer->messages().last().id, "m-99");
}

}  // namespace
}  // namespace tavvel::test
