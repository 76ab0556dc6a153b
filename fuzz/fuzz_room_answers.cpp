// Answers of a room server, as the room client reads them when creating or joining a room,
// including the identity look-up that a join may lead to. The fuzzer's input stands in for
// the server: the link step sends the client's HTTP calls here instead of to libcurl.
//
// Input: one byte choosing create (even) or join (odd), then answers separated by 0x1E, each
// two bytes of status (big-endian, modulo 600) followed by the body.

#include "domain/errors.h"
#include "fuzz_support.h"
#include "infrastructure/http/http_client.h"
#include "infrastructure/http/remote_room_client.h"

#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace tavvel {
QCoro::Task<HttpClientResponse>
fuzzedAnswer(HttpClientRequest request) __asm__("__wrap__ZN6tavvel18performHttpRequestENS_17HttpClientRequestE");
}

namespace {

QList<QByteArray> answers;
int answersGiven = 0;

tavvel::DeviceIdentity localIdentity() {
    tavvel::DeviceIdentity identity;
    identity.id = QStringLiteral("00112233445566778899aabbccddeeff");
    identity.name = QStringLiteral("Mac office");
    identity.platform = QStringLiteral("macos");
    identity.publicKey = QString(64, QLatin1Char('a'));
    identity.createdAt = tavvel::DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
    identity.avatarEmoji = QStringLiteral("👤");
    return identity;
}

}  // namespace

namespace tavvel {
QCoro::Task<HttpClientResponse> fuzzedAnswer(HttpClientRequest request) {
    ++answersGiven;
    if (answers.isEmpty()) {
        throw SocketError(QStringLiteral("Connection refused"));
    }
    const QByteArray answer = answers.takeFirst();
    HttpClientResponse response;
    if (answer.size() < 2) {
        throw HttpError(QStringLiteral("The answer is not HTTP."), 0, request.url.toString());
    }
    response.status = ((quint8(answer[0]) << 8) | quint8(answer[1])) % 600;
    response.body = answer.mid(2);
    co_return response;
}
}  // namespace tavvel

using namespace tavvel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    fuzz::application();
    if (size < 1) {
        return 0;
    }
    const bool join = data[0] & 1;
    answers = QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1)).split('\x1e');
    answersGiven = 0;
    const DeviceIdentity identity = localIdentity();
    const RemoteRoomClient client(QUrl(QStringLiteral("http://127.0.0.1:45200/relay/")));
    if (join) {
        RemoteConnectionRoom room;
        room.serverUrl = QStringLiteral("http://127.0.0.1:45200/relay/");
        room.id = QStringLiteral("room 1/2");
        room.key = QStringLiteral("key");
        auto outcome = fuzz::runToEnd(client.joinRoom(room, identity, QStringLiteral("127.0.0.1:45123")));
        fuzz::requireOwnErrorKind(outcome.error);
        if (outcome.value && outcome.value->id == identity.id) {
            fuzz::finding("joining a room gave back this copy itself");
        }
    } else {
        auto outcome = fuzz::runToEnd(client.createRoom(identity, QStringLiteral("127.0.0.1:45123")));
        fuzz::requireOwnErrorKind(outcome.error);
        if (outcome.value && outcome.value->id.trimmed().isEmpty()) {
            fuzz::finding("a created room has a blank id");
        }
    }
    if (answersGiven == 0) {
        fuzz::finding("the room client's calls did not reach the fuzzer's answers (link step)");
    }
    answers.clear();
    return 0;
}
