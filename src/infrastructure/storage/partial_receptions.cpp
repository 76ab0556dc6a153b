/*
 * Gives an unfinished reception its temporary path, opens the file there anew or for resuming,
 * moves it to its final name, and matches leftovers with the transfer records. On Unix the two
 * opening functions lock the descriptor that the returned QFile then owns, and
 * settlePartialReceptions tries the same lock before deleting a leftover. Both it and the writers
 * must get their paths from partialFileFor, or files still wanted would look abandoned.
 */
#include "infrastructure/storage/partial_receptions.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace tavvel {

QString partialFileFor(const QString &destination) {
    const QFileInfo info(destination);
    // /in/album/a.jpg becomes /in/album/.tavvel-partial/a.jpg: each destination folder has its own
    // partial folder, so the final move stays within one directory tree.
    return QDir(info.absolutePath()).filePath(QLatin1String(kPartialFolderName) + QLatin1Char('/') + info.fileName());
}

std::unique_ptr<QFile> createExclusively(const QString &path, bool *taken, QString *error) {
    *taken = false;
    auto file = std::make_unique<QFile>(path);
#ifdef Q_OS_UNIX
    // O_EXCL makes the check for an existing file and the creation one step, so two processes
    // cannot both succeed. O_CLOEXEC keeps child programs from inheriting the descriptor, and with
    // it the lock.
    const int descriptor =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (descriptor < 0) {
        *taken = errno == EEXIST;
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    ::flock(descriptor, LOCK_EX | LOCK_NB);
    // QFile owns the descriptor only once open succeeds. Until then it is closed by hand, and the
    // new empty file removed so that its name does not stay taken.
    if (!file->open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(descriptor);
        ::unlink(QFile::encodeName(path).constData());
        *error = file->errorString();
        return nullptr;
    }
#else
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered)) {
        *taken = QFileInfo::exists(path);
        *error = file->errorString();
        return nullptr;
    }
#endif
    return file;
}

std::unique_ptr<QFile> openForResuming(const QString &path, qint64 keep, QString *error) {
    auto file = std::make_unique<QFile>(path);
#ifdef Q_OS_UNIX
    // Without O_CREAT a missing file is an error, and without O_TRUNC the bytes already received
    // survive the open.
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return nullptr;
    }
    // The lock must come before the cut below, which would otherwise destroy bytes another process
    // is still writing.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        *error = QStringLiteral("another copy is writing it");
        ::close(descriptor);
        return nullptr;
    }
    // With `keep` 4096 and a file of 5000 bytes, the last 904 go and the next write lands at
    // offset 4096. ftruncate fills a shorter file up with zeros, so `keep` must not exceed the
    // size of the file.
    if (::ftruncate(descriptor, keep) != 0 || ::lseek(descriptor, keep, SEEK_SET) != keep) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        ::close(descriptor);
        return nullptr;
    }
    // Qt keeps its own idea of the position: told once, so writes go after the kept bytes.
    if (!file->open(descriptor, QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle) ||
        !file->seek(keep)) {
        // If only the seek failed, QFile already owns the descriptor and closes it itself; closing
        // it here too would be a second close.
        if (!file->isOpen()) {
            ::close(descriptor);
        }
        *error = file->errorString();
        return nullptr;
    }
#else
    // ReadWrite is needed although nothing is read: WriteOnly alone makes QFile empty the file on
    // opening.
    if (!file->open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered) || !file->resize(keep) ||
        !file->seek(keep)) {
        *error = file->errorString();
        return nullptr;
    }
#endif
    return file;
}

MoveOutcome moveWithoutReplacing(const QString &from, const QString &to, QString *error) {
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
    const auto failed = [&](int code) {
        // An existing target is an expected answer rather than an error, so `error` is left
        // untouched for it.
        if (code == EEXIST) {
            return MoveOutcome::taken;
        }
        if (error) {
            *error = QString::fromLocal8Bit(std::strerror(code));
        }
        return MoveOutcome::failed;
    };
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    // The kernel refuses an existing target within the rename itself, leaving no gap between a
    // check and the move.
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0) {
        return MoveOutcome::moved;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return failed(errno);
    }
    // A file system without the flag: a hard link cannot replace either.
