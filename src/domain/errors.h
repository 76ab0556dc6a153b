#pragma once
// The kinds of failure the program distinguishes. message() is the message as raised,
// text() the full text that screens, status lines and peers see.

#include <QString>

#include <chrono>
#include <exception>
#include <string>

namespace tavvel {

class TavvelError : public std::exception {
public:
    explicit TavvelError(QString message);
    QString message() const;
    virtual QString text() const;
    const char *what() const noexcept override;

private:
    QString m_message;
    mutable std::string m_what;
};

// An operation called at the wrong time, e.g. before the identity exists.
class StateError : public TavvelError {
public:
    using TavvelError::TavvelError;
    QString text() const override;  // "Bad state: " + message
};

// Bad user input or bad peer data.
class FormatError : public TavvelError {
public:
    using TavvelError::TavvelError;
    QString text() const override;  // "FormatException: " + message
};

// The peer could not be reached, refused, or broke the connection.
class SocketError : public TavvelError {
public:
    using TavvelError::TavvelError;
    QString text() const override;  // "SocketException: " + message
};

// A peer that is reached over TLS could not be reached the way it is known by, or a plain peer
// was refused; nothing was sent to it. message() is a whole sentence naming the peer's address,
// and text() is that sentence alone.
class PeerSecurityError : public SocketError {
public:
    enum class Reason {
        differentKey,  // its certificate's key is not the one it is known by
        notEncrypted,  // it did not complete a TLS handshake
        unusableKey,   // the key it is known by is no key, so no connection could check it
        plainRefused,  // it does not use TLS, and plain peers are refused
    };
    PeerSecurityError(Reason reason, QString message);
    Reason reason() const;
    QString text() const override;

private:
    Reason m_reason;
};

// An answer with a status outside 200 to 299.
class HttpError : public TavvelError {
public:
    HttpError(QString message, int statusCode, QString url);
    int statusCode() const;
    QString url() const;
    QString text() const override;  // "HttpException: " + message

private:
    int m_statusCode;
    QString m_url;
};

// Something did not finish in time; the message names what and how long.
class TimeoutError : public TavvelError {
public:
    using TavvelError::TavvelError;
    QString text() const override;  // "TimeoutException: " + message
};

// The text screens, status lines and peers see for any failure: a TavvelError's text(),
// another exception's what(), and "Unknown error." for anything thrown that is no exception.
QString errorText(const std::exception &error);
QString errorText(const std::exception_ptr &error);

// A limit as time-out messages write it: "1 second", "8 seconds", or "250 ms".
QString durationText(std::chrono::milliseconds limit);

// A file or folder could not be read or written.
class FileSystemError : public TavvelError {
public:
    FileSystemError(QString message, QString path);
    QString path() const;
    QString text() const override;  // "FileSystemException: " + message [+ ", path = '<path>'"]

private:
    QString m_path;
};

class FileTransferRejectedException : public TavvelError {
public:
    FileTransferRejectedException();  // "The receiver rejected the file."
};

class RemoteRoomEmptyException : public TavvelError {
public:
    RemoteRoomEmptyException();  // "Remote room is waiting for another device."
};

// A connection that would lead back to this device itself.
class OwnDeviceError : public TavvelError {
public:
    OwnDeviceError();  // "That address is this device itself; connect to another device."
};

}  // namespace tavvel
