// Writes the fuzzers' seed corpora from what the real code sends and stores: requests of the
// transfer client recorded on their way to a real local server, answers of a real room
// server recorded on their way to the room client, mDNS packets and broadcast announcements
// from the real encoders, connection codes from ConnectionPayload, and files the stores wrote.
//
//   build-fuzz/fuzz/fuzz_capture_corpus fuzz/corpus

#include "cli/room_server.h"
#include "connection_pieces.h"
#include "domain/connection_payload.h"
#include "domain/event_channels.h"
#include "fuzz_support.h"
#include "infrastructure/discovery/mdns_codec.h"
#include "infrastructure/discovery/mdns_discovery_service.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/http/remote_room_client.h"
#include "infrastructure/http/transfer_client.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/transfer_history_store.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>

namespace tavvel {
struct MdnsDiscoveryServiceProbe {
    static QByteArray encode(const DeviceIdentity &identity, int port) {
        return MdnsDiscoveryService::_encodeBroadcastAnnouncement(identity, port, false);
    }
};
}  // namespace tavvel

using namespace tavvel;

namespace {

// Set once by main before the first capture runs; writeSeed builds every path from it.
QString corpusRoot;

// Writes one seed to corpusRoot/target/name, creating the folders as needed. A second run
// overwrites seeds of the same name but leaves other files in the folder alone. Failure ends the
// program, so a capture never goes on after a seed it could not write.
void writeSeed(const char *target, const QString &name, const QByteArray &bytes) {
    const QString folder = corpusRoot + u'/' + QString::fromLatin1(target);
    QDir().mkpath(folder);
    QFile file(folder + u'/' + name);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file.fileName()));
        std::exit(1);
    }
}

// Relays connections to `upstreamPort` and records what each side sent.
class RecordingProxy : public QObject {
public:
    // Raw bytes of one TCP connection, heads and bodies together. Several requests on the same
    // connection would end up joined in one entry, so naming seeds by position relies on one
    // request per connection.
    struct Conversation {
        QByteArray request;
        QByteArray answer;
    };

