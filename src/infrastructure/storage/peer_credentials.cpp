#include "infrastructure/storage/peer_credentials.h"

#include "domain/errors.h"
#include "infrastructure/storage/safe_file_writer.h"
#include "infrastructure/storage/storage_log.h"

#include <QFile>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>
#include <optional>

namespace tavvel {

namespace {

struct OpenSslFree {
    void operator()(BIGNUM *number) const { BN_free(number); }
    void operator()(BIO *bio) const { BIO_free(bio); }
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// Certificates are pinned by their key, never checked against a date or an authority; the
// validity only has to cover the device's life.
constexpr long kCertificateValiditySeconds = 50L * 365 * 24 * 3600;

QByteArray readSmallFile(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 64 * 1024) {
        return {};
    }
    return file.readAll();
}

OpenSslPtr<BIO> memoryOf(const QByteArray &bytes) {
    return OpenSslPtr<BIO>(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

QByteArray contentsOf(BIO *bio) {
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, qsizetype(size));
}

QString spkiDigest(X509 *certificate) {
    EVP_PKEY *key = X509_get0_pubkey(certificate);
    const int size = key ? i2d_PUBKEY(key, nullptr) : 0;
    if (size <= 0) {
        return {};
    }
    QByteArray der(size, '\0');
    auto *out = reinterpret_cast<unsigned char *>(der.data());
    i2d_PUBKEY(key, &out);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char *>(der.constData()), size_t(der.size()), digest);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(digest), sizeof digest).toHex());
}

OpenSslPtr<X509> certificateFrom(const QByteArray &pem) {
    auto bio = memoryOf(pem);
    return OpenSslPtr<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

std::optional<PeerCredentials> readCredentials(const QString &keyFile, const QString &certificateFile) {
    PeerCredentials credentials{readSmallFile(keyFile), readSmallFile(certificateFile), {}};
    if (credentials.privateKeyPem.isEmpty() || credentials.certificatePem.isEmpty()) {
        return std::nullopt;
    }
    auto keyBio = memoryOf(credentials.privateKeyPem);
    const OpenSslPtr<EVP_PKEY> key(keyBio ? PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr) : nullptr);
    const OpenSslPtr<X509> certificate = certificateFrom(credentials.certificatePem);
    if (!key || !certificate || X509_check_private_key(certificate.get(), key.get()) != 1) {
        qCWarning(lcStorage) << "The key pair in" << keyFile << "and" << certificateFile
                             << "is unreadable or does not match; a new one replaces it";
        return std::nullopt;
    }
    credentials.publicKey = spkiDigest(certificate.get());
    return credentials;
}

PeerCredentials createCredentials(const QString &deviceId) {
    const OpenSslPtr<EVP_PKEY> key(EVP_EC_gen("P-256"));
    const OpenSslPtr<X509> certificate(X509_new());
    if (!key || !certificate) {
        throw FileSystemError(QStringLiteral("Could not create a key pair"), QString());
    }
    X509_set_version(certificate.get(), 2);
    // A random positive serial number of 63 bits.
    const OpenSslPtr<BIGNUM> serial(BN_new());
    if (!serial || BN_rand(serial.get(), 63, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
        !BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get()))) {
        throw FileSystemError(QStringLiteral("Could not number the certificate"), QString());
    }
    X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -24L * 3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate.get()), kCertificateValiditySeconds);
    X509_set_pubkey(certificate.get(), key.get());
    X509_NAME *name = X509_get_subject_name(certificate.get());
    const QByteArray commonName = QStringLiteral("Tavvel %1").arg(deviceId).toUtf8();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                               reinterpret_cast<const unsigned char *>(commonName.constData()), int(commonName.size()),
                               -1, 0);
    X509_set_issuer_name(certificate.get(), name);
    if (X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
        throw FileSystemError(QStringLiteral("Could not sign the certificate"), QString());
    }
    const OpenSslPtr<BIO> keyPem(BIO_new(BIO_s_mem()));
    const OpenSslPtr<BIO> certificatePem(BIO_new(BIO_s_mem()));
    if (!keyPem || !certificatePem ||
        PEM_write_bio_PrivateKey(keyPem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
        PEM_write_bio_X509(certificatePem.get(), certificate.get()) != 1) {
        throw FileSystemError(QStringLiteral("Could not encode the key pair"), QString());
    }
    return {contentsOf(keyPem.get()), contentsOf(certificatePem.get()), spkiDigest(certificate.get())};
}

}  // namespace

PeerCredentials loadOrCreatePeerCredentials(const QString &keyFile, const QString &certificateFile,
                                            const QString &deviceId) {
    if (auto stored = readCredentials(keyFile, certificateFile)) {
        return *stored;
    }
    PeerCredentials created = createCredentials(deviceId);
    // A stop between the two writes leaves a pair that does not match, which the next start replaces.
    SafeFileWriter::replaceFile(certificateFile, created.certificatePem, SafeFileWriter::Access::ownerOnly);
    SafeFileWriter::replaceFile(keyFile, created.privateKeyPem, SafeFileWriter::Access::ownerOnly);
    return created;
}

QString publicKeyOfCertificate(const QByteArray &certificatePem) {
    const OpenSslPtr<X509> certificate = certificateFrom(certificatePem);
    return certificate ? spkiDigest(certificate.get()) : QString();
}

}  // namespace tavvel
