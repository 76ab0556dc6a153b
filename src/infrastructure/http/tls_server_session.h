#pragma once
// TLS for the peer server's connections, run by OpenSSL over the connection's own socket.
// Qt's TLS socket copied every received byte four times and handed it over 4 KiB at a time,
// which made large uploads over TLS take more than twice the CPU of plain ones.

#include <QByteArray>
#include <QString>

struct ssl_st;
struct ssl_ctx_st;
class QTcpSocket;

namespace tavvel {

struct PeerCredentials;

// What every TLS connection of the server shares: TLS 1.3 only, this device's certificate and
// key, and a request for the client's certificate, whose key the caller compares with the
// sender's claim (no authority signs it, so any certificate is taken).
class TlsServerContext {
public:
    // Throws StateError when the key pair cannot be used.
    explicit TlsServerContext(const PeerCredentials &credentials);
    ~TlsServerContext();
    TlsServerContext(const TlsServerContext &) = delete;
    TlsServerContext &operator=(const TlsServerContext &) = delete;

private:
    friend class TlsServerSession;
    ssl_ctx_st *m_context;
};

// The TLS side of one accepted connection. Encrypted bytes are read from and written to the
// socket's own buffers; the socket keeps its signals, limits and state.
class TlsServerSession {
public:
    TlsServerSession(const TlsServerContext &context, QTcpSocket *socket);
    ~TlsServerSession();
    TlsServerSession(const TlsServerSession &) = delete;
    TlsServerSession &operator=(const TlsServerSession &) = delete;

    enum class Handshake { waiting, done, failed };
    // Goes on with the handshake with what the socket has received.
    Handshake handshake();
    // Appends to `into` everything that can be decrypted from what the socket has received;
    // returns how many bytes that was. After the client's close or a broken record, failed()
    // tells which.
    qsizetype read(QByteArray &into);
    // Encrypts `bytes` into the socket's output; false when the session cannot take them.
    bool write(const QByteArray &bytes);
    // Whether received bytes wait inside the session (decrypted, or part of a record).
    bool hasBuffered() const;
    // The session ended: a broken record, a failed handshake, or the client closed it.
    bool failed() const { return m_failed; }
    // The publicKey form of the client's certificate; empty when it presented none.
    QString peerKey() const;

private:
    ssl_st *m_ssl;
    bool m_failed = false;
};

}  // namespace tavvel
