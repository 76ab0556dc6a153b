/*
 * Loads the device's private key and certificate from two PEM files, makes whichever part may be
 * made anew, and derives the public key's digest. The private key is settled first, because the
 * certificate is either checked against it or signed with it. The digest comes last, from the
 * certificate that will be used. Problems with stored files end in throwDamaged, before anything
 * is written over them.
 */
#include "infrastructure/storage/peer_credentials.h"

#include "domain/errors.h"
#include "infrastructure/storage/openssl_objects.h"
#include "infrastructure/storage/safe_file_writer.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

namespace tavvel {

namespace {

// Certificates are pinned by their key, never checked against a date or an authority; the
// validity only has to cover the device's life.
constexpr long kCertificateValiditySeconds = 50L * 365 * 24 * 3600;

QByteArray readSmallFile(const QString &path) {
    QFile file(path);
    // A file that cannot be opened or exceeds 65,536 bytes gives empty bytes. These fail to parse
    // later, so the caller reports damage instead of making a new key.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) {
        return {};
    }
    return file.readAll();
}

QByteArray contentsOf(BIO *bio) {
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    // BIO_get_mem_data only lends the BIO's own buffer, so the bytes are copied out before the BIO
    // is freed.
    return QByteArray(data, qsizetype(size));
}

// Hashes the encoded public key alone, not the certificate, so a new certificate of the same key
// gives the same 64 hex digits. Empty when the certificate's key cannot be had or encoded.
QString spkiDigest(const X509 *certificate) {
    EVP_PKEY *key = X509_get0_pubkey(certificate);
    // With a null output i2d_PUBKEY only reports the length, which sizes the buffer for the second
    // call.
    const int size = key ? i2d_PUBKEY(key, nullptr) : 0;
    if (size <= 0) {
        return {};
    }
    QByteArray der(size, '\0');
    // i2d_PUBKEY moves the pointer it is given past what it wrote, so it gets this separate one.
    auto *out = reinterpret_cast<unsigned char *>(der.data());
    i2d_PUBKEY(key, &out);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(der.constData()), size_t(der.size()), digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

// Why a key file in the data folder is not used; the file is left as it is.
[[noreturn]] void throwDamaged(const QString &problem, const QString &path) {
    throw FileSystemError(problem + QStringLiteral(" It was left as it is: restore it, or remove both key files to "
                                                   "make a new key pair (peers that know the old key will see it "
                                                   "changed)."),
                          path);
}

// A self-signed certificate of `key` naming `deviceId`, in PEM.
QByteArray certificateFor(EVP_PKEY *key, const QString &deviceId) {
    const OpenSslPtr<X509> certificate(X509_new());
    if (!certificate) {
        throw FileSystemError(QStringLiteral("Could not create a certificate"), QString());
    }
    // X.509 counts versions from zero: 2 stands for version 3.
    X509_set_version(certificate.get(), 2);
    // A random positive serial number of 63 bits.
    const OpenSslPtr<BIGNUM> serial(BN_new());
    if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) {
        throw FileSystemError(QStringLiteral("Could not number the certificate"), QString());
    }
    // Backdated by a day, so the certificate has already begun for a peer whose clock is some
    // hours behind.
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600);
    // 50 × 365 days are 1,576,800,000 seconds, which still fits a 32-bit long.
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kCertificateValiditySeconds);
    X509_set_pubkey(certificate.get(), key);
    // This is the certificate's own name object, not a copy, so the entry added below lands in the
    // certificate directly.
    X509_NAME *name = X509_get_subject_name(certificate.get());
    const QByteArray commonName = QStringLiteral("Tavvel %1").arg(deviceId).toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), int(commonName.size()),
                               -1, 0);
    // An issuer equal to the subject is what marks the certificate as self-issued.
    X509_set_issuer_name(certificate.get(), name);
    // Signing comes last because the signature covers the fields set above; changing one
    // afterwards would make it invalid.
    if (X509_sign(certificate.get(), key, EVP_sha256()) <= 0) {
        throw FileSystemError(QStringLiteral("Could not sign the certificate"), QString());
    }
    const OpenSslPtr<BIO> pem(BIO_new(BIO_s_mem()));
    if (!pem || PEM_write_bio_X509(pem.get(), certificate.get()) != 1) {
        throw FileSystemError(QStringLiteral("Could not encode the certificate"), QString());
    }
    return contentsOf(pem.get());
}

QByteArray newPrivateKeyPem() {
    const OpenSslPtr<EVP_PKEY> key(EVP_EC_gen("P-256"));
    const OpenSslPtr<BIO> pem(BIO_new(BIO_s_mem()));
    // No cipher and no passphrase are given, so privateKeyFrom can read the text back without
    // asking for one.
    if (!key || !pem || PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw FileSystemError(QStringLiteral("Could not create a key pair"), QString());
    }
    return contentsOf(pem.get());
}

}  // namespace

PeerCredentials loadOrCreatePeerCredentials(const QString &keyFile, const QString &certificateFile,
                                            const QString &deviceId) {
    // Both files are looked for before either is written, so the branches below judge what was
    // found at the start.
    const bool hasKey = QFile::exists(keyFile);
    const bool hasCertificate = QFile::exists(certificateFile);
    if (!hasKey && hasCertificate) {
        throwDamaged(QStringLiteral("The device's private key is missing while its certificate remains."), keyFile);
    }
    PeerCredentials credentials;
    if (hasKey) {
        credentials.privateKeyPem = readSmallFile(keyFile);
    } else {
        // The key is written first: a stop before the certificate leaves a key that the next
        // start completes with a new certificate.
        credentials.privateKeyPem = newPrivateKeyPem();
        SafeFileWriter::replaceFile(keyFile, credentials.privateKeyPem, SafeFileWriter::Access::ownerOnly);
    }
    // A key just made is parsed back from its PEM text too, so new and stored keys take the same
    // path from here on.
    const OpenSslPtr<EVP_PKEY> key = privateKeyFrom(credentials.privateKeyPem);
    if (!key) {
        throwDamaged(QStringLiteral("The device's private key cannot be read."), keyFile);
    }
    if (hasCertificate) {
        credentials.certificatePem = readSmallFile(certificateFile);
        const OpenSslPtr<X509> certificate = certificateFrom(credentials.certificatePem);
        // A certificate can be well formed and still belong to another key, for instance after
        // only one of the two files was restored. This compares its public key with the private
        // one.
        if (!certificate || X509_check_private_key(certificate.get(), key.get()) != 1) {
            throwDamaged(QStringLiteral("The device's certificate cannot be read or is not the one of its key."),
                         certificateFile);
        }
    } else {
        credentials.certificatePem = certificateFor(key.get(), deviceId);
        SafeFileWriter::replaceFile(certificateFile, credentials.certificatePem, SafeFileWriter::Access::ownerOnly);
    }
    credentials.publicKey = publicKeyOfCertificate(credentials.certificatePem);
    return credentials;
}

QString publicKeyOfCertificate(const QByteArray &certificatePem) {
    const OpenSslPtr<X509> certificate = certificateFrom(certificatePem);
    return certificate ? spkiDigest(certificate.get()) : QString();
}

// x509_st is the struct behind OpenSSL's X509, which lets the header declare this without
// including OpenSSL.
QString publicKeyOfCertificate(const x509_st *certificate) { return certificate ? spkiDigest(certificate) : QString(); }

}  // namespace tavvel
