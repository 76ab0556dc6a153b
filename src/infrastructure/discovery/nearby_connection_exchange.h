#pragma once
// The native Bluetooth LE offer exchange behind two channels: "tavvel/ble_exchange" takes
// "startAdvertising" (with the offer code) and "startScanning"; "tavvel/ble_exchange/events"
// delivers one text per offer received from a nearby device.

#include "infrastructure/discovery/platform_channel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <memory>

namespace tavvel {

// Offer texts received from nearby devices; non-text events are dropped.
class BlePayloadStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

Q_SIGNALS:
    void payload(const QString &text);
    void failed(const QString &message);
};

class PlatformBleConnectionExchange : public QObject {
    Q_OBJECT
public:
    static constexpr const char *methodChannelName = "tavvel/ble_exchange";
    static constexpr const char *eventChannelName = "tavvel/ble_exchange/events";

    // Bound to the host's channels of the names above.
    explicit PlatformBleConnectionExchange(QObject *parent = nullptr);
    PlatformBleConnectionExchange(std::unique_ptr<PlatformMethodChannel> methods,
                                  std::unique_ptr<PlatformEventChannel> events, QObject *parent = nullptr);
    ~PlatformBleConnectionExchange() override;

    // Both throw PlatformChannelError as the native side reports.
    QCoro::Task<void> startAdvertising(QString payload);
    QCoro::Task<void> startScanning();

    // Made on first use from the event channel and kept.
    BlePayloadStream *payloads();

private:
    std::unique_ptr<PlatformMethodChannel> m_methods;
    std::unique_ptr<PlatformEventChannel> m_events;
    BlePayloadStream *m_payloads = nullptr;
};

}  // namespace tavvel