    // Port 0 lets the system pick a free port, so port() gives a usable number only once this
    // constructor has run. It listens on loopback alone.
    explicit RecordingProxy(quint16 upstreamPort)
        : m_upstreamPort(upstreamPort) {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting clients, hence the loop until
            // none is left.
            while (QTcpSocket *client = m_server.nextPendingConnection()) {
                relay(client);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }

    quint16 port() const { return m_server.serverPort(); }
    // Conversations whose connections have ended, oldest first; taken out of the proxy.
    QList<Conversation> take() {
        // A conversation is filed only when the client socket's disconnected signal arrives, which
        // may be after the caller's request has finished. Pumping first lets those last signals
        // through, otherwise the newest conversation could be missing.
        fuzz::pumpUntilIdle();
        // Leaves an empty list behind, so the next take() returns only what ended since this one.
        return std::exchange(m_finished, {});
    }

private:
    // Joins one client to its own upstream socket. The handlers share the conversation through a
    // shared_ptr, so it lives as long as any of them does; the upstream socket is the client's
    // child and goes away with it.
    void relay(QTcpSocket *client) {
        auto *upstream = new QTcpSocket(client);
        auto conversation = std::make_shared<Conversation>();
        // Shared by all copies of finish, so that a conversation is filed once even if finish were
        // called again.
        auto ended = std::make_shared<bool>(false);
        const auto finish = [this, conversation, ended, client] {
            if (!*ended) {
                *ended = true;
                m_finished.append(*conversation);
                // finish runs inside a signal of this very socket, so deletion has to wait for the
                // event loop.
                client->deleteLater();
            }
        };
        connect(client, &QTcpSocket::readyRead, upstream, [client, upstream, conversation] {
            const QByteArray bytes = client->readAll();
            conversation->request += bytes;
            upstream->write(bytes);
        });
        connect(upstream, &QTcpSocket::readyRead, client, [client, upstream, conversation] {
            const QByteArray bytes = upstream->readAll();
            conversation->answer += bytes;
            client->write(bytes);
        });
        // Picks up request bytes that reached the client socket before the upstream connection
        // stood. readAll empties the socket's buffer, so a byte read here is not seen again by the
        // readyRead handler and is recorded and forwarded once.
        connect(upstream, &QTcpSocket::connected, upstream, [client, upstream, conversation] {
            const QByteArray early = client->readAll();
            conversation->request += early;
            upstream->write(early);
        });
        // disconnectFromHost sends what is still waiting to be written before it closes, so the
        // end of the answer reaches the client. The client's own disconnected signal then files
        // the conversation.
        connect(upstream, &QTcpSocket::disconnected, client, [client] { client->disconnectFromHost(); });
        connect(client, &QTcpSocket::disconnected, this, finish);
        // Connecting comes last, after all handlers are in place, so no signal of the upstream
        // socket can be missed.
        upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }

    quint16 m_upstreamPort;
    QTcpServer m_server;
    QList<Conversation> m_finished;
};

// Everything except name and id is fixed, which keeps the seeds alike from run to run. The key of
// 64 times 'c' is also searched for as text in captureHttp; change both together.
DeviceIdentity identityNamed(const QString &name, const QString &id) {
    DeviceIdentity identity;
    identity.id = id;
    identity.name = name;
    identity.platform = QStringLiteral("linux");
    identity.publicKey = QString(64, QLatin1Char('c'));
    identity.createdAt = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'456);
    identity.avatarEmoji = QStringLiteral("🦊");
    return identity;
}

// A group whose single member is `self`, last updated one minute after it was created.
GroupConversation sampleGroup(const DeviceIdentity &self) {
    GroupConversation group;
    group.id = QStringLiteral("group-0011223344556677");
    group.name = QStringLiteral("Team");
    GroupMember member;
    member.id = self.id;
    member.name = self.name;
    member.platform = self.platform;
    member.host = QStringLiteral("127.0.0.1");
    member.port = 45123;
    member.publicKey = self.publicKey;
    group.members = {member};
    group.createdAt = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
    group.updatedAt = group.createdAt.addSeconds(60);
    return group;
}

// Runs a task to its end and drops its value. An exception is printed and the capture goes on, so
// a caller that needs the result must use fuzz::runToEnd itself, as the room creation does.
template <typename T>
void run(QCoro::Task<T> task) {
    auto outcome = fuzz::runToEnd(std::move(task), 20000);
    if (outcome.error) {
        try {
            std::rethrow_exception(outcome.error);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "expected failure while capturing: %s\n", error.what());
        }
    }
}

// The status and body of a recorded HTTP answer.
QByteArray statusAndBody(const QByteArray &answer) {
    // The blank line that ends the head; the body starts four bytes after it.
    const qsizetype headEnd = answer.indexOf("\r\n\r\n");
    // In "HTTP/1.1 200 OK" the version and the space take nine characters, so the status is the
    // three digits from index 9.
    const int status = answer.mid(9, 3).toInt();
    QByteArray seed;
    // High byte first, as fuzz_room_answers reads it: 200 becomes 0x00 0xC8 and 404 becomes 0x01
    // 0x94. That fuzzer's modulo 600 leaves real status codes unchanged.
    seed.append(char(status >> 8)).append(char(status & 0xff));
    seed.append(answer.mid(headEnd + 4));
    return seed;
}

