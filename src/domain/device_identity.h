#pragma once
// This copy's persistent identity.

#include "domain/date_time.h"
#include "domain/json.h"

#include <QMetaType>
#include <QString>

namespace tavvel {

inline const QString kDefaultAvatarEmoji = QStringLiteral("👤");

struct DeviceIdentity {
    QString id;         // 32 lowercase hex digits, never changes
    QString name;       // display name
    QString platform;   // "macos", "linux" or "windows"
    QString publicKey;  // 64 lowercase hex digits; sent to peers, never verified
    DateTime createdAt;
    QString avatarEmoji = kDefaultAvatarEmoji;

    // A new identity for this computer: random id and key, the platform's name and
    // "<Platform> <host name>" as display name.
    static DeviceIdentity create();
    // The platform name written into new identities on this operating system.
    static QString currentPlatform();
    // The initial display name on this computer, e.g. "Mac office-imac".
    static QString defaultName();

    Json toJson() const;
    static DeviceIdentity fromJson(const Json &json);  // throws FormatError
    DeviceIdentity copyWith(QString newName, QString newAvatarEmoji) const;

    bool operator==(const DeviceIdentity &) const = default;
};

// The identity as JSON text indented by two spaces, one key per line.
QString deviceIdentityToJsonString(const DeviceIdentity &identity);
// Reads JSON text that must hold an identity object; throws FormatError otherwise.
DeviceIdentity deviceIdentityFromJsonString(const QString &text);

}  // namespace tavvel

Q_DECLARE_METATYPE(tavvel::DeviceIdentity)
