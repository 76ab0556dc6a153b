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
int openLockFile(const QString &directory) {
    if (!QDir().mkpath(directory)) {
        throw FileSystemError(QStringLiteral("Cannot create the data folder."), directory);
    }
    const QByteArray path = QFile::encodeName(DataFolderLock::lockFile(directory));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        throw FileSystemError(QStringLiteral("Cannot open the lock file: %1").arg(QString::fromLocal8Bit(std::strerror(errno))),
                              DataFolderLock::lockFile(directory));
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

}  // namespace

DataFolderLock::~DataFolderLock() {
    if (_fd >= 0) {
        ::close(_fd);
    }
}

QString DataFolderLock::lockFile(const QString &directory) { return QDir(directory).filePath(QStringLiteral("tavvel-cli.lock")); }

QCoro::Task<std::unique_ptr<DataFolderLock>> DataFolderLock::forServe(QString directory, std::function<void()> waiting,
                                                                      std::function<bool()> stopped) {
    std::unique_ptr<DataFolderLock> lock(new DataFolderLock());
    lock->_fd = openLockFile(directory);
    bool announced = false;
    while (!tryLock(lock->_fd, LOCK_EX)) {
        // Held in common: short-lived commands, which end by themselves. Held alone: a serve.
        if (!tryLock(lock->_fd, LOCK_SH)) {
            throw CliFailure(QStringLiteral("another `tavvel-cli serve` is already running with the data folder %1")
                                 .arg(QDir::toNativeSeparators(directory)));
        }
        ::flock(lock->_fd, LOCK_UN);
        if (!std::exchange(announced, true) && waiting) {
            waiting();
        }
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
        if (stopped && stopped()) {
            throw CliFailure(QStringLiteral("stopped while waiting for the data folder"));
        }
    }
    co_return lock;
}

std::unique_ptr<DataFolderLock> DataFolderLock::forCommand(const QString &directory) {
    std::unique_ptr<DataFolderLock> lock(new DataFolderLock());
    lock->_fd = openLockFile(directory);
    if (!tryLock(lock->_fd, LOCK_SH)) {
        ::close(std::exchange(lock->_fd, -1));
    }
    return lock;
}

}  // namespace tavvel::cli
