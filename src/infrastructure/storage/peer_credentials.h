#pragma once
// The key pair that proves this device to its peers: a private key and a self-signed
// certificate, kept in the data folder beside the identity and readable by the owner only.

#include <QByteArray>
#include <QString>

namespace tavvel {

struct PeerCredentials {
    QByteArray privateKeyPem;
    QByteArray certificatePem;
    // Lowercase hex SHA-256 of the certificate's SubjectPublicKeyInfo: the identity's publicKey.
    QString publicKey;
};

// The credentials stored in these two files; when either is missing, unreadable or does not
// match the other, a new pair (a P-256 key, a certificate naming `deviceId`) replaces both.
// Throws FileSystemError when they cannot be written.
PeerCredentials loadOrCreatePeerCredentials(const QString &keyFile, const QString &certificateFile,
                                            const QString &deviceId);

// The publicKey of a PEM certificate; empty when it is not one.
QString publicKeyOfCertificate(const QByteArray &certificatePem);

}  // namespace tavvel
