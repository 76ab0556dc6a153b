#include "infrastructure/discovery/nearby_connection_exchange.h"

#include <QVariantMap>

namespace tavvel {

PlatformBleConnectionExchange::PlatformBleConnectionExchange(QObject *parent)
    : PlatformBleConnectionExchange(hostPlatformMethodChannel(QString::fromLatin1(methodChannelName)),
                                    hostPlatformEventChannel(QString::fromLatin1(eventChannelName)), parent) {}

PlatformBleConnectionExchange::PlatformBleConnectionExchange(std::unique_ptr<PlatformMethodChannel> methods,
                                                             std::unique_ptr<PlatformEventChannel> events,
                                                             QObject *parent)
    : QObject(parent), _methods(std::move(methods)), _events(std::move(events)) {}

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
    co_await _methods->invokeMethod(kStartAdvertising, arguments);
}

QCoro::Task<void> PlatformBleConnectionExchange::startScanning() {
    co_await _methods->invokeMethod(kStartScanning);
}

BlePayloadStream *PlatformBleConnectionExchange::payloads() {
    if (_payloads) {
        return _payloads;
    }
    _payloads = new BlePayloadStream(this);
    connect(_events.get(), &PlatformEventChannel::received, _payloads, [stream = _payloads](const QVariant &value) {
        if (value.typeId() == QMetaType::QString) {
            Q_EMIT stream->payload(value.toString());
        }
    });
    connect(_events.get(), &PlatformEventChannel::failed, _payloads, &BlePayloadStream::failed);
    _events->listen();
    return _payloads;
}

}  // namespace tavvel
