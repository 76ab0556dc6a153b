/*
 * Parses PEM text into owned OpenSSL objects by way of a memory BIO.
 */
#include "infrastructure/storage/openssl_objects.h"

#include <openssl/pem.h>

namespace tavvel {

namespace {

OpenSslPtr<BIO> memoryOf(const QByteArray &bytes) {
    // The BIO reads the bytes in place without copying them, so `bytes` must outlive it, as the
    // callers' parameters do.
    return OpenSslPtr<BIO>(BIO_new_mem_buf(bytes.constData(), int(bytes.size())));
}

}  // namespace

OpenSslPtr<X509> certificateFrom(const QByteArray &pem) {
    auto bio = memoryOf(pem);
    return OpenSslPtr<X509>(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

OpenSslPtr<EVP_PKEY> privateKeyFrom(const QByteArray &pem) {
    auto bio = memoryOf(pem);
    return OpenSslPtr<EVP_PKEY>(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
}

}  // namespace tavvel
