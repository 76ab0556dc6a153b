// The dashboard's manual connection and QR code actions against real servers on loopback:
// which text each kind of failure shows, paste and clear, a successful connection, and the
// code the QR dialog is given with and without a room server.
#include "closed_port.h"
#include "presentation/transfer_dashboard.h"

#include "cli/room_server.h"
#include "domain/connection_payload.h"
#include "domain/device_identity.h"
#include "domain/json.h"
#include "infrastructure/storage/safe_file_writer.h"

#include "canned_http_server.h"
#include "dashboard_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tavvel {
namespace {

using test::CannedHttpServer;
using test::CannedReply;
using test::closedPort;
using test::ControllerUnderTest;
using test::kCallLimit;
using test::RecordedRequest;
using test::RecordingClipboard;
using test::runCoro;
using test::SignalRecorder;

QString roomServerUrl(const RoomServer &server) { return QStringLiteral("http://127.0.0.1:%1").arg(server.port()); }

// googletest builds a new fixture for each test, so no device, error or clipboard text carries
// over from one test to the next. The controller is running before a dashboard is made over it,
// and the dashboard is destroyed first.
class ConnectionDialogsTest : public ::testing::Test {
protected:
    void SetUp() override { app.start(); }

    // Each test calls this itself rather than SetUp, so that it can choose the language. The
    // dashboard gets the controller by reference and shares the clipboard with the fixture.
    void makeDashboard(TransferLanguage language = TransferLanguage::english) {
        dashboard = std::make_unique<TransferDashboard>(
            *app.controller, PlatformServices{clipboard, std::make_shared<test::RecordingLauncher>()}, language);
    }
    // The dashboard refers to the controller in `app`, so it has to go while that controller is
    // still whole.
    void TearDown() override { dashboard.reset(); }

