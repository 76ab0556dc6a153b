#pragma once
// Client of a rendezvous ("room") server: one copy creates a room holding its offer, another
// joins it and connects to the first peer it finds there.

#include "domain/connection_payload.h"
#include "domain/device_identity.h"
#include "domain/json.h"
#include "domain/remote_device.h"
#include "infrastructure/http/transfer_client.h"

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

namespace tavvel {

class RemoteRoomClient {
public:
    // `baseUri`: the configured room server URL when creating, a room's serverUrl when joining.
    explicit RemoteRoomClient(QUrl baseUri, TransferClient transferClient = TransferClient());

    QUrl baseUri() const { return m_baseUri; }
    // The offers this client places in rooms announce that this copy's server speaks TLS.
    void setOffersTls(bool tls) { m_offersTls = tls; }

    // `localEndpoint` is host:port of this copy's server, or nothing while it is unknown.
    QCoro::Task<RemoteConnectionRoom> createRoom(DeviceIdentity identity, std::optional<QString> localEndpoint) const;
    // The first peer in the room other than this copy. Throws RemoteRoomEmptyException when none.
    QCoro::Task<RemoteDevice> joinRoom(RemoteConnectionRoom room, DeviceIdentity identity,
                                       std::optional<QString> localEndpoint) const;

private:
    static QString _joinPath(const QString &basePath, const QString &suffix);
    QUrl _roomCollectionUri() const;
    static QUrl _roomJoinUri(const RemoteConnectionRoom &room);
    static QCoro::Task<Json> _postJson(QUrl uri, Json body, std::chrono::milliseconds idle);

    QUrl m_baseUri;
    TransferClient m_transferClient;
    bool m_offersTls = false;
};

}  // namespace tavvel
