#pragma once
// A peer as seen from here.

#include "domain/date_time.h"
#include "domain/device_identity.h"

#include <QMetaType>
#include <QString>
#include <QUrl>

namespace tavvel {

struct RemoteDevice {
    QString id;
    QString name;
    QString platform;
    QString host;
    int port = 0;
    QString publicKey;  // empty when the source carried none
    DateTime lastSeenAt;
    QString avatarEmoji = kDefaultAvatarEmoji;
    QString scheme = QStringLiteral("http");
    bool discovered = false;  // made from LAN discovery; only these are pruned
    // This report proved publicKey: the device spoke over TLS with a certificate of that key
    // (its request here, or our call with the key pinned). Never stored.
    bool verified = false;

    // Whether the device is reached over TLS (it announced it, or proved it).
    bool encrypted() const { return scheme == QLatin1String("https"); }

    // The device's scheme, host and port with `path` (which begins with "/").
    QUrl uri(const QString &path) const;

    bool operator==(const RemoteDevice &) const = default;
};

}  // namespace tavvel

Q_DECLARE_METATYPE(tavvel::RemoteDevice)
