// `tavvel-cli room-server` as a process: it says where it listens and serves rooms there.

#include "coro_test.h"

#include "domain/errors.h"
#include "infrastructure/http/remote_room_client.h"

#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace tavvel {
namespace {

using test::runCoro;

TEST(RoomServerCommandTest, ListensWhereToldAndServesRooms) {
    QProcess process;
    process.start(QStringLiteral(TAVVEL_CLI_PATH),
                  {QStringLiteral("room-server"), QStringLiteral("--host"), QStringLiteral("127.0.0.1"),
                   QStringLiteral("--port"), QStringLiteral("0")});
    ASSERT_TRUE(process.waitForStarted(10000));
    QByteArray line;
    // Output may come in pieces, so it is collected until a newline. An early exit ends the wait
    // too, so a failed start shows up in the match below instead of using up the 20 seconds.
    ASSERT_TRUE(test::waitUntil(
        [&] {
            line += process.readAllStandardOutput();
            return line.contains('\n') || process.state() == QProcess::NotRunning;
        },
        std::chrono::seconds(20)));
    const auto match = QRegularExpression(QStringLiteral("^Room server listening on (http://127\\.0\\.0\\.1:(\\d+))\n"))
                           .match(QString::fromUtf8(line));
    ASSERT_TRUE(match.hasMatch()) << line.toStdString() << process.readAllStandardError().toStdString();
    // Port 0 asked the system for a free port, so the printed line has to name the one really
    // given.
    EXPECT_NE(match.captured(2).toInt(), 0);

    const DeviceIdentity creator = DeviceIdentity::create();
    const DeviceIdentity joiner = DeviceIdentity::create();
    const RemoteConnectionRoom room =
        runCoro(RemoteRoomClient(QUrl(match.captured(1))).createRoom(creator, QStringLiteral("127.0.0.1:9")));
    // Joining goes through the URL stored in the room, so that is checked along with the printed
    // one.
    const RemoteDevice found =
        runCoro(RemoteRoomClient(QUrl(room.serverUrl)).joinRoom(room, joiner, QStringLiteral("127.0.0.1:8")));
    EXPECT_EQ(found.id, creator.id);

    process.terminate();
    EXPECT_TRUE(process.waitForFinished(10000));
}

TEST(RoomServerCommandTest, RefusesUnusableOptions) {
    // A port above 65535, a port that is no number, a host that is no IP address, an unknown
    // option and a stray argument.
    const QList<QStringList> cases = {
        {QStringLiteral("--port"), QStringLiteral("70000")},
        {QStringLiteral("--port"), QStringLiteral("http")},
        {QStringLiteral("--host"), QStringLiteral("not-an-address")},
        {QStringLiteral("--colour")},
        {QStringLiteral("extra")},
    };
    for (const QStringList &options : cases) {
        QProcess process;
        process.start(QStringLiteral(TAVVEL_CLI_PATH), QStringList{QStringLiteral("room-server")} + options);
        ASSERT_TRUE(process.waitForFinished(20000));
        // The exit code means something only after a normal exit, so a crash has to be ruled out
        // first.
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 2) << options.join(' ').toStdString();
        EXPECT_FALSE(process.readAllStandardError().isEmpty());
    }
}

}  // namespace
}  // namespace tavvel
