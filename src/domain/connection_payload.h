#pragma once
// Connection codes ("tavvel://connect?...") and the offers they carry.

#include "domain/date_time.h"
#include "domain/device_identity.h"
#include "domain/json.h"
#include "domain/remote_device.h"

#include <QHash>
#include <QMetaType>
#include <QString>

#include <optional>

namespace tavvel {

// A room on a rendezvous server through which two copies can meet.
struct RemoteConnectionRoom {
    QString serverUrl;
    QString id;
    std::optional<QString> key;
    std::optional<DateTime> expiresAt;

    Json toJson() const;
    // "serverUrl" and "id" must be strings; an unreadable "expiresAt" means no expiry.
    static RemoteConnectionRoom fromJson(const Json &json);  // throws FormatError

    bool operator==(const RemoteConnectionRoom &) const = default;
};

// Where and who a copy is, as handed over in a connection code or by a room server.
struct ConnectionOffer {
    std::optional<QString> endpoint;
    std::optional<RemoteConnectionRoom> room;
    std::optional<QString> deviceId;
    std::optional<QString> deviceName;
    std::optional<QString> platform;
    std::optional<QString> publicKey;
    std::optional<QString> avatarEmoji;
    // The offering copy's server speaks TLS: it is then reached over https only. Written as
    // "tls": true (JSON) and "tls=1" (code) only when set, so a plain offer reads as before.
    bool tls = false;

    // The offer a copy makes of itself: the identity's id, name, platform, key and avatar, the
    // endpoint it is reached at (none while unknown), the room it waits in, if any, and whether
    // its server speaks TLS.
    static ConnectionOffer forIdentity(const DeviceIdentity &identity, std::optional<QString> endpoint,
                                       std::optional<RemoteConnectionRoom> room = std::nullopt, bool tls = false);

    Json toJson() const;
    // "tls" counts only when it is JSON true; any other value of it is ignored.
    static ConnectionOffer fromJson(const Json &json);  // throws FormatError
    // A device when endpoint, id, name, platform and key are all present and the endpoint
    // parses; nothing otherwise. Its scheme is "https" when the offer announces TLS.
    std::optional<RemoteDevice> toRemoteDevice() const;

    bool operator==(const ConnectionOffer &) const = default;
};

class ConnectionPayload {
public:
    ConnectionPayload() = delete;

    static QString encodeEndpoint(const QString &endpoint);
    static QString encodeLocalOffer(const QString &endpoint, const DeviceIdentity &identity, bool tls = false);
    static QString encodeOffer(const ConnectionOffer &offer);
    // Reads a connection code, "host:port" or an http(s) URL with a port; nothing for
    // anything else. A code's "tls" pair counts only with the value "1". Never throws.
    static std::optional<ConnectionOffer> decodeOffer(const QString &text);

    // The form encoding of query strings: unreserved ASCII kept, space as "+", other bytes
    // as upper-case %XX.
    static QString formEncode(const QString &text);
    // The reverse; "+" is a space, malformed escapes stay as written.
    static QString formDecode(const QString &text);

private:
    static std::optional<QString> _clean(const std::optional<QString> &value);
    static bool _looksLikeEndpoint(const QString &text);
    static std::optional<RemoteConnectionRoom> _decodeRoom(const QHash<QString, QString> &query);
};

}  // namespace tavvel

Q_DECLARE_METATYPE(tavvel::RemoteConnectionRoom)
Q_DECLARE_METATYPE(tavvel::ConnectionOffer)
