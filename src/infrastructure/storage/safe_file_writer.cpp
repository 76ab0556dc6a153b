#include "infrastructure/storage/safe_file_writer.h"

#include "domain/errors.h"
#include "infrastructure/storage/folders.h"

#include <QCoro/QCoroFuture>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QHash>
#include <QPromise>
#include <QRandomGenerator>
#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace tavvel {

namespace {

// Disk flushes can stall for a long time; they run here, never on the event loop.
Q_GLOBAL_STATIC(QThreadPool, ioPool)

std::mutex registryMutex;
QHash<QString, std::weak_ptr<SafeFileWriter>> &registry() {
    static QHash<QString, std::weak_ptr<SafeFileWriter>> writers;
    return writers;
}

std::filesystem::path toFsPath(const QString &path) {
    const QByteArray utf8 = path.toUtf8();
    return std::filesystem::path(
        std::u8string(reinterpret_cast<const char8_t *>(utf8.constData()), static_cast<size_t>(utf8.size())));
}

bool syncToDisk(QFile &file) {
#if defined(Q_OS_DARWIN)
    // On macOS only F_FULLFSYNC reaches the platter; fsync alone stops at the drive cache.
    if (::fcntl(file.handle(), F_FULLFSYNC) == 0) {
        return true;
    }
    return ::fsync(file.handle()) == 0;
#elif defined(Q_OS_UNIX)
    return ::fsync(file.handle()) == 0;
#else
    Q_UNUSED(file);
    return true;
#endif
}

// Makes the rename itself durable. Best effort: some file systems refuse to sync folders.
void syncFolder(const QString &folder) {
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(folder);
#endif
}

// Set once the process is ending: writes follow each other without a rest.
std::atomic<bool> processEnding{false};

constexpr std::chrono::milliseconds kRestStep{10};

// Serialising and writing both stay off the event loop: big histories cost it nothing.
QFuture<void> replaceInBackground(QString path, SafeFileWriter::Producer produce) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    ioPool()->start([promise, path = std::move(path), produce = std::move(produce)] {
        try {
            SafeFileWriter::replaceFile(path, produce());
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

}  // namespace

struct SafeFileWriter::Batch {
    Snapshot snapshot;
    QPromise<void> done;
    QFuture<void> finished;
    Batch()
        : finished(done.future()) {
        done.start();
    }
};

SafeFileWriter::SafeFileWriter(QString path)
    : m_path(std::move(path)) {}

SafeFileWriter::~SafeFileWriter() = default;

std::shared_ptr<SafeFileWriter> SafeFileWriter::forFile(const QString &path) {
    const QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    std::lock_guard lock(registryMutex);
    auto &writers = registry();
    for (auto it = writers.begin(); it != writers.end();) {
        it = it.value().expired() ? writers.erase(it) : std::next(it);
    }
    if (auto existing = writers.value(key).lock()) {
        return existing;
    }
    std::shared_ptr<SafeFileWriter> writer(new SafeFileWriter(key));
    writers.insert(key, writer);
    return writer;
}

QCoro::Task<void> SafeFileWriter::write(Producer produce) {
    return writeLatest([produce = std::move(produce)]() mutable { return std::move(produce); });
}

QCoro::Task<void> SafeFileWriter::writeLatest(Snapshot snapshot) {
    auto self = shared_from_this();
    ++m_requests;
    if (!m_waiting) {
        m_waiting = std::make_shared<Batch>();
    }
    m_waiting->snapshot = std::move(snapshot);
    const QFuture<void> finished = m_waiting->finished;
    if (!m_running) {
        drain(self);  // runs on by itself; each request awaits its own batch
    }
    co_await finished;  // rethrows the write's failure
}

void SafeFileWriter::stopResting() { processEnding = true; }

bool SafeFileWriter::allIdle() {
    std::lock_guard lock(registryMutex);
    const auto &writers = registry();
    return std::all_of(writers.cbegin(), writers.cend(), [](const std::weak_ptr<SafeFileWriter> &writer) {
        const auto alive = writer.lock();
        return !alive || alive->isIdle();
    });
}

// After a write, the next one waits four times as long as that write took (within bounds): a
// stream of changes (thousands of transfers in a row) spends at most a fifth of its time writing,
// however large the file, and a single change after a quiet spell is still written at once.
std::chrono::milliseconds SafeFileWriter::restAfter(std::chrono::milliseconds writeTime) {
    return std::clamp(writeTime * 4, kShortestRest, kLongestRest);
}

QCoro::Task<void> SafeFileWriter::drain(std::shared_ptr<SafeFileWriter> self) {
    self->m_running = true;
    while (self->m_waiting) {
        if (self->m_sinceLastWrite.isValid()) {
            // In short steps, so that a process that is ending does not wait out the rest.
            const std::chrono::milliseconds rest = restAfter(self->m_lastWriteTime);
            while (!processEnding && self->m_sinceLastWrite.elapsed() < rest.count()) {
                const std::chrono::milliseconds step =
                    std::min(std::chrono::milliseconds(rest.count() - self->m_sinceLastWrite.elapsed()), kRestStep);
                co_await QCoro::sleepFor(step);
            }
        }
        QElapsedTimer clock;
        clock.start();
        const auto batch = std::exchange(self->m_waiting, nullptr);
        std::exception_ptr failure;
        try {
            Producer produce = std::exchange(batch->snapshot, nullptr)();
            const QFuture<void> written = replaceInBackground(self->m_path, std::move(produce));
            co_await written;
        } catch (...) {
            failure = std::current_exception();
        }
        self->m_lastWriteTime = std::chrono::milliseconds(clock.elapsed());
        self->m_sinceLastWrite.start();
        ++self->m_writes;
        if (failure) {
            batch->done.setException(failure);
        }
        batch->done.finish();
    }
    self->m_running = false;
}

void SafeFileWriter::replaceFile(const QString &path, const QByteArray &bytes, Access access) {
    const QFileInfo target(path);
    const QString folder = createFolderOrThrow(target.absolutePath(), QStringLiteral("Could not create the folder"));
    const QString temporaryPath =
        QStringLiteral("%1/.%2.%3.tmp")
            .arg(folder, target.fileName(), QString::number(QRandomGenerator::global()->generate64(), 16));
    QFile temporary(temporaryPath);
    const auto fail = [&](const QString &what) {
        const QString reason = temporary.errorString();
        temporary.close();
        QFile::remove(temporaryPath);
        throw FileSystemError(QStringLiteral("%1: %2").arg(what, reason), path);
    };
    const bool opened = access == Access::ownerOnly ? temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                                                                     QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                                                    : temporary.open(QIODevice::WriteOnly | QIODevice::NewOnly);
    if (!opened) {
        throw FileSystemError(QStringLiteral("Could not create a file in the folder: %1").arg(temporary.errorString()),
                              path);
    }
    if (temporary.write(bytes) != bytes.size() || !temporary.flush()) {
        fail(QStringLiteral("Could not write the file"));
    }
    if (!syncToDisk(temporary)) {
        fail(QStringLiteral("Could not flush the file to disk"));
    }
    temporary.close();
    if (temporary.error() != QFileDevice::NoError) {
        fail(QStringLiteral("Could not write the file"));
    }
    std::error_code error;
    std::filesystem::rename(toFsPath(temporaryPath), toFsPath(target.absoluteFilePath()), error);
    if (error) {
        QFile::remove(temporaryPath);
        throw FileSystemError(
            QStringLiteral("Could not replace the file: %1").arg(QString::fromStdString(error.message())), path);
    }
    syncFolder(folder);
}

}  // namespace tavvel