// Records the transfer client first and the room client second, because the room part reuses the
// local server, its proxy and the identity answer from the first part. Received files go below
// `scratch`.
void captureHttp(const QString &scratch) {
    const DeviceIdentity receiver =
        identityNamed(QStringLiteral("Receiver"), QStringLiteral("ffeeddccbbaa99887766554433221100"));
    const DeviceIdentity sender =
        identityNamed(QStringLiteral("Mac office"), QStringLiteral("00112233445566778899aabbccddeeff"));
    IncomingMessageChannel messages;
    FileTransferTaskChannel transfers;
    RemoteDeviceChannel devices;
    LocalHttpServer server(receiver, &messages, &devices, scratch + QStringLiteral("/receive"), &transfers);
    // Nobody is there to answer an offer, so each one is accepted as soon as it is published as
    // awaiting a decision. Without this the uploads that should follow the offers would not be
    // captured.
    QObject::connect(&transfers, &FileTransferTaskChannel::published, &server, [&server](const FileTransferTask &task) {
        if (task.status == FileTransferStatus::awaitingDecision) {
            server.acceptTransfer(task.id);
        }
    });
    run(server.start());
    // Needs the started server, since its port is read here.
    RecordingProxy proxy(quint16(server.port()));

    RemoteDevice peer;
    peer.id = receiver.id;
    peer.name = receiver.name;
    peer.platform = receiver.platform;
    peer.host = QStringLiteral("127.0.0.1");
    // The proxy's port, not the server's: a client given the server's own port would leave nothing
    // recorded.
    peer.port = proxy.port();
    const TransferClient client;
    const QString endpoint = QStringLiteral("127.0.0.1:45123");

    QFile small(scratch + QStringLiteral("/notes.txt"));
    small.open(QIODevice::WriteOnly);
    small.write("Meeting at ten.\n");
    // Closing flushes the buffered text to disk. sendFile gets only the path and would otherwise
    // find an empty or short file.
    small.close();
    QFile photo(scratch + QStringLiteral("/photo.jpg"));
    photo.open(QIODevice::WriteOnly);
    photo.write(QByteArray("\xff\xd8\xff\xe0", 4) + QByteArray(40, 'j'));
    photo.close();

    // The order of these five calls must match `names` below. Each sendFile counts twice, as an
    // offer and an upload, which makes seven conversations.
    run(client.fetchIdentity(QStringLiteral("127.0.0.1:%1").arg(proxy.port())));
    run(client.sendMessage(peer, QStringLiteral("Hello there 👋"), MessageKind::text, sender, endpoint));
    run(client.sendMessage(peer, QStringLiteral("https://example.org/a?b=c"), MessageKind::link, sender, endpoint,
                           sampleGroup(sender)));
    run(client.sendFile(peer, small.fileName(), {}, sender, endpoint, QStringLiteral("a1b2c3d4e5f60718293a4b5c")));
    run(client.sendFile(peer, photo.fileName(), {}, sender, endpoint, QStringLiteral("0f1e2d3c4b5a69788796a5b4"),
                        sampleGroup(sender), QStringLiteral("Look at this"), MessageKind::image));
    const QList<RecordingProxy::Conversation> recorded = proxy.take();
    const char *names[] = {"get_identity",     "message_text", "message_group_link", "offer_text_file",
                           "upload_text_file", "offer_image",  "upload_image"};
    QByteArray keepAlive;
    // Names go by position, so a call that fails before it connects shifts the names of those
    // after it. The double bound copes with fewer or more conversations than names.
    for (qsizetype index = 0; index < recorded.size() && index < qsizetype(std::size(names)); ++index) {
        const QByteArray &request = recorded[index].request;
        // The leading byte is fuzz_http_server's choice of delivery; 0 is below 200, so the whole
        // request goes in at once.
        writeSeed("http_server", QString::fromLatin1(names[index]), QByteArray(1, '\0') + request);
        // This format has no leading byte. The index seeds the piece sizes, so each request is cut
        // differently but the same way on every run.
        writeSeed("http_server_pieces", QString::fromLatin1(names[index]),
                  tavvel::fuzz::encodePieces(request, unsigned(index)));
        // The same leading 0 means something else here: 0 % 64 + 1 gives pieces of one byte, the
        // finest split the parser can get.
        writeSeed("http_request_parser", QString::fromLatin1(names[index]), QByteArray(1, '\0') + request);
        keepAlive += request;
    }
    // An offer and its upload on one kept-alive connection, then the same stream in small pieces.
    if (recorded.size() >= 5) {
        const QByteArray offerThenUpload = recorded[3].request + recorded[4].request;
        writeSeed("http_server", QStringLiteral("offer_then_upload"), QByteArray(1, '\0') + offerThenUpload);
        // 215 - 200 + 1 makes pieces of 16 bytes.
        writeSeed("http_server", QStringLiteral("offer_then_upload_in_pieces"),
                  QByteArray(1, char(215)) + offerThenUpload);
        writeSeed("http_server", QStringLiteral("all_requests_kept_alive"), QByteArray(1, '\0') + keepAlive);
        // With seed 7 the first piece comes out at 45 bytes, so its header byte is 44. Headers
        // stay below 64, which means each piece is sent once.
        writeSeed("http_server_pieces", QStringLiteral("offer_then_upload"),
                  tavvel::fuzz::encodePieces(offerThenUpload, 7));
        writeSeed("http_server_pieces", QStringLiteral("all_requests_kept_alive"),
                  tavvel::fuzz::encodePieces(keepAlive, 8));
    }
    if (!recorded.isEmpty()) {
        // The 1 is odd and so selects a join, which then gets an identity where it expects a room.
        writeSeed("room_answers", QStringLiteral("identity_answer_alone"),
                  QByteArray(1, '\1') + statusAndBody(recorded[0].answer));
    }
    std::fprintf(stderr, "captured %d HTTP conversations\n", int(recorded.size()));

    // The room server: a create, then a join by another copy whose look-up of an incomplete
    // offer is answered by the local server above.
    RoomServer rooms;
    rooms.listen(QHostAddress::LocalHost, 0);
    RecordingProxy roomProxy(rooms.port());
    const QUrl base(QStringLiteral("http://127.0.0.1:%1/").arg(roomProxy.port()));
    // The temporary client lives until the end of this whole statement, and runToEnd finishes the
    // task within it, so the task never outlives its client. The result is kept because the join
    // needs the room; without it there is nothing more to capture.
    auto createdOutcome = fuzz::runToEnd(RemoteRoomClient(base).createRoom(sender, endpoint), 20000);
    if (createdOutcome.error || !createdOutcome.value) {
        std::fprintf(stderr, "creating a room failed\n");
        std::exit(1);
    }
    // Joins with the address of the first proxy as its endpoint. Look-ups that arrive there no
    // longer affect `recorded`, which was taken out before.
    run(RemoteRoomClient(base).joinRoom(*createdOutcome.value, receiver,
                                        QStringLiteral("127.0.0.1:%1").arg(proxy.port())));
    // A room whose only other offer lacks its key, so the join asks that peer who it is.
    DeviceIdentity keyless = receiver;
    // A different id makes this a third device, while its endpoint still leads to the local
    // server.
    keyless.id = QStringLiteral("99999999999999999999999999999999");
    auto secondRoom = fuzz::runToEnd(
        RemoteRoomClient(base).createRoom(keyless, QStringLiteral("127.0.0.1:%1").arg(proxy.port())), 20000);
    // Expected order: the first create, the join, the second create. The size checks below guard
    // each index.
    const QList<RecordingProxy::Conversation> roomTraffic = roomProxy.take();
    if (roomTraffic.size() >= 2) {
        writeSeed("room_answers", QStringLiteral("create"), QByteArray(1, '\0') + statusAndBody(roomTraffic[0].answer));
        writeSeed("room_answers", QStringLiteral("join"), QByteArray(1, '\1') + statusAndBody(roomTraffic[1].answer));
        // The join answer with the keyless offer, followed by the peer's identity answer.
        QByteArray joinAnswer = statusAndBody(roomTraffic[1].answer);
        // Cuts out every key field with the value from identityNamed, comma included. The match is
        // on exact text, so other spacing or another key would leave the answer as it was. The
        // head is already gone, so no Content-Length has to follow the change.
        joinAnswer.replace(QByteArray("\"publicKey\":\"") + QByteArray(64, 'c') + "\",", QByteArray());
        // 0x1E separates the answers, so the fuzzer gives the first to the join and the second to
        // the look-up after it. If nothing was recorded, value(0) is an empty conversation and the
        // second answer becomes just two zero bytes.
        writeSeed("room_answers", QStringLiteral("join_then_identity"),
                  QByteArray(1, '\1') + joinAnswer + '\x1e' + statusAndBody(recorded.value(0).answer));
    }
    if (roomTraffic.size() >= 3) {
        writeSeed("room_answers", QStringLiteral("create_second"),
                  QByteArray(1, '\0') + statusAndBody(roomTraffic[2].answer));
    }
    // A failed request as the room server answers it.
    RecordingProxy::Conversation refused;
    {
        RemoteConnectionRoom missing;
        missing.serverUrl = base.toString();
        missing.id = QStringLiteral("no such room");
        // Meant to fail; run prints the error and carries on, and the proxy has the refusal either
        // way.
        run(RemoteRoomClient(base).joinRoom(missing, receiver, endpoint));
        // The earlier take() emptied the proxy, so index 0 is this refused join.
        const auto more = roomProxy.take();
        if (!more.isEmpty()) {
            writeSeed("room_answers", QStringLiteral("join_unknown_room"),
                      QByteArray(1, '\1') + statusAndBody(more[0].answer));
        }
    }
    // The second room was created for its traffic alone.
    Q_UNUSED(secondRoom);
    std::fprintf(stderr, "captured %d room conversations\n", int(roomTraffic.size()));
}

