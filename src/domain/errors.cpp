#include "domain/errors.h"

#include <utility>

namespace tavvel {

TavvelError::TavvelError(QString message) : message_(std::move(message)) {}

QString TavvelError::message() const { return message_; }

QString TavvelError::text() const { return message_; }

const char *TavvelError::what() const noexcept {
    // text() is virtual, so it can only be asked once the object is complete.
    if (what_.empty()) {
        what_ = text().toStdString();
    }
    return what_.c_str();
}

QString StateError::text() const { return QStringLiteral("Bad state: ") + message(); }

QString FormatError::text() const { return QStringLiteral("FormatException: ") + message(); }

QString SocketError::text() const { return QStringLiteral("SocketException: ") + message(); }

HttpError::HttpError(QString message, int statusCode, QString url)
    : TavvelError(std::move(message)), statusCode_(statusCode), url_(std::move(url)) {}

int HttpError::statusCode() const { return statusCode_; }

QString HttpError::url() const { return url_; }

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
        std::rethrow_exception(error);
    } catch (const std::exception &failure) {
        return errorText(failure);
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
}

QString durationText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) {
        const auto seconds = limit.count() / 1000;
        return seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds);
    }
    return QStringLiteral("%1 ms").arg(limit.count());
}

FileSystemError::FileSystemError(QString message, QString path)
    : TavvelError(std::move(message)), path_(std::move(path)) {}

QString FileSystemError::path() const { return path_; }

QString FileSystemError::text() const {
    QString result = QStringLiteral("FileSystemException: ") + message();
    if (!path_.isEmpty()) {
        result += QStringLiteral(", path = '%1'").arg(path_);
    }
    return result;
}

FileTransferRejectedException::FileTransferRejectedException()
    : TavvelError(QStringLiteral("The receiver rejected the file.")) {}

RemoteRoomEmptyException::RemoteRoomEmptyException()
    : TavvelError(QStringLiteral("Remote room is waiting for another device.")) {}

OwnDeviceError::OwnDeviceError()
    : TavvelError(QStringLiteral("That address is this device itself; connect to another device.")) {}

}  // namespace tavvel
