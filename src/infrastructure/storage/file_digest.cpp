/*
 * Computes SHA-256 through OpenSSL's EVP interface, both piecewise and over the start of a file.
 * hashFilePrefix runs hashNow on the global thread pool and yields the still-running Sha256, so a
 * caller can read its digest and then go on adding the bytes that follow.
 */
#include "infrastructure/storage/file_digest.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QPromise>
#include <QRegularExpression>
#include <QThreadPool>

#include <openssl/evp.h>

#include <stdexcept>

namespace tavvel {

struct Sha256::Context {
    EVP_MD_CTX *context = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256()
    : m_context(std::make_unique<Context>()) {
    // When this throws, the already built m_context still frees its EVP context, and freeing null
    // does nothing.
    if (!m_context->context || EVP_DigestInit_ex(m_context->context, EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("SHA-256 is not available");
    }
}

// Defined here because unique_ptr needs the complete Context to delete it.
Sha256::~Sha256() = default;

void Sha256::add(const char *data, qint64 length) {
    if (length > 0) {
        EVP_DigestUpdate(m_context->context, data, static_cast<size_t>(length));
    }
}

QByteArray Sha256::hexSoFar() const {
    // Finished on a copy: the running state goes on taking bytes.
    Context copy;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // Finalising ends a context's use for further updates, hence the copy; a failure of either
    // call gives an empty array instead of 64 digits.
    if (EVP_MD_CTX_copy_ex(copy.context, m_context->context) != 1 ||
        EVP_DigestFinal_ex(copy.context, digest, &length) != 1) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char *>(digest), int(length)).toHex();
}

bool isSha256Hex(const QString &text) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(text).hasMatch();
}

namespace {

std::shared_ptr<Sha256> hashNow(const QString &path, qint64 length) {
    if (QFileInfo(path).isSymLink()) {
        return nullptr;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        return nullptr;
    }
    auto hash = std::make_shared<Sha256>();
    constexpr qint64 kChunk = qint64(1) << 20;
    QByteArray buffer(int(kChunk), Qt::Uninitialized);
    for (qint64 done = 0; done < length;) {
        // A length of 2.5 MiB is read in pieces of at most 1 MiB, the last capped so that no byte
        // past the prefix is hashed.
        const qint64 got = file.read(buffer.data(), std::min(kChunk, length - done));
        // Zero means the file ended before `length`, so a partial hash is never returned.
        if (got <= 0) {
            return nullptr;
        }
        hash->add(buffer.constData(), got);
        done += got;
    }
    return hash;
}

}  // namespace

QCoro::Task<std::shared_ptr<Sha256>> hashFilePrefix(QString path, qint64 length) {
    // QPromise cannot be copied, so a shared pointer lets the copyable task hold it until the
    // result is delivered.
    auto promise = std::make_shared<QPromise<std::shared_ptr<Sha256>>>();
    QFuture<std::shared_ptr<Sha256>> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, path, length] {
        promise->addResult(hashNow(path, length));
        promise->finish();
    });
    co_return co_await future;
}

}  // namespace tavvel
