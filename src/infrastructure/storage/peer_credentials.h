#pragma once
// The key pair that proves this device to its peers: a private key and a self-signed
// certificate, kept in the data folder beside the identity and readable by the owner only.

#include <QByteArray>
#include <QString>

struct x509_st;

namespace tavvel {

struct PeerCredentials {
    QByteArray privateKeyPem;
    QByteArray certificatePem;
    // Lowercase hex SHA-256 of the certificate's SubjectPublicKeyInfo: the identity's publicKey.
    QString publicKey;
};

// The credentials stored in these two files. Without either, a new pair is made (a P-256 key,
// a certificate naming `deviceId`); a key without its certificate gets a new certificate of the
// same key. A key that cannot be read, a certificate that is not the key's, or a certificate
// without its key throws FileSystemError and changes no file: a new key would make every peer
// that knows this device see its key changed. Also throws when the files cannot be written.
PeerCredentials loadOrCreatePeerCredentials(const QString &keyFile, const QString &certificateFile,
                                            const QString &deviceId);

// The publicKey of a PEM certificate; empty when it is not one.
QString publicKeyOfCertificate(const QByteArray &certificatePem);
// The same of a certificate OpenSSL holds; empty for none.
QString publicKeyOfCertificate(const x509_st *certificate);

}  // namespace tavvel
