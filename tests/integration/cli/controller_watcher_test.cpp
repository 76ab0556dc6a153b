// What the headless peer prints is read off the controller by its watcher.

#include "../application/controller_peer.h"
#include "cli/controller_watcher.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavvel::test {
namespace {

// Every message is reported once and in order, also long after the first hundred have left
// the history the watcher compares against.
TEST(ControllerWatcher, ReportsEveryMessageOnceBeyondTheHistoryWindow) {
    ControllerPeer sender;
    ControllerPeer receiver;
    sender.start();
    receiver.start();
    const RemoteDevice target = receiver.deviceFor(sender);

    cli::ControllerWatcher watcher(*receiver, 500ms);
    QStringList reported;
    QObject::connect(&watcher, &cli::ControllerWatcher::messageAdded,
                     [&](const IncomingMessage &message) { reported.append(message.content); });
    watcher.begin();

    QStringList sent;
    for (int i = 0; i < 250; ++i) {
        sent.append(QStringLiteral("message %1").arg(i));
        runCoro(sender->sendMessage(sent.back(), target));
    }
    ASSERT_TRUE(waitUntil([&] { return reported.size() >= sent.size(); }));
    EXPECT_EQ(reported, sent);
    EXPECT_EQ(receiver->messages().size(), 100);
}

// A message that arrives while the start ends is news, not history: the watcher made before
// the start reports it, but not the messages the start loaded.
TEST(ControllerWatcher, ReportsAMessageThatArrivedBeforeTheStartEnded) {
    const auto early = std::make_shared<EarlyMessage>();
    ControllerPeer peer(messageInLastStartupStep(QStringLiteral("early"), early));
    IncomingMessage stored;
    stored.id = QStringLiteral("stored");
    stored.deviceId = QStringLiteral("d");
    stored.deviceName = QStringLiteral("Old peer");
    stored.content = QStringLiteral("from the last run");
    stored.receivedAt = DateTime::now();
    runCoro(peer.history->saveMessages({stored}));

    cli::ControllerWatcher watcher(*peer, 500ms);
    QStringList reported;
    QObject::connect(&watcher, &cli::ControllerWatcher::messageAdded,
                     [&](const IncomingMessage &message) { reported.append(message.content); });
    peer.start();
    ASSERT_EQ(early->told, QString());
    watcher.begin();
    EXPECT_EQ(reported, QStringList{QStringLiteral("early")});
}

}  // namespace
}  // namespace tavvel::test
