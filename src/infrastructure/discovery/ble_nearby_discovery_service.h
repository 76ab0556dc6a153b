#pragma once
// Swaps connection offers with copies physically nearby over Bluetooth LE: advertises the
// local offer code and turns every offer received into a device. Without native support
// (no handler, or a platform error) it stays silently inactive.

#include "domain/device_identity.h"
#include "domain/event_channels.h"
#include "domain/remote_device.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace tavvel {

class PlatformBleConnectionExchange;
class PlatformChannelError;
class TransferClient;

class BleNearbyDiscoveryService : public QObject {
    Q_OBJECT
public:
    // Looks up the identity served at an endpoint (the transfer client's fetchIdentity).
    using IdentityLookup = std::function<QCoro::Task<RemoteDevice>(QString endpoint)>;

    BleNearbyDiscoveryService(PlatformBleConnectionExchange *exchange, DeviceIdentity identity,
                              std::optional<QString> localEndpoint, std::shared_ptr<TransferClient> client,
                              QObject *parent = nullptr);
    BleNearbyDiscoveryService(PlatformBleConnectionExchange *exchange, DeviceIdentity identity,
                              std::optional<QString> localEndpoint, IdentityLookup lookup, QObject *parent = nullptr);
    ~BleNearbyDiscoveryService() override;

    // Peers found nearby; their records have `discovered` clear.
    RemoteDeviceChannel *devices() const { return m_devices; }

    QCoro::Task<void> start();
    QCoro::Task<void> refresh();
    QCoro::Task<void> updateIdentity(DeviceIdentity identity, std::optional<QString> localEndpoint);

    DeviceIdentity identity() const { return m_identity; }
    std::optional<QString> localEndpoint() const { return m_localEndpoint; }
    bool isStarted() const { return m_started; }
    // The advertised offer announces that this copy's server speaks TLS; the next
    // advertisement (start, refresh or identity update) carries a change.
    void setOffersTls(bool tls) { m_offersTls = tls; }

private:
    QString _localOfferPayload() const;
    QCoro::Task<void> _advertise();
    QCoro::Task<void> _scan();
    QCoro::Task<void> _handlePayload(QString payload);
    // Absent native support and platform errors are expected; anything else is a fault.
    static bool _isOptionalBleFailure(const PlatformChannelError &error);

    QPointer<PlatformBleConnectionExchange> m_exchange;
    DeviceIdentity m_identity;
    std::optional<QString> m_localEndpoint;
    bool m_offersTls = false;
    IdentityLookup m_lookup;
    RemoteDeviceChannel *m_devices;
    bool m_started = false;
};

}  // namespace tavvel
