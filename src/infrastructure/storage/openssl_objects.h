#pragma once
// OpenSSL objects owned the C++ way, and the device's PEM texts read into them; shared by the key
// files and the server's TLS.

#include <QByteArray>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>

namespace tavvel {

struct OpenSslFree {
    void operator()(BIGNUM *number) const { BN_free(number); }
    void operator()(BIO *bio) const { BIO_free(bio); }
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
    void operator()(X509 *certificate) const { X509_free(certificate); }
};
template <typename T>
using OpenSslPtr = std::unique_ptr<T, OpenSslFree>;

// Null when `pem` holds no certificate.
OpenSslPtr<X509> certificateFrom(const QByteArray &pem);
// Null when `pem` holds no private key.
OpenSslPtr<EVP_PKEY> privateKeyFrom(const QByteArray &pem);

}  // namespace tavvel
