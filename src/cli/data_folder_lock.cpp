#include "cli/data_folder_lock.h"

#include "cli/cli_peer.h"
#include "domain/errors.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavvel::cli {

namespace {

// The lock is the kernel's (flock), so it ends with its process however that ends.
int openLockFile(const QString &directory, const QString &file) {
    if (!QDir().mkpath(directory)) {
        throw FileSystemError(QStringLiteral("Cannot create the data folder."), directory);
    }
    const int fd = ::open(QFile::encodeName(file).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw FileSystemError(
            QStringLiteral("Cannot open the lock file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))), file);
    }
    return fd;
}

bool tryLock(int fd, int operation) {
    while (::flock(fd, operation | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

// Tries `take` every 100 ms until it succeeds; `waiting` is told once that it has to, and
// `stopped` ends the wait with a failure.
QCoro::Task<void> waitUntilTaken(std::function<bool()> take, std::function<void()> waiting,
                                 std::function<bool()> stopped) {
    bool announced = false;
    while (!take()) {
        if (!std::exchange(announced, true) && waiting) {
            waiting();
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        if (stopped && stopped()) {
            throw CliFailure(QStringLiteral("stopped while waiting for the data folder"));
        }
    }
}

}  // namespace

DataFolderLock::~DataFolderLock() {
    for (const int fd : {m_commandFd, m_fd}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

QString DataFolderLock::lockFile(const QString &directory) {
    return QDir(directory).filePath(QStringLiteral("tavvel-cli.lock"));
}

QString DataFolderLock::commandLockFile(const QString &directory) {
    return QDir(directory).filePath(QStringLiteral("tavvel-cli-command.lock"));
}

QCoro::Task<std::unique_ptr<DataFolderLock>> DataFolderLock::forServe(QString directory, std::function<void()> waiting,
                                                                      std::function<bool()> stopped) {
    std::unique_ptr<DataFolderLock> lock(new DataFolderLock());
    lock->m_fd = openLockFile(directory, lockFile(directory));
    const int fd = lock->m_fd;
    const std::function<bool()> takeAlone = [fd, &directory] {
        if (tryLock(fd, LOCK_EX)) {
            return true;
        }
        // Held in common: short-lived commands, which end by themselves. Held alone: a serve.
        if (!tryLock(fd, LOCK_SH)) {
            throw CliFailure(QStringLiteral("another `tavvel-cli serve` is already running with the data folder %1")
                                 .arg(QDir::toNativeSeparators(directory)));
        }
        ::flock(fd, LOCK_UN);
        return false;
    };
    auto waitingForFolder = waitUntilTaken(takeAlone, waiting, stopped);
    co_await std::move(waitingForFolder);
    co_return lock;
}

QCoro::Task<std::unique_ptr<DataFolderLock>>
DataFolderLock::forCommand(QString directory, std::function<void()> waiting, std::function<bool()> stopped) {
    std::unique_ptr<DataFolderLock> lock(new DataFolderLock());
    lock->m_fd = openLockFile(directory, lockFile(directory));
    if (!tryLock(lock->m_fd, LOCK_SH)) {
        ::close(std::exchange(lock->m_fd, -1));
        co_return lock;  // a serve holds it: read only
    }
    // The turn is taken while holding the common lock, so a serve that starts meanwhile waits
    // for this command too.
    lock->m_commandFd = openLockFile(directory, commandLockFile(directory));
    const std::function<bool()> takeTurn = [fd = lock->m_commandFd] { return tryLock(fd, LOCK_EX); };
    auto waitingForTurn = waitUntilTaken(takeTurn, waiting, stopped);
    co_await std::move(waitingForTurn);
    co_return lock;
}

}  // namespace tavvel::cli
