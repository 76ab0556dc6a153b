#include "domain/key_fingerprint.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStringList>

#include <utility>

namespace tavvel {

namespace {

constexpr int kKeyDigits = 64;
constexpr int kFingerprintGroup = 4;
constexpr int kSafetyGroups = 6;
constexpr int kSafetyGroupDigits = 5;
constexpr int kBytesPerSafetyGroup = 5;

// The key as 64 lower-case hexadecimal digits; empty for anything else.
QByteArray normalizedKey(const QString &publicKey) {
    const QByteArray key = publicKey.trimmed().toLatin1().toLower();
    if (key.size() != kKeyDigits) {
        return {};
    }
    for (const char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return {};
        }
    }
    return key;
}

}  // namespace

QString keyFingerprint(const QString &publicKey) {
    const QByteArray key = normalizedKey(publicKey);
    if (key.isEmpty()) {
        return {};
    }
    QStringList groups;
    for (int i = 0; i < kKeyDigits; i += kFingerprintGroup) {
        groups.append(QString::fromLatin1(key.mid(i, kFingerprintGroup)));
    }
    return groups.join(QLatin1Char(' '));
}

QString safetyNumber(const QString &ourKey, const QString &theirKey) {
    QByteArray first = QByteArray::fromHex(normalizedKey(ourKey));
    QByteArray second = QByteArray::fromHex(normalizedKey(theirKey));
    if (first.isEmpty() || second.isEmpty()) {
        return {};
    }
    // Both sides hash the same bytes: the smaller key first.
    if (second < first) {
        std::swap(first, second);
    }
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView("tavvel safety number 1\n"));
    hash.addData(first);
    hash.addData(second);
    const QByteArray digest = hash.result();
    QStringList groups;
    for (int group = 0; group < kSafetyGroups; ++group) {
        quint64 value = 0;
        for (int i = 0; i < kBytesPerSafetyGroup; ++i) {
            value = (value << 8) | static_cast<unsigned char>(digest[group * kBytesPerSafetyGroup + i]);
        }
        groups.append(QStringLiteral("%1").arg(value % 100000, kSafetyGroupDigits, 10, QLatin1Char('0')));
    }
    return groups.join(QLatin1Char(' '));
}

}  // namespace tavvel