// Needs no sockets: the encoders return the datagrams directly, and these are stored without a
// leading byte because both fuzzers read the input as the datagram itself.
void captureDiscovery() {
    const DeviceIdentity identity =
        identityNamed(QStringLiteral("Mac office"), QStringLiteral("00112233445566778899aabbccddeeff"));
    writeSeed("mdns_codec", QStringLiteral("ptr_query"), MdnsCodec::buildPtrQuery());
    MdnsServiceAnnouncement announcement;
    announcement.identity = identity;
    announcement.port = 45123;
    announcement.address = QHostAddress(QStringLiteral("192.168.1.8"));
    writeSeed("mdns_codec", QStringLiteral("service_answer"), MdnsCodec::buildServiceResponse(announcement));
    writeSeed("broadcast_announcement", QStringLiteral("announcement"),
              MdnsDiscoveryServiceProbe::encode(identity, 45123));
}

// Codes are stored as UTF-8, since fuzz_connection_payload turns its input back into text with
// fromUtf8.
void captureCodes() {
    const DeviceIdentity identity =
        identityNamed(QStringLiteral("Mac office"), QStringLiteral("00112233445566778899aabbccddeeff"));
    writeSeed("connection_payload", QStringLiteral("endpoint_code"),
              ConnectionPayload::encodeEndpoint(QStringLiteral("192.168.1.8:45123")).toUtf8());
    writeSeed("connection_payload", QStringLiteral("local_offer_code"),
              ConnectionPayload::encodeLocalOffer(QStringLiteral("192.168.1.8:45123"), identity).toUtf8());
    ConnectionOffer withRoom;
    withRoom.endpoint = QStringLiteral("192.168.1.8:45123");
    RemoteConnectionRoom room;
    room.serverUrl = QStringLiteral("https://rooms.example.org/relay/");
    // The space and the slash have to survive being written into a code and read again.
    room.id = QStringLiteral("r 1/2");
    room.key = QStringLiteral("k3y");
    // Ten minutes after 1'700'000'000 seconds.
    room.expiresAt = DateTime::fromMicrosecondsSinceEpoch(1'700'000'600'000'000);
    withRoom.room = room;
    withRoom.deviceId = identity.id;
    withRoom.deviceName = QString();
    withRoom.platform = identity.platform;
    withRoom.publicKey = identity.publicKey;
    withRoom.avatarEmoji = identity.avatarEmoji;
    writeSeed("connection_payload", QStringLiteral("room_offer_code"),
              ConnectionPayload::encodeOffer(withRoom).toUtf8());
    // What users type by hand.
    writeSeed("connection_payload", QStringLiteral("typed_endpoint"), "192.168.1.8:45123");
    writeSeed("connection_payload", QStringLiteral("typed_url"), "http://192.168.1.8:45123/identity?x=1");
}

// Has the real stores write into one directory, then reads their files back as seeds. All saves
// must come before the reading loop.
void captureStorage(const QString &scratch) {
    const QString directory = scratch + QStringLiteral("/data");
    const DeviceIdentity identity =
        identityNamed(QStringLiteral("Mac office"), QStringLiteral("00112233445566778899aabbccddeeff"));
    FileTransferHistoryStore history(directory);

    IncomingMessage text;
    text.id = QStringLiteral("0011223344556677");
    text.deviceId = identity.id;
    text.deviceName = identity.name;
    text.content = QStringLiteral("Hello 你好");
    text.receivedAt = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'123'000);
    // Starts as a copy, so device id and name carry over; only what differs is set below.
    IncomingMessage image = text;
    image.id = QStringLiteral("8899aabbccddeeff");
    image.kind = MessageKind::image;
    image.content = QStringLiteral("/home/u/Downloads/Tavvel/photo.jpg");
    // Gives ...123'007 microseconds against ...123'000 for the text, so the file holds one time in
    // whole milliseconds and one that is not.
    image.receivedAt = image.receivedAt.addMicroseconds(7);
    image.isOutbound = true;
    const GroupConversation group = sampleGroup(identity);
    image.groupId = group.id;
    image.groupName = group.name;
    image.groupMembers = group.members;
    image.imageNote = QStringLiteral("Look");
    run(history.saveMessages({image, text}));

    FileTransferTask task;
    task.id = QStringLiteral("a1b2c3d4e5f60718293a4b5c");
    task.direction = FileTransferDirection::receive;
    task.deviceId = identity.id;
    task.deviceName = identity.name;
    task.fileName = QStringLiteral("report.pdf");
    task.totalBytes = 1048576;
    task.transferredBytes = 1048576;
    task.status = FileTransferStatus::completed;
    task.createdAt = text.receivedAt;
    task.localPath = QStringLiteral("/home/u/Downloads/Tavvel/report.pdf");
    // The second transfer keeps the file name and total size but stops at 10 of 1,048,576 bytes,
    // with an error text and no local path, so the fields a completed transfer leaves out are
    // covered too.
    FileTransferTask failed = task;
    failed.id = QStringLiteral("0f1e2d3c4b5a69788796a5b4");
    failed.direction = FileTransferDirection::send;
    failed.status = FileTransferStatus::failed;
    failed.transferredBytes = 10;
    failed.localPath.reset();
    failed.errorMessage = QStringLiteral("SocketException: Connection refused");
    failed.groupId = group.id;
    failed.groupName = group.name;
    run(history.saveTransfers({task, failed}));
    run(history.saveGroups({group}));

    FileAppSettingsStore settings(directory);
    run(settings.save(AppSettings{QStringLiteral("https://rooms.example.org/relay/")}));
    FileDeviceIdentityStore identities(directory);
    run(identities.save(identity));
    fuzz::pumpUntilIdle();
    // The fuzzer's first byte names the file: messages, transfers, groups, settings, identity.
    const char *const names[] = {"messages.json", "transfers.json", "groups.json", "settings.json",
                                 "identity_default.json"};
    // `which` is both the index into `names` and the seed's first byte, so the order of the names
    // is part of the input format: 2 stands for groups.json.
    for (char which = 0; which < 5; ++which) {
        QFile file(directory + u'/' + QString::fromLatin1(names[int(which)]));
        // run only prints a failed save, so a file that was never written comes to light here and
        // ends the program.
        if (!file.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "the store did not write %s\n", names[int(which)]);
            std::exit(1);
        }
        writeSeed("storage_files", QString::fromLatin1(names[int(which)]), QByteArray(1, which) + file.readAll());
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
        return 2;
    }
    // Comes before any capture, because Qt's sockets and event handling need an application
    // object.
    fuzz::application();
    corpusRoot = QString::fromLocal8Bit(argv[1]);
    // Holds the files to send, the received ones and the stores' data; it is deleted when main
    // returns, leaving only the seeds.
    QTemporaryDir scratch;
    captureHttp(scratch.path());
    captureDiscovery();
    captureCodes();
    captureStorage(scratch.path());
    std::fprintf(stderr, "seeds written to %s\n", argv[1]);
    return 0;
}
