#pragma once
// Peer credentials (a key pair and its self-signed certificate) for tests, made in a folder that
// is removed at once: the test keeps them in memory only.

#include "infrastructure/storage/peer_credentials.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace tavvel::test {

inline PeerCredentials makePeerCredentials(const QString &deviceId) {
    QTemporaryDir dir;
    EXPECT_TRUE(dir.isValid());
    PeerCredentials credentials = loadOrCreatePeerCredentials(dir.filePath(QStringLiteral("key.pem")),
                                                              dir.filePath(QStringLiteral("cert.pem")), deviceId);
    EXPECT_EQ(credentials.publicKey.size(), 64);
    return credentials;
}

}  // namespace tavvel::test
