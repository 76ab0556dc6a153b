/*
 * Gives each failure kind its full text and turns any thrown object into text. The base stores the
 * raw message, and subclasses override text() to add a prefix or a path. what() and errorText both
 * go through that virtual call, so a handler that knows only std::exception still gets the same
 * wording.
 */
#include "domain/errors.h"

#include <utility>

namespace tavvel {

TavvelError::TavvelError(QString message)
    : m_message(std::move(message)) {}

QString TavvelError::message() const { return m_message; }

QString TavvelError::text() const { return m_message; }

const char *TavvelError::what() const noexcept {
    // text() is virtual, so it can only be asked once the object is complete.
    if (m_what.empty()) {
        m_what = text().toStdString();
    }
    return m_what.c_str();
}

QString StateError::text() const { return QStringLiteral("Bad state: ") + message(); }

QString FormatError::text() const { return QStringLiteral("FormatException: ") + message(); }

QString SocketError::text() const { return QStringLiteral("SocketException: ") + message(); }

PeerSecurityError::PeerSecurityError(Reason reason, QString message)
    : SocketError(std::move(message)),
      m_reason(reason) {}

PeerSecurityError::Reason PeerSecurityError::reason() const { return m_reason; }

// Drops the prefix SocketError would add, while handlers for SocketError still catch this type.
QString PeerSecurityError::text() const { return message(); }

HttpError::HttpError(QString message, int statusCode, QString url)
    : TavvelError(std::move(message)),
      m_statusCode(statusCode),
      m_url(std::move(url)) {}

int HttpError::statusCode() const { return m_statusCode; }

QString HttpError::url() const { return m_url; }

// The status code and URL stay out of the text; callers that need them use the accessors.
QString HttpError::text() const { return QStringLiteral("HttpException: ") + message(); }

QString TimeoutError::text() const { return QStringLiteral("TimeoutException: ") + message(); }

QString errorText(const std::exception &error) {
    if (const auto *failure = dynamic_cast<const TavvelError *>(&error)) {
        return failure->text();
    }
    return QString::fromUtf8(error.what());
}

QString errorText(const std::exception_ptr &error) {
    try {
        // Rethrowing is the way to get at the exception inside the pointer. The pointer must not
        // be null, as rethrow_exception requires.
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return errorText(failure);
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

QString durationText(std::chrono::milliseconds limit) {
    // Only whole seconds are written as seconds: 8000 gives "8 seconds" and 1000 "1 second", but
    // 1500 stays "1500 ms".
    if (limit.count() % 1000 == 0) {
        const auto seconds = limit.count() / 1000;
        return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
    }
    return QStringLiteral("%1 ms").arg(limit.count());
}

FileSystemError::FileSystemError(QString message, QString path)
    : TavvelError(std::move(message)),
      m_path(std::move(path)) {}

QString FileSystemError::path() const { return m_path; }

QString FileSystemError::text() const {
    QString result = QStringLiteral("FileSystemException: ") + message();
    if (!m_path.isEmpty()) {
        result += QStringLiteral(", path = '%1'").arg(m_path);
    }
    return result;
}

// With no text() override, this sentence is shown without a prefix, as for the two types below.
FileTransferRejectedException::FileTransferRejectedException()
    : TavvelError(QStringLiteral("The receiver rejected the file.")) {}

RemoteRoomEmptyException::RemoteRoomEmptyException()
    : TavvelError(QStringLiteral("Remote room is waiting for another device.")) {}

OwnDeviceError::OwnDeviceError()
    : TavvelError(QStringLiteral("That address is this device itself; connect to another device.")) {}

}  // namespace tavvel
