/*
 * Formats public keys for people to read and compare. Both results start from the same normalized
 * form of a key, so case and surrounding white space do not matter, and a malformed key gives an
 * empty result instead of a partial one. The safety number puts its two keys in byte order before
 * hashing, which frees it from who calls it.
 */
#include "domain/key_fingerprint.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace tavvel {

namespace {

constexpr int kFingerprintGroup = 4;
constexpr int kSafetyGroups = 6;
constexpr int kSafetyGroupDigits = 5;
// Six groups of 5 bytes use 30 of the digest's 32; raising either count must not read past its
// end.
constexpr int kBytesPerSafetyGroup = 5;

// The key as 64 lower-case hexadecimal digits; empty for anything else.
QByteArray normalizedKey(const QString &publicKey) {
    // Lower-casing comes before the check, which refuses upper-case digits.
    const QString key = publicKey.trimmed().toLower();
    return isPeerPublicKey(key) ? key.toLatin1() : QByteArray();
}

}  // namespace

bool isPeerPublicKey(const QString &text) {
    return text.size() == 64 && std::all_of(text.begin(), text.end(), [](QChar c) {
               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                      (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
           });
}

QString keyFingerprint(const QString &publicKey) {
    const QByteArray key = normalizedKey(publicKey);
    if (key.isEmpty()) {
        return {};
    }
    QStringList groups;
    for (qsizetype i = 0; i < key.size(); i += kFingerprintGroup) {
        groups.append(QString::fromLatin1(key.mid(i, kFingerprintGroup)));
    }
    return groups.join(QLatin1Char(' '));
}

QString safetyNumber(const QString &ourKey, const QString &theirKey) {
    // 64 digits become 32 bytes. A malformed key arrives empty and stays empty, which the next
    // test catches.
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
    // Part of the hashed input: both sides need this exact text, or their numbers differ for the
    // same keys.
    hash.addData(QByteArrayView("tavvel safety number 1\n"));
    hash.addData(first);
    hash.addData(second);
    const QByteArray digest = hash.result();
    QStringList groups;
    for (int group = 0; group < kSafetyGroups; ++group) {
        quint64 value = 0;
        for (int i = 0; i < kBytesPerSafetyGroup; ++i) {
            // Big-endian. The cast matters where char is signed: a byte of 0x80 or more would
            // otherwise extend its sign over the bytes already gathered.
            value = (value << 8) | static_cast<unsigned char>(digest[group * kBytesPerSafetyGroup + i]);
        }
        // Bytes 00 00 01 86 A5 make 100005, whose remainder 5 is padded to "00005".
        groups.append(QStringLiteral("%1").arg(value % 100000, kSafetyGroupDigits, 10, QLatin1Char('0')));
    }
    return groups.join(QLatin1Char(' '));
}

}  // namespace tavvel
