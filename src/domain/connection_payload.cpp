/*
 * Turns connection offers into shareable code strings, JSON objects and device records, and reads
 * codes and JSON back. Encoding passes each field through QueryWriter, which percent-encodes it
 * and joins the pairs into one query. Decoding trims the text, picks a branch by URL scheme, and
 * for a code splits the raw query into a hash from which each field is looked up and cleaned. A
 * code must yield an endpoint or a complete room, while the identity fields may be missing until
 * toRemoteDevice asks for them. No state is kept between calls.
 */
#include "domain/connection_payload.h"

#include "domain/endpoint.h"
#include "domain/errors.h"

#include <QStringList>
#include <QUrl>

#include <utility>

namespace tavvel {

namespace {

// Both must stay lower case: decodeOffer compares them with the scheme and host from QUrl, which
// lower-cases them.
const QString kScheme = QStringLiteral("tavvel");
const QString kHost = QStringLiteral("connect");

bool isUnreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Returns 0 to 15, so 'F' gives 5 + 10 = 15, or -1 for a non-hex character; formDecode tests for
// the -1 before doing arithmetic.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The query exactly as written: whatever a URL parser would normalise stays untouched.
QString rawQuery(const QString &text) {
    const qsizetype question = text.indexOf(QLatin1Char('?'));
    if (question < 0) {
        return QString();
    }
    // A "?" after the "#" belongs to the fragment, so such text has no query.
    const qsizetype hash = text.indexOf(QLatin1Char('#'));
    if (hash >= 0 && hash < question) {
        return QString();
    }
    return hash < 0 ? text.mid(question + 1) : text.mid(question + 1, hash - question - 1);
}

// Later occurrences of a key win.
QHash<QString, QString> readQuery(const QString &query) {
    QHash<QString, QString> pairs;
    for (const QString &piece : query.split(QLatin1Char('&'))) {
        // Only the first "=" separates, so "k=a=b" gives the value "a=b". A piece starting with
        // "=" has no key and is dropped; one without "=" is a key with an empty value.
        const qsizetype equals = piece.indexOf(QLatin1Char('='));
        if (equals == 0) {
            continue;
        }
        const QString key = equals < 0 ? piece : piece.left(equals);
        const QString value = equals < 0 ? QString() : piece.mid(equals + 1);
        // Decoding comes after splitting, so an escaped "&" or "=" (%26, %3D) stays inside its
        // value instead of cutting the pair.
        pairs.insert(ConnectionPayload::formDecode(key), ConnectionPayload::formDecode(value));
    }
    return pairs;
}

// Keeps a missing key (nullopt) apart from a key with an empty value; _clean later treats both as
// absent.
std::optional<QString> lookup(const QHash<QString, QString> &pairs, const QString &key) {
    const auto it = pairs.constFind(key);
    if (it == pairs.constEnd()) {
        return std::nullopt;
    }
    return *it;
}

// A colon in the host means an IPv6 address, which needs brackets so that its colons are not
// confused with the one before the port: "::1" becomes "[::1]".
QString urlHost(const QString &host) {
    return host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
}

// Collects encoded pairs in the order they are added and joins them into a complete code. An
// absent value writes nothing, while an empty one writes the bare key without "=", which readQuery
// accepts.
class QueryWriter {
public:
    void add(const QString &key, const std::optional<QString> &value) {
        if (!value) {
            return;
        }
        QString pair = ConnectionPayload::formEncode(key);
        if (!value->isEmpty()) {
            pair += QLatin1Char('=') + ConnectionPayload::formEncode(*value);
        }
        m_pairs.append(pair);
    }
    QString code() const {
        return kScheme + QStringLiteral("://") + kHost + QLatin1Char('?') + m_pairs.join(QLatin1Char('&'));
    }

private:
    QStringList m_pairs;
};

}  // namespace

// ---- RemoteConnectionRoom ----

Json RemoteConnectionRoom::toJson() const {
    Json json = Json::object();
    json["serverUrl"] = jsonString(serverUrl);
    json["id"] = jsonString(id);
    if (key) {
        json["key"] = jsonString(*key);
    }
    if (expiresAt) {
        // Written in UTC with a trailing "Z", so the instant does not depend on the time zone of
        // whoever reads it.
        json["expiresAt"] = jsonString(expiresAt->toUtcText());
    }
    return json;
}

RemoteConnectionRoom RemoteConnectionRoom::fromJson(const Json &json) {
    requireObject(json, "a room");
    RemoteConnectionRoom room;
    room.serverUrl = requiredString(json, "serverUrl");
    room.id = requiredString(json, "id");
    room.key = optionalString(json, "key");
    if (const auto expiry = optionalString(json, "expiresAt")) {
        room.expiresAt = DateTime::tryParse(*expiry);
    }
    return room;
}

// ---- ConnectionOffer ----

ConnectionOffer ConnectionOffer::forIdentity(const DeviceIdentity &identity, std::optional<QString> endpoint,
                                             std::optional<RemoteConnectionRoom> room, bool tls) {
    // Designated initialisers must follow the order in which ConnectionOffer declares its members;
    // reordering them there means reordering them here.
    return ConnectionOffer{
        .endpoint = std::move(endpoint),
        .room = std::move(room),
        .deviceId = identity.id,
        .deviceName = identity.name,
        .platform = identity.platform,
        .publicKey = identity.publicKey,
        .avatarEmoji = identity.avatarEmoji,
        .tls = tls,
    };
}

Json ConnectionOffer::toJson() const {
    Json json = Json::object();
    const auto put = [&json](const char *key, const std::optional<QString> &value) {
        if (value) {
            json[key] = jsonString(*value);
        }
    };
    put("endpoint", endpoint);
    if (room) {
        json["room"] = room->toJson();
    }
    put("deviceId", deviceId);
    put("deviceName", deviceName);
    put("platform", platform);
    put("publicKey", publicKey);
    put("avatarEmoji", avatarEmoji);
    if (tls) {
        json["tls"] = true;
    }
    return json;
}

ConnectionOffer ConnectionOffer::fromJson(const Json &json) {
    requireObject(json, "an offer");
    ConnectionOffer offer;
    offer.endpoint = optionalString(json, "endpoint");
    // A "room" that is missing or not an object leaves the offer without one, but an object that
    // lacks a required field makes the whole read throw.
    if (const auto it = json.find("room"); it != json.end() && it->is_object()) {
        offer.room = RemoteConnectionRoom::fromJson(*it);
    }
    offer.deviceId = optionalString(json, "deviceId");
    offer.deviceName = optionalString(json, "deviceName");
    offer.platform = optionalString(json, "platform");
    offer.publicKey = optionalString(json, "publicKey");
    offer.avatarEmoji = optionalString(json, "avatarEmoji");
    const auto tls = json.find("tls");
    offer.tls = tls != json.end() && tls->is_boolean() && tls->get<bool>();
    return offer;
}

// The endpoint is stored as plain text until this point; here it is parsed into host, port and
// scheme, and a failure gives no device. The avatar is the one identity field that may be missing,
// as it has a default. The last-seen time comes from currentTime, so a replaced clock shows up in
// it.
std::optional<RemoteDevice> ConnectionOffer::toRemoteDevice() const {
    if (!endpoint || !deviceId || !deviceName || !platform || !publicKey) {
        return std::nullopt;
    }
    const auto parsed = tryParseEndpoint(*endpoint);
    if (!parsed) {
        return std::nullopt;
    }
    return RemoteDevice{
        .id = *deviceId,
        .name = *deviceName,
        .platform = *platform,
        .host = parsed->host,
        .port = parsed->port,
        .publicKey = *publicKey,
        .lastSeenAt = DateTime::now(),
        .avatarEmoji = avatarEmoji.value_or(kDefaultAvatarEmoji),
        .scheme = tls ? QStringLiteral("https") : parsed->scheme,
        .discovered = false,
    };
}

// ---- ConnectionPayload ----

QString ConnectionPayload::formEncode(const QString &text) {
    static const char hexDigits[] = "0123456789ABCDEF";
    const QByteArray bytes = text.toUtf8();
    QString encoded;
    // The worst case is three characters for each byte, so the string need not grow in the loop.
    encoded.reserve(bytes.size() * 3);
    for (const char byte : bytes) {
        if (isUnreserved(byte)) {
            encoded += QLatin1Char(byte);
        } else if (byte == ' ') {
            encoded += QLatin1Char('+');
        } else {
            // char may be signed, and a negative byte would index outside hexDigits. "é" is the
            // bytes C3 A9 in UTF-8 and becomes "%C3%A9".
            const auto value = static_cast<unsigned char>(byte);
            encoded += QLatin1Char('%');
            encoded += QLatin1Char(hexDigits[value >> 4]);
            encoded += QLatin1Char(hexDigits[value & 0x0F]);
        }
    }
    return encoded;
}

QString ConnectionPayload::formDecode(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    // Collects bytes rather than characters, because one character can span several escapes; UTF-8
    // is decoded once at the end.
    QByteArray decoded;
    decoded.reserve(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const char byte = bytes[i];
        if (byte == '+') {
            // The bounds test needs two bytes after the "%", so a trailing "%4" is copied as it
            // stands. "%C3" gives 12 * 16 + 3 = 195, and the loop's own step then moves past the
            // last digit.
            decoded += ' ';
        } else if (byte == '%' && i + 2 < bytes.size() && hexValue(bytes[i + 1]) >= 0 && hexValue(bytes[i + 2]) >= 0) {
            decoded += char(hexValue(bytes[i + 1]) * 16 + hexValue(bytes[i + 2]));
            i += 2;
        } else {
            decoded += byte;
        }
    }
    return QString::fromUtf8(decoded);
}

// Trims the value and turns a blank one into nullopt, so the decoding code has just one form of
// "not given".
std::optional<QString> ConnectionPayload::_clean(const std::optional<QString> &value) {
    if (!value) {
        return std::nullopt;
    }
    QString trimmed = value->trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    return trimmed;
}

// A rough test of shape, not a parse: "a:b" passes here and is left for toRemoteDevice to judge.
// Refusing "://" keeps out full URLs that the earlier branches of decodeOffer did not take.
bool ConnectionPayload::_looksLikeEndpoint(const QString &text) {
    return text.contains(QLatin1Char(':')) && !text.contains(QLatin1Char(' ')) && !text.contains(QLatin1String("://"));
}

std::optional<RemoteConnectionRoom> ConnectionPayload::_decodeRoom(const QHash<QString, QString> &query) {
    const auto server = _clean(lookup(query, QStringLiteral("roomServer")));
    const auto id = _clean(lookup(query, QStringLiteral("roomId")));
    // A room is usable only with both server and id; without either, the key and expiry are
    // ignored too.
    if (!server || !id) {
        return std::nullopt;
    }
    std::optional<DateTime> expiresAt;
    if (const auto expiry = _clean(lookup(query, QStringLiteral("expiresAt")))) {
        expiresAt = DateTime::tryParse(*expiry);
    }
    return RemoteConnectionRoom{*server, *id, _clean(lookup(query, QStringLiteral("roomKey"))), expiresAt};
}

QString ConnectionPayload::encodeEndpoint(const QString &endpoint) {
    QueryWriter writer;
    writer.add(QStringLiteral("endpoint"), endpoint);
    return writer.code();
}

QString ConnectionPayload::encodeLocalOffer(const QString &endpoint, const DeviceIdentity &identity, bool tls) {
    return encodeOffer(ConnectionOffer::forIdentity(identity, endpoint, std::nullopt, tls));
}

// The key names must match those that decodeOffer and _decodeRoom look up. An offer with neither
// endpoint nor room still gives a code, but decodeOffer returns nothing for it.
QString ConnectionPayload::encodeOffer(const ConnectionOffer &offer) {
    QueryWriter writer;
    writer.add(QStringLiteral("v"), QStringLiteral("2"));
    writer.add(QStringLiteral("endpoint"), offer.endpoint);
    if (offer.room) {
        writer.add(QStringLiteral("roomServer"), offer.room->serverUrl);
        writer.add(QStringLiteral("roomId"), offer.room->id);
        writer.add(QStringLiteral("roomKey"), offer.room->key);
        if (offer.room->expiresAt) {
            writer.add(QStringLiteral("expiresAt"), offer.room->expiresAt->toUtcText());
        }
    }
    writer.add(QStringLiteral("deviceId"), offer.deviceId);
    writer.add(QStringLiteral("deviceName"), offer.deviceName);
    writer.add(QStringLiteral("platform"), offer.platform);
    writer.add(QStringLiteral("publicKey"), offer.publicKey);
    writer.add(QStringLiteral("avatarEmoji"), offer.avatarEmoji);
    if (offer.tls) {
        writer.add(QStringLiteral("tls"), QStringLiteral("1"));
    }
    return writer.code();
}

// Tries the forms in order: connection code, http(s) URL with a port, then bare endpoint. Text
// with the code scheme never reaches the later forms, even when its content is unusable.
std::optional<ConnectionOffer> ConnectionPayload::decodeOffer(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QUrl url(trimmed, QUrl::TolerantMode);
    // A bare "nas:8080" can parse as a URL whose scheme is "nas"; it matches neither branch below
    // and falls through to the endpoint test.
    if (url.isValid() && !url.scheme().isEmpty()) {
        const QString scheme = url.scheme();
        if (scheme == kScheme) {
            // Only connection codes use this scheme; other hosts carry nothing usable.
            if (!url.host().isEmpty() && url.host() != kHost) {
                return std::nullopt;
            }
            // Reads the query from the trimmed text and not from url, since tolerant parsing may
            // already have changed escapes.
            const QHash<QString, QString> query = readQuery(rawQuery(trimmed));
            ConnectionOffer offer;
            offer.endpoint = _clean(lookup(query, QStringLiteral("endpoint")));
            offer.room = _decodeRoom(query);
            if (!offer.endpoint && !offer.room) {
                return std::nullopt;
            }
            offer.deviceId = _clean(lookup(query, QStringLiteral("deviceId")));
            offer.deviceName = _clean(lookup(query, QStringLiteral("deviceName")));
            offer.platform = _clean(lookup(query, QStringLiteral("platform")));
            offer.publicKey = _clean(lookup(query, QStringLiteral("publicKey")));
            offer.avatarEmoji = _clean(lookup(query, QStringLiteral("avatarEmoji")));
            offer.tls = _clean(lookup(query, QStringLiteral("tls"))) == QStringLiteral("1");
            return offer;
        }
        if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty() &&
            hasExplicitPort(url, trimmed)) {
            const int port = url.port(scheme == QLatin1String("http") ? 80 : 443);
            ConnectionOffer offer;
            offer.endpoint =
                scheme + QStringLiteral("://") + urlHost(url.host()) + QLatin1Char(':') + QString::number(port);
            return offer;
        }
    }
    if (_looksLikeEndpoint(trimmed)) {
        ConnectionOffer offer;
        offer.endpoint = trimmed;
        return offer;
    }
    return std::nullopt;
}

}  // namespace tavvel
