#pragma once
// How people read and compare public keys: a fingerprint of one key, and a safety number that
// two people compare to check that each holds the other's key.

#include <QString>

namespace tavvel {

// Whether `text` can be a peer's publicKey: 64 lowercase hexadecimal digits.
bool isPeerPublicKey(const QString &text);

// The key's 64 hexadecimal digits, lower case, in 16 groups of 4 joined by spaces; empty when
// the text is not 64 hexadecimal digits.
QString keyFingerprint(const QString &publicKey);

// 30 decimal digits in 6 groups of 5 joined by spaces, from SHA-256 over both keys in a fixed
// order: the same whichever side computes it, and different as soon as either key is. Keys are
// compared without regard to case and surrounding white space. Empty when either key is not
// 64 hexadecimal digits.
QString safetyNumber(const QString &ourKey, const QString &theirKey);

}  // namespace tavvel
