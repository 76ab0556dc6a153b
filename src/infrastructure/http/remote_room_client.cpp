/*
 * Places this device's offer in a room on a rendezvous server, or joins such a room and picks a
 * peer from the answer. Both calls build a JSON body from the identity and an offer, send it
 * through _postJson and read the answer's fields one by one. createRoom posts to the configured
 * base URI, while joinRoom takes its address from the room it is given. Both can read members
 * after the server has answered, so the client must outlive the calls it started.
 */
#include "infrastructure/http/remote_room_client.h"

#include "domain/errors.h"
#include "infrastructure/http/http_client.h"

namespace tavvel {

namespace {

// An empty endpoint counts as none.
ConnectionOffer offerFor(const DeviceIdentity &identity, const std::optional<QString> &localEndpoint,
                         std::optional<RemoteConnectionRoom> room, bool tls) {
    const bool known = localEndpoint && !localEndpoint->isEmpty();
    return ConnectionOffer::forIdentity(identity, known ? localEndpoint : std::nullopt, std::move(room), tls);
}

// The path arrives percent-encoded already. TolerantMode keeps its escapes, where DecodedMode
// would take the percent sign literally and turn "%2F" into "%252F".
QUrl withEncodedPath(QUrl uri, const QString &encodedPath) {
    uri.setPath(encodedPath, QUrl::TolerantMode);
    return uri;
}

}  // namespace

RemoteRoomClient::RemoteRoomClient(QUrl baseUri, TransferClient transferClient)
    : m_baseUri(std::move(baseUri)),
      m_transferClient(transferClient) {}

QString RemoteRoomClient::_joinPath(const QString &basePath, const QString &suffix) {
    QString path = basePath;
    // One trailing slash is dropped, so "/api" and "/api/" both give "/api/rooms", and an empty
    // path gives "/rooms".
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path + QLatin1Char('/') + suffix;
}

QUrl RemoteRoomClient::_roomCollectionUri() const {
    return withEncodedPath(m_baseUri, _joinPath(m_baseUri.path(QUrl::FullyEncoded), QStringLiteral("rooms")));
}

QUrl RemoteRoomClient::_roomJoinUri(const RemoteConnectionRoom &room) {
    const QUrl server(room.serverUrl);
    // An empty or malformed server address ends the join here, before the room key or the identity
    // is sent.
    if (!server.isValid()) {
        throw FormatError(server.errorString());
    }
    // toPercentEncoding also escapes slashes, so an id such as "a/b" becomes "a%2Fb" and stays one
    // path segment.
    const QString suffix =
        QStringLiteral("rooms/") + QString::fromLatin1(QUrl::toPercentEncoding(room.id)) + QStringLiteral("/join");
    return withEncodedPath(server, _joinPath(server.path(QUrl::FullyEncoded), suffix));
}

QCoro::Task<Json> RemoteRoomClient::_postJson(QUrl uri, Json body, std::chrono::milliseconds idle) {
    HttpClientRequest request;
    request.method = "POST";
    request.url = uri;
    request.headers = {{"Content-Type", "application/json"}};
    request.body = toCompactJson(body);
    // Room servers may sit far away; the library's own connection limit applies. A server that
    // answers at once like a peer does, so the same silence ends the call.
    request.idleTimeout = idle;
    const HttpClientResponse response = co_await performHttpRequest(std::move(request));
    // The body is decoded before the status is looked at because the error for a failed request
    // quotes it.
    const QString text = decodeUtf8Strict(response.body);
    if (response.status < 200 || response.status > 299) {
        throw HttpError(QStringLiteral("Remote room request failed with HTTP ") + QString::number(response.status) +
                            QStringLiteral(": ") + text,
                        response.status, uri.toString());
    }
    Json answer = parseJson(text.toUtf8());
    // Both callers look members up by name, so an array or a bare value is refused here once for
    // both.
    if (!answer.is_object()) {
        throw FormatError(QStringLiteral("Remote room response must be an object."));
    }
    co_return answer;
}

QCoro::Task<RemoteConnectionRoom> RemoteRoomClient::createRoom(DeviceIdentity identity,
                                                               std::optional<QString> localEndpoint) const {
    Json body = Json::object();
    body["identity"] = identity.toJson();
    // No room goes into this offer: its id is known only from the answer.
    body["offer"] = offerFor(identity, localEndpoint, std::nullopt, m_offersTls).toJson();
    QCoro::Task<Json> posting = _postJson(_roomCollectionUri(), std::move(body), m_transferClient.limits().reply);
    const Json answer = co_await std::move(posting);

    const auto roomId = answer.find("roomId");
    // roomId is the one field the answer must have. A blank one is refused, but the trimming
    // serves this test only; the id is stored as received.
    if (roomId == answer.end() || !roomId->is_string() || toQString(roomId->get<std::string>()).trimmed().isEmpty()) {
        throw FormatError(QStringLiteral("Remote room response did not include roomId."));
    }
    RemoteConnectionRoom room;
    room.id = toQString(roomId->get<std::string>());
    room.key = optionalString(answer, "roomKey");
    // A missing or unreadable expiry does not fail the call; the room's expiresAt then keeps its
    // initial value.
    if (const auto expiresAt = optionalString(answer, "expiresAt")) {
        if (const auto parsed = DateTime::tryParse(*expiresAt)) {
            room.expiresAt = *parsed;
        }
    }
    // joinRoom builds its address from serverUrl, so a server that does not name itself is
    // recorded under the address that was asked.
    room.serverUrl = optionalString(answer, "serverUrl").value_or(m_baseUri.toString());
    co_return room;
}

QCoro::Task<RemoteDevice> RemoteRoomClient::joinRoom(RemoteConnectionRoom room, DeviceIdentity identity,
                                                     std::optional<QString> localEndpoint) const {
    Json body = Json::object();
    body["roomKey"] = jsonStringOrNull(room.key);
    body["identity"] = identity.toJson();
    // The room is copied into the offer, not moved, because the next statement still reads its id
    // and serverUrl.
    body["offer"] = offerFor(identity, localEndpoint, room, m_offersTls).toJson();
    QCoro::Task<Json> posting = _postJson(_roomJoinUri(room), std::move(body), m_transferClient.limits().reply);
    const Json answer = co_await std::move(posting);

    const auto peers = answer.find("peers");
    if (peers != answer.end() && peers->is_array()) {
        for (const Json &element : *peers) {
            if (!element.is_object()) {
                continue;
            }
            const ConnectionOffer offer = ConnectionOffer::fromJson(element);
            // The server may list the offer just posted; without this test the device could pick
            // itself as its peer.
            if (offer.deviceId == identity.id) {
                continue;
            }
            // The first usable entry wins. With this device first, then an offer with neither full
            // details nor an endpoint, then a complete one, the first two are passed over and the
            // third is returned.
            if (auto device = offer.toRemoteDevice()) {
                co_return *device;
            }
            if (offer.endpoint) {
                // An incomplete offer is resolved by asking the peer itself; its failure ends the join.
                co_return co_await m_transferClient.fetchIdentity(*offer.endpoint);
            }
        }
    }
    // A missing "peers", one that is not an array and a list without a usable entry all end here.
    throw RemoteRoomEmptyException();
}

}  // namespace tavvel