#endif
#ifdef Q_OS_UNIX
    // link fails with EEXIST when the target exists. Until the unlink both names lead to the same
    // complete file, so a stop in between loses nothing.
    if (::link(source.constData(), target.constData()) != 0) {
        return failed(errno);
    }
    ::unlink(source.constData());
    return MoveOutcome::moved;
#else
    // QFile::rename refuses an existing target too; asking first is what lets that case be
    // answered as `taken`.
    if (QFileInfo::exists(to)) {
        return MoveOutcome::taken;
    }
    QFile file(from);
    if (!file.rename(to)) {
        if (error) {
            *error = file.errorString();
        }
        return MoveOutcome::failed;
    }
    return MoveOutcome::moved;
#endif
}

namespace {

// False while another process holds the file's lock, that is, still writes it.
bool isUnused(const QString &path) {
#ifdef Q_OS_UNIX
    const int descriptor = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0) {
        return true;
    }
    // The lock is only tried, without waiting, and closing the descriptor gives it back at once.
    const bool unused = ::flock(descriptor, LOCK_EX | LOCK_NB) == 0;
    ::close(descriptor);
    return unused;
#else
    Q_UNUSED(path);
    return true;
#endif
}

}  // namespace

// Works in two passes: the first goes through all records to collect the folders and the files to
// keep, the second deletes. Deleting during the first would remove files that a later record still
// names.
int settlePartialReceptions(const QString &receiveDirectory, QList<FileTransferTask> &transfers) {
    const QDir receive(receiveDirectory);
    const QString top = QDir::cleanPath(receive.absolutePath());
    const auto insideReceive = [&](const QString &path) {
        const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        return clean.startsWith(top + QLatin1Char('/'));
    };
    // The partial folders to look at: the receive folder's own and, for files placed in
    // sub-folders (a folder sent whole), each one a record names.
    const QString topPartials = QDir(top).filePath(QLatin1String(kPartialFolderName));
    QSet<QString> partialFolders{topPartials};
    int changed = 0;
    QSet<QString> kept;
    for (FileTransferTask &task : transfers) {
        if (task.direction != FileTransferDirection::receive || !task.localPath || !insideReceive(*task.localPath)) {
            continue;
        }
        const QFileInfo partial(partialFileFor(*task.localPath));
        // Noted before the status is looked at, so that the folder of a completed reception is
        // visited and can be removed as well.
        partialFolders.insert(partial.absolutePath());
        if (task.status == FileTransferStatus::completed || !partial.isFile() || partial.isSymLink()) {
            continue;
        }
        kept.insert(partial.absoluteFilePath());
        // The file's size decides: a record saying 1000 beside a partial file of 1500 bytes
        // becomes 1500 and counts as one change.
        if (task.transferredBytes != partial.size()) {
            task.transferredBytes = partial.size();
            ++changed;
        }
    }
    for (const QString &folder : std::as_const(partialFolders)) {
        const QDir partials(folder);
        const QFileInfo info(folder);
        // A symbolic link in the folder's place is skipped, as the deletions below would otherwise
        // happen wherever it leads.
        if (!info.isDir() || info.isSymLink()) {
            continue;
        }
        const QFileInfoList entries =
            partials.entryInfoList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const QFileInfo &entry : entries) {
            if (!kept.contains(entry.absoluteFilePath()) && isUnused(entry.absoluteFilePath())) {
                QFile::remove(entry.absoluteFilePath());
            }
        }
        // A sub-folder's own partial folder goes once empty, as after a completed reception.
        if (QDir::cleanPath(folder) != topPartials) {
            // rmdir removes only an empty folder, so one that still holds a kept or locked file
            // stays.
            partials.rmdir(folder);
        }
    }
    return changed;
}

}  // namespace tavvel
