/*
 * Builds, stores and reloads the identity this device shows to peers. create() fills a
 * DeviceIdentity from random hex, the operating system's names and the clock. The JSON text pair
 * wraps toJson and fromJson, so required keys and fallbacks are decided in one place. Later edits
 * go through copyWith, which leaves the original untouched.
 */
#include "domain/device_identity.h"

#include "domain/random_hex.h"

#include <QSysInfo>

namespace tavvel {

namespace {

// The word that starts a new identity's display name on this operating system.
QString platformTitle() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("Mac");
#elif defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("Linux");
#else
    QString kernel = QSysInfo::kernelType();
    // Indexing needs at least one character, so an empty kernel name is returned as it is.
    if (!kernel.isEmpty()) {
        kernel[0] = kernel[0].toUpper();
    }
    return kernel;
#endif
}

}  // namespace

QString DeviceIdentity::currentPlatform() {
#if defined(Q_OS_MACOS)
    return QStringLiteral("macos");
#elif defined(Q_OS_WIN)
    return QStringLiteral("windows");
#elif defined(Q_OS_LINUX)
    return QStringLiteral("linux");
#else
    return QSysInfo::kernelType().toLower();
#endif
}

QString DeviceIdentity::defaultName() { return platformTitle() + QLatin1Char(' ') + QSysInfo::machineHostName(); }

DeviceIdentity DeviceIdentity::create() {
    // Each call draws a new id and key, so an identity lasts only if the result is stored.
    // randomHex counts bytes: 16 give the 32 digits of id, 32 the 64 of publicKey.
    return DeviceIdentity{
        .id = randomHex(16),
        .name = defaultName(),
        .platform = currentPlatform(),
        .publicKey = randomHex(32),
        .createdAt = DateTime::now(),
        .avatarEmoji = kDefaultAvatarEmoji,
    };
}

Json DeviceIdentity::toJson() const {
    return JsonFields(6)
        .add("id", jsonString(id))
        .add("name", jsonString(name))
        .add("platform", jsonString(platform))
        .add("publicKey", jsonString(publicKey))
        .add("createdAt", jsonString(createdAt.toText()))
        .add("avatarEmoji", jsonString(avatarEmoji))
        .take();
}

DeviceIdentity DeviceIdentity::fromJson(const Json &json) {
    requireObject(json, "an identity");
    // avatarEmoji alone may be absent and then becomes the default; any other absent key makes the
    // whole read fail.
    return DeviceIdentity{
        .id = requiredString(json, "id"),
        .name = requiredString(json, "name"),
        .platform = requiredString(json, "platform"),
        .publicKey = requiredString(json, "publicKey"),
        .createdAt = DateTime::parse(requiredString(json, "createdAt")),
        .avatarEmoji = optionalString(json, "avatarEmoji").value_or(kDefaultAvatarEmoji),
    };
}

DeviceIdentity DeviceIdentity::copyWith(QString newName, QString newAvatarEmoji) const {
    // Both values are replaced even when empty; id, platform, publicKey and createdAt carry over,
    // so peers still see the same device.
    DeviceIdentity copy = *this;
    copy.name = std::move(newName);
    copy.avatarEmoji = std::move(newAvatarEmoji);
    return copy;
}

QString deviceIdentityToJsonString(const DeviceIdentity &identity) {
    return QString::fromUtf8(toIndentedJson(identity.toJson()));
}

DeviceIdentity deviceIdentityFromJsonString(const QString &text) {
    return DeviceIdentity::fromJson(parseJsonObject(text.toUtf8()));
}

}  // namespace tavvel
