/*
 * Carries offer exchange calls over two channels: starting to advertise or scan awaits a method
 * call, so a channel error surfaces in the awaiting caller, while received offers come back
 * separately as signals of one stream object. Nothing listens for offers until that stream is
 * first requested.
 */
#include "infrastructure/discovery/nearby_connection_exchange.h"

#include <QVariantMap>

namespace tavvel {

PlatformBleConnectionExchange::PlatformBleConnectionExchange(QObject *parent)
    : PlatformBleConnectionExchange(hostPlatformMethodChannel(QString::fromLatin1(methodChannelName)),
                                    hostPlatformEventChannel(QString::fromLatin1(eventChannelName)), parent) {}

PlatformBleConnectionExchange::PlatformBleConnectionExchange(std::unique_ptr<PlatformMethodChannel> methods,
                                                             std::unique_ptr<PlatformEventChannel> events,
                                                             QObject *parent)
    : QObject(parent),
      m_methods(std::move(methods)),
      m_events(std::move(events)) {}

PlatformBleConnectionExchange::~PlatformBleConnectionExchange() = default;

// Method names are built outside the coroutines: see "Coroutines and g++ 12" in README.md.
namespace {
const QString kStartAdvertising = QStringLiteral("startAdvertising");
const QString kStartScanning = QStringLiteral("startScanning");
const QString kPayloadKey = QStringLiteral("payload");
}  // namespace

QCoro::Task<void> PlatformBleConnectionExchange::startAdvertising(QString payload) {
    QVariantMap arguments;
    arguments.insert(kPayloadKey, payload);
    co_await m_methods->invokeMethod(kStartAdvertising, arguments);
}

QCoro::Task<void> PlatformBleConnectionExchange::startScanning() { co_await m_methods->invokeMethod(kStartScanning); }

BlePayloadStream *PlatformBleConnectionExchange::payloads() {
    // Later calls get the same stream, so the channel is connected and listen() is called only
    // once per exchange.
    if (m_payloads) {
        return m_payloads;
    }
    m_payloads = new BlePayloadStream(this);
    connect(m_events.get(), &PlatformEventChannel::received, m_payloads, [stream = m_payloads](const QVariant &value) {
        // The exact type is checked because toString() would also convert other values: a number
        // 42 would otherwise pass as the offer "42".
        if (value.typeId() == QMetaType::QString) {
            Q_EMIT stream->payload(value.toString());
        }
    });
    connect(m_events.get(), &PlatformEventChannel::failed, m_payloads, &BlePayloadStream::failed);
    // Comes after both connects, so that whatever the channel emits once delivery starts already
    // has a receiver.
    m_events->listen();
    return m_payloads;
}

}  // namespace tavvel