    ControllerUnderTest app;
    // Shared with the dashboard: a test writes `contents` before a paste and reads it after a
    // copy.
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::unique_ptr<TransferDashboard> dashboard;
};

// Runs eight inputs in two languages, sixteen attempts in all, on a single dashboard. The three
// canned servers and the room server are locals of the test, so they stay up for the whole loop.
TEST_F(ConnectionDialogsTest, EachKindOfFailureShowsItsOwnText) {
    makeDashboard();
    CannedHttpServer notFound;
    notFound.setHandler([](const RecordedRequest &) { return CannedReply{404, "no identity here", "text/plain"}; });
    CannedHttpServer redirecting;
    redirecting.setHandler([](const RecordedRequest &) {
        CannedReply reply;
        // A redirect is an answer too: the expected text is the one for a device that responded
        // without a readable identity, not the one for an address that could not be reached.
        reply.raw = "HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:1/identity\r\nContent-Length: 0\r\n\r\n";
        return reply;
    });
    CannedHttpServer garbled;
    // Status 200 and valid JSON, but the id is a number instead of a string. The failure then
    // reads like a mistyped address, unlike the 404 below it in the table.
    garbled.setHandler([](const RecordedRequest &) { return CannedReply{200, R"({"id": 7})"}; });

    // A room that only this device knows about: joining it finds nobody waiting.
    RoomServer rooms;
    // Listening comes first, because roomServerUrl() needs the real port, and the controller needs
    // the URL before it can create a payload that names a room.
    rooms.listen(QHostAddress::LocalHost, 0);
    runCoro(app.controller->updateRoomServerUrl(roomServerUrl(rooms)), kCallLimit);
    const QString roomCode = runCoro(app.controller->createRemoteConnectionPayload(), kCallLimit);
    // Only the room is copied, so this offer has neither the endpoint nor the device id of the
    // full code. That is why it ends in the general failure, while `roomCode` itself is recognised
    // as this device's own.
    ConnectionOffer roomOnly;
    roomOnly.room = ConnectionPayload::decodeOffer(roomCode)->room;
    ASSERT_TRUE(roomOnly.room.has_value());

    const QString unreachable = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    const struct {
        QString input;
        const char *error;    // English
        const char *chinese;  // the same failure in Chinese
    } cases[] = {
        {QStringLiteral("not an address"), "Use IP:port, a Tavvel connection code, or a room code.",
         "请输入 IP:端口、Tavvel 连接码或房间码。"},
        {garbled.endpoint(), "Use IP:port, a Tavvel connection code, or a room code.",
         "请输入 IP:端口、Tavvel 连接码或房间码。"},
        {unreachable, "Could not reach that address. Check the IP, port, Wi-Fi, and receiver app.",
         "无法连接该地址，请检查 IP、端口、Wi-Fi 和接收端应用。"},
        {notFound.endpoint(), "The device answered, but its identity could not be read.",
         "设备有响应，但无法读取身份信息。"},
        {redirecting.endpoint(), "The device answered, but its identity could not be read.",
         "设备有响应，但无法读取身份信息。"},
        {ConnectionPayload::encodeOffer(roomOnly), "Connection failed. Check the address and try again.",
         "连接失败，请检查地址后重试。"},
        // This device's own address and its own code lead back to itself.
        {*app.controller->localEndpoint(), "That is this device's own address. Connect to another device.",
         "这是本设备自己的地址，请连接其他设备。"},
        {roomCode, "That is this device's own address. Connect to another device.",
         "这是本设备自己的地址，请连接其他设备。"},
    };
    for (const TransferLanguage language : {TransferLanguage::english, TransferLanguage::chinese}) {
        // Set before the attempt, so the error is both produced and read in the same language.
        dashboard->setLanguage(language);
        for (const auto &c : cases) {
            SCOPED_TRACE(c.input.toStdString());
            // The dashboard is not rebuilt between cases, so each attempt has to replace the error
            // left by the one before. After the 404 case, for example, the room offer must change
            // "its identity could not be read" to "Connection failed".
            dashboard->setManualEndpointText(c.input);
            runCoro(dashboard->_connectManually(), kCallLimit);
            const char *expected = language == TransferLanguage::english ? c.error : c.chinese;
            // The table holds UTF-8 bytes, so the Chinese texts need fromUtf8() to compare
            // correctly.
            EXPECT_EQ(dashboard->manualConnectError(), QString::fromUtf8(expected));
            EXPECT_EQ(dashboard->manualEndpointText(), c.input);  // the typed text stays
            EXPECT_FALSE(dashboard->connecting());
            EXPECT_FALSE(dashboard->hasConversation());
        }
    }
    // Checked once after all sixteen attempts: neither a failed peer nor this device itself may
    // have been listed along the way.
    EXPECT_TRUE(app.controller->devices().isEmpty());
}

// The signal count tells the two calls apart: the ignored one reports at once, the real one only
// when its request has been answered.
TEST_F(ConnectionDialogsTest, ASecondConnectWhileOneRunsIsIgnored) {
    makeDashboard();
    CannedHttpServer peer;
    peer.setHandler([](const RecordedRequest &) { return CannedReply{404, "nobody", "text/plain"}; });
    SignalRecorder finished(dashboard.get(), &TransferDashboard::manualConnectionActionFinished);

    dashboard->setManualEndpointText(peer.endpoint());
    // A QCoro task starts running when it is called and returns at its first suspension.
    // connecting() is therefore already true here, although nothing has driven the event loop yet.
    QCoro::Task<void> first = dashboard->_connectManually();
    EXPECT_TRUE(dashboard->connecting());
    EXPECT_EQ(finished.count(), 0);
    dashboard->connectManually();    // from the keyboard, say
    EXPECT_EQ(finished.count(), 1);  // the dialog refreshes, nothing else happens
    // The task can only be moved, not copied; runCoro() then waits for the first attempt to end.
    runCoro(std::move(first), kCallLimit);

    // One request shows that the second call never reached the network. The two signals are one
    // for the ignored call and one for the end of the first attempt.
    EXPECT_EQ(peer.requests.size(), 1);
    EXPECT_EQ(finished.count(), 2);
    EXPECT_FALSE(dashboard->connecting());
    EXPECT_EQ(dashboard->manualConnectError(),
              QStringLiteral("The device answered, but its identity could not be read."));
}

// A device that answers only after the attempt was given up (cancelled, or out of time) is not
// added; the same answer while the attempt still waits connects.
TEST_F(ConnectionDialogsTest, AnAnswerAfterTheAttemptEndedAddsNoDevice) {
    makeDashboard();
    // The answer takes 400 ms in every case, so the limit and the cancel flag decide the outcome:
    // a limit of 50 ms runs out before it, while a limit of one hour leaves only the cancel to end
    // the attempt early.
    const struct {
        const char *name;
        std::chrono::milliseconds limit;
        bool cancel;
        bool connects;
    } cases[] = {
        {"cancelled", std::chrono::hours(1), true, false},
        {"out of time", std::chrono::milliseconds(50), false, false},
        {"waited for", std::chrono::hours(1), false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new identity for each case, so that listed() cannot be satisfied by a device from
        // another one. It is declared before the server because the handler refers to it, and
        // locals are destroyed in reverse order.
        const DeviceIdentity late = DeviceIdentity::create();
        CannedHttpServer peer;
        peer.setHandler([&](const RecordedRequest &) {
            CannedReply reply{200, toCompactJson(late.toJson())};
            reply.delay = std::chrono::milliseconds(400);
            return reply;
        });
        // Set before the attempt starts, so that this case's limit applies to it and not the
        // previous one's.
        dashboard->_setManualConnectLimit(c.limit);
        dashboard->setManualEndpointText(peer.endpoint());
        QCoro::Task<void> attempt = dashboard->_connectManually();
        if (c.cancel) {
            // Cancelling waits until the server has the request. A cancel before that could mean
            // that no answer is ever produced, and the case would then show nothing about late
            // ones.
            ASSERT_TRUE(test::waitUntil([&] { return peer.requests.size() == 1; }));
            dashboard->cancelManualConnection();
        }
        // For the two attempts that are given up, this returns before the answer is due; the check
        // for a late device has to wait for it separately.
        runCoro(std::move(attempt), kCallLimit);
        EXPECT_FALSE(dashboard->connecting());
        // Reads the controller's list afresh on each call, so waitUntil() can poll it. The match
        // is by id, which is unique to this case.
        const auto listed = [&] {
            const QList<RemoteDevice> devices = app.controller->devices();
            return std::any_of(devices.begin(), devices.end(), [&](const RemoteDevice &d) { return d.id == late.id; });
        };
        // The canned server lives until the end of the loop body, so the late answer can still be
        // sent while the negative case waits for it.
        if (c.connects) {
            EXPECT_TRUE(listed());
            EXPECT_EQ(dashboard->selectedDevice()->id, late.id);
        } else {
            // The answer comes after 400 ms; a second is ample for it to be taken in.
            EXPECT_FALSE(test::waitUntil(listed, std::chrono::seconds(1)));
            EXPECT_FALSE(dashboard->hasConversation());
        }
    }
    // The admitted device is saved in the background; the data folder goes only after that.
    EXPECT_TRUE(test::waitUntil([] { return SafeFileWriter::allIdle(); }));
}

TEST_F(ConnectionDialogsTest, PasteTrimsAndClearEmpties) {
    makeDashboard();
    SignalRecorder cursor(dashboard.get(), &TransferDashboard::manualEndpointCursorRequested);
    // `errorCleared` also says whether anything was pasted: when the trimmed clipboard is empty,
    // the field, the old error and the cursor all stay as they were.
    const struct {
        QString clipboard;
        QString field;  // after the paste
        bool errorCleared;
    } cases[] = {
        {QStringLiteral("  192.168.1.20:4040 \n"), QStringLiteral("192.168.1.20:4040"), true},
        {QStringLiteral("tavvel://connect?endpoint=10.0.0.2%3A5000"),
         QStringLiteral("tavvel://connect?endpoint=10.0.0.2%3A5000"), true},
        {QStringLiteral(" \t\n "), QStringLiteral("typed"), false},
        {QString(), QStringLiteral("typed"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.clipboard.toStdString());
        dashboard->setManualEndpointText(QStringLiteral("not an address"));
        // This text is rejected as an address, so an error can be left behind without any server.
        runCoro(dashboard->_connectManually(), kCallLimit);  // leaves an error behind
        ASSERT_FALSE(dashboard->manualConnectError().isEmpty());
        // Replacing the text must not remove the error by itself: the two blank clipboard cases
        // still expect it after this line. In the other two it is therefore the paste that clears
        // it.
        dashboard->setManualEndpointText(QStringLiteral("typed"));
        // Drops whatever was recorded so far, so that the counts below belong to the paste alone.
        cursor.calls.clear();

        clipboard->contents = c.clipboard;
        dashboard->pasteManualEndpoint();
        EXPECT_EQ(dashboard->manualEndpointText(), c.field);
        EXPECT_EQ(dashboard->manualConnectError().isEmpty(), c.errorCleared);
        if (c.errorCleared) {
            ASSERT_EQ(cursor.count(), 1);
            // The cursor goes behind the trimmed text, not the raw clipboard: the first case
            // pastes 17 characters, so both the signal and the property give 17, without the
            // spaces and the newline.
            EXPECT_EQ(cursor.takeFirst().first().toInt(), c.field.size());
            EXPECT_EQ(dashboard->manualEndpointCursor(), c.field.size());
        } else {
            EXPECT_EQ(cursor.count(), 0);
        }
    }

    // The last case pasted nothing, so the field still holds "typed" and the error is still set.
    // Clearing has both to remove.
    dashboard->clearManualEndpoint();
    EXPECT_TRUE(dashboard->manualEndpointText().isEmpty());
    EXPECT_TRUE(dashboard->manualConnectError().isEmpty());
}

// Starts from a state that differs in every respect checked below, so that each expectation shows
// a change made by the connection.
TEST_F(ConnectionDialogsTest, ASuccessfulConnectionOpensTheDeviceAndEmptiesTheField) {
    ControllerUnderTest peer;
    peer.start();
    makeDashboard();
    // A group is open and the phone shows its "me" tab when the connection is made.
    const RemoteDevice other = peer.asDevice();
    // The group's only other member is the very device connected to later. Opening the device must
    // still replace the group conversation.
    const GroupConversation group = runCoro(app.controller->createGroup({other}, QStringLiteral("Pair")), kCallLimit);
    dashboard->selectGroup(group.id);
    dashboard->setMobileTab(2);

    // The two leading spaces check that typed text is trimmed on connecting too, not just on
    // pasting.
    dashboard->setManualEndpointText(QStringLiteral("  ") + *peer.controller->localEndpoint());
    runCoro(dashboard->_connectManually(), kCallLimit);

    EXPECT_TRUE(dashboard->manualEndpointText().isEmpty());
    EXPECT_TRUE(dashboard->manualConnectError().isEmpty());
    EXPECT_FALSE(dashboard->connecting());
    // The tab goes from 2 to 0, and the selected group gives way to the selected device: the two
    // are not open together.
    EXPECT_EQ(dashboard->mobileTab(), 0);
    EXPECT_FALSE(dashboard->selectedGroup().has_value());
    ASSERT_TRUE(dashboard->selectedDevice().has_value());
    EXPECT_EQ(dashboard->selectedDevice()->id, peer.controller->identity()->id);
    EXPECT_EQ(dashboard->conversationName(), peer.controller->identity()->name);
}

// Both outcomes carry the direct endpoint and the device id. The room is an addition, and without
// an answering server the code falls back to the plain local one.
TEST_F(ConnectionDialogsTest, TheQrCodeIsARoomCodeOnlyWhileTheRoomServerAnswers) {
    makeDashboard();
    SignalRecorder requests(dashboard.get(), &TransferDashboard::localQrRequested);
    RoomServer rooms;
    rooms.listen(QHostAddress::LocalHost, 0);
    const QString endpoint = *app.controller->localEndpoint();
    // The reference for the cases without a room: the payload must equal this text exactly, not
    // merely decode to an offer without a room.
    const QString localCode = *app.controller->localConnectionPayload();

    // The order matters: the unreachable server comes after the working one, so a room left over
    // from the second case would show up in the third.
    const struct {
        QString roomServer;
        bool expectRoom;
    } cases[] = {
        {QString(), false},
        {roomServerUrl(rooms), true},
        {QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.roomServer.toStdString());
        runCoro(app.controller->updateRoomServerUrl(c.roomServer), kCallLimit);
        // Leaves only the request made by the next call, which the count of exactly one relies on.
        requests.calls.clear();
        runCoro(dashboard->_showLocalQr(endpoint), kCallLimit);

        ASSERT_EQ(requests.count(), 1);
        // The signal carries the endpoint first and the code second.
        const QVariantList request = requests.takeFirst();
        EXPECT_EQ(request.at(0).toString(), endpoint);
        const QString payload = request.at(1).toString();
        const auto offer = ConnectionPayload::decodeOffer(payload);
        ASSERT_TRUE(offer.has_value());
        EXPECT_EQ(offer->endpoint, endpoint);
        EXPECT_EQ(offer->deviceId, app.controller->identity()->id);
        if (c.expectRoom) {
            ASSERT_TRUE(offer->room.has_value());
            EXPECT_EQ(offer->room->serverUrl, roomServerUrl(rooms));
            // The room is really registered at the server, and showing the code once creates just
            // one.
            EXPECT_EQ(rooms.roomCount(), 1);
        } else {
            EXPECT_EQ(payload, localCode);
        }
    }
}

// The address is passed in by the dialog and is not this device's own, so the test shows that the
// given text is copied. The notice follows the dashboard's language.
TEST_F(ConnectionDialogsTest, TheDialogCopiesTheAddressItShows) {
    makeDashboard(TransferLanguage::chinese);
    SignalRecorder notices(dashboard.get(), &TransferDashboard::noticeRequested);
    dashboard->copyEndpointFromDialog(QStringLiteral("10.1.2.3:4567"));
    EXPECT_EQ(clipboard->contents, QStringLiteral("10.1.2.3:4567"));
    ASSERT_EQ(notices.count(), 1);
    EXPECT_EQ(notices.takeFirst().first().toString(), QStringLiteral("地址已复制"));
}

}  // namespace
}  // namespace tavvel
