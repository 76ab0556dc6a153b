#include "infrastructure/http/tls_server_session.h"

#include "domain/errors.h"
#include "infrastructure/storage/openssl_objects.h"
#include "infrastructure/storage/peer_credentials.h"

#include <QTcpSocket>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace tavvel {

namespace {

// The server's order decides: AES-128-GCM first, the quickest where AES has hardware support.
constexpr char kCipherSuites[] = "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256";

// The longest record TLS 1.3 sends: 16 KiB of plaintext and at most 256 bytes more.
constexpr qint64 kRecordLimit = 16 * 1024 + 256;

QTcpSocket *socketOf(BIO *bio) { return static_cast<QTcpSocket *>(BIO_get_data(bio)); }

// Carries the encrypted bytes through the socket's buffers, so the socket's read limit, its
// readyRead and its write queue work as for a plain connection.
BIO_METHOD *socketBioMethod() {
    static BIO_METHOD *const method = [] {
        BIO_METHOD *created = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "Qt TCP socket");
        BIO_meth_set_create(created, [](BIO *bio) {
            BIO_set_init(bio, 1);
            return 1;
        });
        BIO_meth_set_read_ex(created, [](BIO *bio, char *data, size_t size, size_t *read) {
            BIO_clear_retry_flags(bio);
            const qint64 got = socketOf(bio)->read(data, qint64(size));
            if (got == 0) {
                BIO_set_retry_read(bio);  // more comes with the next readyRead
            }
            *read = got > 0 ? size_t(got) : 0;
            return got > 0 ? 1 : 0;
        });
        BIO_meth_set_write_ex(created, [](BIO *bio, const char *data, size_t size, size_t *written) {
            BIO_clear_retry_flags(bio);
            // The socket queues whatever it cannot send at once: a write is all or nothing.
            const qint64 put = socketOf(bio)->write(data, qint64(size));
            *written = put > 0 ? size_t(put) : 0;
            return put == qint64(size) ? 1 : 0;
        });
        BIO_meth_set_ctrl(created,
                          [](BIO *, int command, long, void *) -> long { return command == BIO_CTRL_FLUSH ? 1 : 0; });
        return created;
    }();
    return method;
}

}  // namespace

TlsServerContext::TlsServerContext(const PeerCredentials &credentials)
    : m_context(SSL_CTX_new(TLS_server_method())) {
    const OpenSslPtr<X509> certificate = certificateFrom(credentials.certificatePem);
    const OpenSslPtr<EVP_PKEY> key = privateKeyFrom(credentials.privateKeyPem);
    const bool usable = m_context && certificate && key &&
                        SSL_CTX_set_min_proto_version(m_context, TLS1_3_VERSION) == 1 &&
                        SSL_CTX_set_ciphersuites(m_context, kCipherSuites) == 1 &&
                        SSL_CTX_use_certificate(m_context, certificate.get()) == 1 &&
                        SSL_CTX_use_PrivateKey(m_context, key.get()) == 1 && SSL_CTX_check_private_key(m_context) == 1;
    if (!usable) {
        ERR_clear_error();
        SSL_CTX_free(m_context);
        throw StateError(QStringLiteral("TLS is not available: the device's key pair cannot be used."));
    }
    SSL_CTX_set_options(m_context, SSL_OP_CIPHER_SERVER_PREFERENCE);
    // Clients never resume a session (each connection presents its certificate again), so the
    // tickets TLS 1.3 sends after every handshake would only cost both sides their making.
    SSL_CTX_set_num_tickets(m_context, 0);
    SSL_CTX_set_session_cache_mode(m_context, SSL_SESS_CACHE_OFF);
    // Clients prove themselves by the key of their certificate, which no authority signs: ask
    // for it and take any, and the key is compared with the one the sender claims.
    SSL_CTX_set_verify(m_context, SSL_VERIFY_PEER, [](int, X509_STORE_CTX *) { return 1; });
    // Records are taken from the socket's buffer in as few calls as they fit.
    SSL_CTX_set_read_ahead(m_context, 1);
}

TlsServerContext::~TlsServerContext() { SSL_CTX_free(m_context); }

TlsServerSession::TlsServerSession(const TlsServerContext &context, QTcpSocket *socket)
    : m_ssl(SSL_new(context.m_context)) {
    BIO *bio = m_ssl ? BIO_new(socketBioMethod()) : nullptr;
    if (!bio) {
        SSL_free(m_ssl);
        throw StateError(QStringLiteral("Cannot start a TLS session."));
    }
    BIO_set_data(bio, socket);
    SSL_set_bio(m_ssl, bio, bio);
    SSL_set_accept_state(m_ssl);
}

TlsServerSession::~TlsServerSession() { SSL_free(m_ssl); }

TlsServerSession::Handshake TlsServerSession::handshake() {
    if (m_failed) {
        return Handshake::failed;
    }
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        return Handshake::done;
    }
    if (SSL_get_error(m_ssl, result) == SSL_ERROR_WANT_READ) {
        return Handshake::waiting;
    }
    ERR_clear_error();
    m_failed = true;
    return Handshake::failed;
}

qsizetype TlsServerSession::read(QByteArray &into) {
    // Plaintext is never longer than its record: what the socket holds, what OpenSSL decrypted
    // already and the one record it may hold in part fit in this room, taken in one allocation.
    const QTcpSocket *socket = socketOf(SSL_get_rbio(m_ssl));
    const qsizetype start = into.size();
    into.resize(start + qsizetype(socket->bytesAvailable() + SSL_pending(m_ssl) + kRecordLimit));
    qsizetype filled = start;
    while (!m_failed) {
        if (filled == into.size()) {
            into.resize(2 * into.size());
        }
        std::size_t got = 0;
        const int result = SSL_read_ex(m_ssl, into.data() + filled, std::size_t(into.size() - filled), &got);
        if (result == 1) {
            filled += qsizetype(got);
            continue;
        }
        if (SSL_get_error(m_ssl, result) != SSL_ERROR_WANT_READ) {
            ERR_clear_error();
            m_failed = true;  // the client's close_notify, a broken record, or the connection's end
        }
        break;
    }
    into.resize(filled);
    return filled - start;
}

bool TlsServerSession::write(const QByteArray &bytes) {
    if (m_failed) {
        return false;
    }
    std::size_t written = 0;
    if (bytes.isEmpty() || SSL_write_ex(m_ssl, bytes.constData(), std::size_t(bytes.size()), &written) == 1) {
        return true;
    }
    ERR_clear_error();
    m_failed = true;
    return false;
}

bool TlsServerSession::hasBuffered() const { return SSL_has_pending(m_ssl) == 1; }

QString TlsServerSession::peerKey() const { return publicKeyOfCertificate(SSL_get0_peer_certificate(m_ssl)); }

}  // namespace tavvel
