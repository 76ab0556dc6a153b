/*
 * Reads a whole file into memory, either on the caller's thread or on a detached one that hands
 * its outcome back through a promise. The background form runs the plain one, so both end alike:
 * with bytes, with an empty optional for an absent path, or with FileSystemError.
 */
#include "infrastructure/storage/json_file.h"

#include "domain/errors.h"

#include <QCoro/QCoroFuture>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>

#include <memory>
#include <thread>

namespace tavvel {

std::optional<QByteArray> readFileIfPresent(const QString &path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        return std::nullopt;
    }
    const auto unreadable = [&](const QString &reason) {
        return FileSystemError(QStringLiteral("Could not read the file: %1").arg(reason), path);
    };
    if (info.isDir()) {
        throw unreadable(QStringLiteral("Is a directory"));
    }
    if (!info.isFile()) {
        throw unreadable(QStringLiteral("Not a regular file"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw unreadable(file.errorString());
    }
    QByteArray bytes = file.readAll();
    // readAll returns what it got before a failure, so only the error state tells a cut-off read
    // from a whole file.
    if (file.error() != QFileDevice::NoError) {
        throw unreadable(file.errorString());
    }
    return bytes;
}

QCoro::Task<std::optional<QByteArray>> readFileInBackground(QString path) {
    // The thread holds a share of the promise, which therefore lives until finish() even if the
    // waiting coroutine is destroyed first.
    auto promise = std::make_shared<QPromise<std::optional<QByteArray>>>();
    const QFuture<std::optional<QByteArray>> read = promise->future();
    promise->start();
    // A thread of its own rather than a pool: one that never returns blocks no other read
    // or write, and does not keep the program from ending.
    std::thread([promise, path = std::move(path)] {
        try {
            promise->addResult(readFileIfPresent(path));
        } catch (...) {
            // An exception leaving a std::thread would end the program; stored here, it is thrown
            // again at the co_await.
            promise->setException(std::current_exception());
        }
        promise->finish();
    }).detach();
    co_return co_await read;
}

}  // namespace tavvel
