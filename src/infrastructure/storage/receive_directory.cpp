/*
 * Works out which folder received files go into and creates it. An override wins outright;
 * otherwise the downloads source is asked and, if that gives nothing usable, the documents source,
 * each under a time limit. A lookup and its waiter share one heap object, so an answer arriving
 * after the limit still has a valid place to land.
 */
#include "infrastructure/storage/receive_directory.h"

#include "domain/errors.h"
#include "infrastructure/storage/folders.h"
#include "infrastructure/storage/storage_overrides.h"

#include <QCoro/QCoroSignal>
#include <QDir>
#include <QObject>
#include <QStandardPaths>

#include <exception>
#include <memory>
#include <optional>

namespace tavvel {

namespace {

// The outcome of one platform lookup, which may still arrive after we stopped waiting.
class Lookup : public QObject {
    Q_OBJECT
public:
    std::optional<QString> value;
    std::exception_ptr error;
    bool done = false;
Q_SIGNALS:
    void settled();
};

// Stores an exception instead of letting it escape, since lookupWithin does not await this task
// and rethrows the stored one itself.
QCoro::Task<void> runLookup(std::function<QCoro::Task<QString>()> start, std::shared_ptr<Lookup> lookup) {
    try {
        lookup->value = co_await start();
    } catch (...) {
        lookup->error = std::current_exception();
    }
    // Set before the signal, because the resumed waiter reads done to tell an answer from a
    // timeout.
    lookup->done = true;
    Q_EMIT lookup->settled();
}

// The lookup's answer, or nothing when it did not come within `limit`.
QCoro::Task<std::optional<QString>> lookupWithin(std::function<QCoro::Task<QString>()> start,
                                                 std::chrono::milliseconds limit) {
    auto lookup = std::make_shared<Lookup>();
    runLookup(std::move(start), lookup);  // keeps running on its own if it outlasts the limit
    // A source that finishes without suspending has already emitted settled, so waiting for the
    // signal here would use up the whole limit.
    if (!lookup->done) {
        Lookup *const waited = lookup.get();
        co_await qCoro(waited, &Lookup::settled, limit);
    }
    if (!lookup->done) {
        co_return std::nullopt;
    }
    if (lookup->error) {
        std::rethrow_exception(lookup->error);
    }
    co_return lookup->value;
}

QCoro::Task<QString> standardLocation(QStandardPaths::StandardLocation location) {
    co_return QStandardPaths::writableLocation(location);
}

QString createReceiveFolder(const QString &path) {
    return createFolderOrThrow(path, QStringLiteral("Could not create the receive folder"));
}

}  // namespace

ReceiveDirectorySources ReceiveDirectorySources::system() {
    return {currentStorageOverrides().receiveDir, [] { return standardLocation(QStandardPaths::DownloadLocation); },
            [] { return standardLocation(QStandardPaths::DocumentsLocation); }};
}

QCoro::Task<QString> resolveReceiveDirectory(ReceiveDirectorySources sources) {
    if (!sources.overrideDirectory.isEmpty()) {
        co_return createReceiveFolder(sources.overrideDirectory);
    }
    std::optional<QString> base = co_await lookupWithin(sources.downloadsDirectory, sources.lookupLimit);
    // A timeout and an empty answer both lead to the documents folder, but an exception from the
    // downloads lookup ends the call. With the default limit of 3 s, two silent lookups take about
    // 6 s before TimeoutError.
    if (!base || base->isEmpty()) {
        base = co_await lookupWithin(sources.documentsDirectory, sources.lookupLimit);
        if (!base) {
            throw TimeoutError(QStringLiteral("Looking up the documents folder timed out after %1.")
                                   .arg(durationText(sources.lookupLimit)));
        }
        if (base->isEmpty()) {
            throw FileSystemError(QStringLiteral("There is no downloads or documents folder"), QString());
        }
    }
    co_return createReceiveFolder(*base + QStringLiteral("/Tavvel"));
}

QCoro::Task<QString> resolveReceiveDirectory() { return resolveReceiveDirectory(ReceiveDirectorySources::system()); }

}  // namespace tavvel

#include "receive_directory.moc"
