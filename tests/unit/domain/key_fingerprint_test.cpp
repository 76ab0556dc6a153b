/*
 * Checks two texts made from 64-digit hexadecimal keys: one spells out a single key in groups of
 * four digits, the other is a number of six five-digit groups that both sides derive from their
 * pair of keys. Capitals and surrounding white space in a key make no difference, and a malformed
 * key gives an empty string. Both tests start from the same two fixed keys and alter them to see
 * what the texts react to.
 */
#include "domain/key_fingerprint.h"

#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

namespace tavvel {
namespace {

const QString kOurs = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
const QString kTheirs = QString(64, QLatin1Char('f'));

TEST(KeyFingerprintTest, GroupsTheKeysDigitsByFour) {
    EXPECT_EQ(keyFingerprint(kOurs),
              QStringLiteral("0123 4567 89ab cdef 0123 4567 89ab cdef 0123 4567 89ab cdef 0123 4567 89ab cdef"));
    EXPECT_EQ(keyFingerprint(QStringLiteral(" ") + kOurs.toUpper() + QStringLiteral("\n")), keyFingerprint(kOurs));
    // Each entry breaks the key format in its own way: no text, 63 digits, 65 digits, a letter
    // past f, and 64 accented characters, which have the right length but are not hexadecimal
    // digits.
    for (const QString &notAKey : {QString(), kOurs.left(63), kOurs + QStringLiteral("0"),
                                   kOurs.left(63) + QStringLiteral("g"), QString(64, QChar(0xe9))}) {
        EXPECT_EQ(keyFingerprint(notAKey), QString()) << notAKey.toStdString();
    }
}

TEST(SafetyNumberTest, IsTheSameOnBothSidesAndChangesWithEitherKey) {
    // Computed independently: SHA-256 of "tavvel safety number 1\n" and the two keys' bytes,
    // smaller first; each group is 5 bytes of the digest, big-endian, modulo 100000.
    EXPECT_EQ(safetyNumber(kOurs, kTheirs), QStringLiteral("02721 28101 81232 28777 06985 12460"));
    EXPECT_EQ(safetyNumber(kTheirs, kOurs), safetyNumber(kOurs, kTheirs));
    EXPECT_EQ(safetyNumber(kOurs.toUpper(), QStringLiteral(" ") + kTheirs), safetyNumber(kOurs, kTheirs));

    // Every key that differs from another in one digit gives another number, on either side.
    QSet<QString> seen{safetyNumber(kOurs, kTheirs)};
    const QRegularExpression format(QStringLiteral("^\\d{5}( \\d{5}){5}$"));
    for (int i = 0; i < 64; ++i) {
        QString other = kTheirs;
        other[i] = QLatin1Char('e');
        const QString number = safetyNumber(kOurs, other);
        EXPECT_TRUE(format.match(number).hasMatch()) << number.toStdString();
        EXPECT_EQ(safetyNumber(other, kOurs), number);
        EXPECT_FALSE(seen.contains(number)) << i;
        seen.insert(number);
        QString ours = kOurs;
        // A 0 turns into 1 and any other digit into 0, so the key really changes at each position.
        ours[i] = ours[i] == QLatin1Char('0') ? QLatin1Char('1') : QLatin1Char('0');
        EXPECT_FALSE(seen.contains(safetyNumber(ours, kTheirs))) << i;
        seen.insert(safetyNumber(ours, kTheirs));
    }
    // Six groups of five digits plus five spaces make 35 characters, and two equal keys are
    // accepted as well.
    EXPECT_EQ(safetyNumber(kOurs, kOurs).size(), 35);
    EXPECT_EQ(safetyNumber(kOurs, QString()), QString());
    EXPECT_EQ(safetyNumber(QStringLiteral("not a key"), kTheirs), QString());
}

}  // namespace
}  // namespace tavvel
