/*
 * Advertises the local offer over Bluetooth and publishes the peers whose offers come back on one
 * device channel. start() subscribes to payloads, then advertises and scans; refresh() repeats the
 * last two steps and updateIdentity() only the advertising, and neither reaches the radio before
 * start() has run. An offer that converts to a device is published at once, while one with only an
 * endpoint goes through the identity look-up first. The service may be destroyed during a wait, so
 * a coroutine that needs its members afterwards checks a QPointer.
 */
#include "infrastructure/discovery/ble_nearby_discovery_service.h"

#include "domain/connection_payload.h"
#include "infrastructure/discovery/discovery_log.h"
#include "infrastructure/discovery/nearby_connection_exchange.h"
#include "infrastructure/discovery/platform_channel.h"
#include "infrastructure/http/transfer_client.h"

namespace tavvel {

// The lambda holds a share of the client, and _handlePayload() copies the lambda, so the client
// lives at least as long as a look-up in progress.
BleNearbyDiscoveryService::BleNearbyDiscoveryService(PlatformBleConnectionExchange *exchange, DeviceIdentity identity,
                                                     std::optional<QString> localEndpoint,
                                                     std::shared_ptr<TransferClient> client, QObject *parent)
    : BleNearbyDiscoveryService(
          exchange, std::move(identity), std::move(localEndpoint),
          [client = std::move(client)](QString endpoint) { return client->fetchIdentity(std::move(endpoint)); },
          parent) {}

BleNearbyDiscoveryService::BleNearbyDiscoveryService(PlatformBleConnectionExchange *exchange, DeviceIdentity identity,
                                                     std::optional<QString> localEndpoint, IdentityLookup lookup,
                                                     QObject *parent)
    : QObject(parent),
      m_exchange(exchange),
      m_identity(std::move(identity)),
      m_localEndpoint(std::move(localEndpoint)),
      m_lookup(std::move(lookup)),
      m_devices(new RemoteDeviceChannel(this)) {}

BleNearbyDiscoveryService::~BleNearbyDiscoveryService() = default;

// Built anew for each advertisement, so it carries the identity, endpoint and TLS flag of that
// moment.
QString BleNearbyDiscoveryService::_localOfferPayload() const {
    return ConnectionPayload::encodeOffer(
        ConnectionOffer::forIdentity(m_identity, m_localEndpoint, std::nullopt, m_offersTls));
}

bool BleNearbyDiscoveryService::_isOptionalBleFailure(const PlatformChannelError &error) {
    return error.kind() == PlatformChannelError::Kind::noHandler ||
           error.kind() == PlatformChannelError::Kind::platformError;
}

QCoro::Task<void> BleNearbyDiscoveryService::_advertise() {
    // The QPointer turns null when the exchange is destroyed, so an exchange that was never given
    // and one that is gone are treated alike.
    if (!m_exchange) {
        co_return;
    }
    try {
        QCoro::Task<void> advertising = m_exchange->startAdvertising(_localOfferPayload());
        co_await std::move(advertising);
    } catch (const PlatformChannelError &error) {
        // Any other kind passes through start(), refresh() or updateIdentity() to the awaiting
        // caller, and a scan that was to follow is skipped.
        if (!_isOptionalBleFailure(error)) {
            throw;
        }
        if (error.kind() != PlatformChannelError::Kind::noHandler) {  // no handler: this platform has no Bluetooth
            qCWarning(lcDiscovery) << "Bluetooth advertising failed:" << error.what();
        }
    }
}

QCoro::Task<void> BleNearbyDiscoveryService::_scan() {
    if (!m_exchange) {
        co_return;
    }
    try {
        co_await m_exchange->startScanning();
    } catch (const PlatformChannelError &error) {
        if (!_isOptionalBleFailure(error)) {
            throw;
        }
        if (error.kind() != PlatformChannelError::Kind::noHandler) {  // no handler: this platform has no Bluetooth
            qCWarning(lcDiscovery) << "Bluetooth scanning failed:" << error.what();
        }
    }
}

QCoro::Task<void> BleNearbyDiscoveryService::start() {
    if (m_started || !m_exchange) {
        co_return;
    }
    // Set before the first wait: a second start() during it returns at once instead of connecting
    // the payload signal twice, which would handle each payload twice.
    m_started = true;
    BlePayloadStream *stream = m_exchange->payloads();
    // Each payload is its own task, so look-ups for several payloads may overlap.
    connect(stream, &BlePayloadStream::payload, this, [this](const QString &payload) { _handlePayload(payload); });
    // Stream errors mean only that the native side is missing or failed: nothing to do.
    QPointer<BleNearbyDiscoveryService> self(this);
    co_await _advertise();
    if (!self) {
        co_return;
    }
    co_await _scan();
}

QCoro::Task<void> BleNearbyDiscoveryService::refresh() {
    if (!m_started) {
        co_return;
    }
    QPointer<BleNearbyDiscoveryService> self(this);
    co_await _advertise();
    if (!self) {
        co_return;
    }
    co_await _scan();
}

QCoro::Task<void> BleNearbyDiscoveryService::updateIdentity(DeviceIdentity identity,
                                                            std::optional<QString> localEndpoint) {
    // Stored even when not started, so a later start() advertises the new values.
    m_identity = std::move(identity);
    m_localEndpoint = std::move(localEndpoint);
    if (m_started) {
        co_await _advertise();
    }
}

QCoro::Task<void> BleNearbyDiscoveryService::_handlePayload(QString payload) {
    const std::optional<ConnectionOffer> offer = ConnectionPayload::decodeOffer(payload);
    // Drops undecodable payloads and this copy's own offer heard back.
    if (!offer || offer->deviceId == m_identity.id) {
        co_return;
    }
    if (std::optional<RemoteDevice> device = offer->toRemoteDevice()) {
        m_devices->publish(*device);
        co_return;
    }
    // Trimming serves only the test for a blank endpoint; the look-up gets the text as it was
    // sent.
    if (!offer->endpoint || offer->endpoint->trimmed().isEmpty()) {
        co_return;
    }
    QPointer<BleNearbyDiscoveryService> self(this);
    const IdentityLookup lookup = m_lookup;  // the service may be gone when the look-up ends
    // The signal handler discards this task and nobody awaits it, so a failed look-up has to be
    // caught and logged here.
    try {
        const RemoteDevice device = co_await lookup(*offer->endpoint);
        // An endpoint that turns out to be this copy's own server is not a peer either.
        if (self && device.id != self->m_identity.id) {
            self->m_devices->publish(device);
        }
    } catch (const std::exception &error) {
        // unreachable or not a peer: dropped like any undecodable payload
        qCWarning(lcDiscovery) << "A nearby offer from" << *offer->endpoint << "was dropped:" << error.what();
    }
}

}  // namespace tavvel
