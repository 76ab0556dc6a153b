/*
 * Folds the list in two steps. One pass over the transfers copies unrelated ones straight to
 * `shown`; for the first file of each folder it reserves an empty row there, then adds up bytes,
 * count and state in a `Folder` kept by key. A second pass, when the counts are final, names each
 * folder, settles its state and writes it into its reserved row. The rows keep the order of the
 * input, so the caller must pass the newest transfers first.
 */
#include "presentation/folder_batches.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace tavvel {
namespace {

const QString kFolderRowPrefix = QStringLiteral("folder:");

struct Folder {
    qsizetype row = 0;  // where its newest file was
    FileTransferTask shown;
    int files = 0;
    bool transferring = false;
    bool failed = false;
    QString name;
};

}  // namespace

bool isFolderRowId(const QString &id) { return id.startsWith(kFolderRowPrefix); }

QList<FileTransferTask> foldReceivedFolders(const QList<FileTransferTask> &transfers, const QString &receiveDirectory,
                                            const std::function<QString(const QString &, int)> &folderName) {
    if (receiveDirectory.isEmpty()) {
        return transfers;
    }
    // The closing slash keeps a sibling such as "/in2/x" from matching a receive directory "/in".
    const QString top = QDir::cleanPath(QDir(receiveDirectory).absolutePath()) + QLatin1Char('/');
    QList<FileTransferTask> shown;
    QHash<QString, Folder> folders;  // by sender, conversation and folder
    QList<QString> order;
    for (const FileTransferTask &task : transfers) {
        const QString path = task.localPath ? QDir::cleanPath(*task.localPath) : QString();
        // The first slash after `top` ends the top folder's name. With top "/in/", the path
        // "/in/trip/day1/a.jpg" gives 8 and so the folder "/in/trip"; "/in/a.jpg" has no further
        // slash, gives -1 and stays a row of its own.
        const qsizetype slash = path.startsWith(top) ? path.indexOf(QLatin1Char('/'), top.size()) : -1;
        if (task.direction != FileTransferDirection::receive || slash < 0 ||
            task.status == FileTransferStatus::awaitingDecision) {
            shown.append(task);
            continue;
        }
        const QString folderPath = path.left(slash);
        const QString key =
            task.deviceId + QLatin1Char('\n') + task.groupId.value_or(QString()) + QLatin1Char('\n') + folderPath;
        auto found = folders.find(key);
        if (found == folders.end()) {
            Folder folder;
            // Stays valid as an index because `shown` only grows at its end.
            folder.row = shown.size();
            folder.shown = task;
            folder.shown.id = kFolderRowPrefix + task.deviceId + QLatin1Char(':') + folderPath;
            folder.shown.localPath = folderPath;
            // Zeroed because this first file is added again below, together with the rest.
            folder.shown.totalBytes = 0;
            folder.shown.transferredBytes = 0;
            folder.shown.errorMessage.reset();
            folder.name = QFileInfo(folderPath).fileName();
            found = folders.insert(key, folder);
            order.append(key);
            shown.append(FileTransferTask());  // its place, filled in below
        }
        Folder &folder = *found;
        ++folder.files;
        folder.shown.totalBytes += task.totalBytes;
        folder.shown.transferredBytes += task.transferredBytes;
        folder.transferring |=
            task.status == FileTransferStatus::transferring || task.status == FileTransferStatus::waitingForReceiver;
        if (task.status == FileTransferStatus::failed || task.status == FileTransferStatus::rejected) {
            folder.failed = true;
            // The first message in list order wins, so a later failure does not replace it.
            if (!folder.shown.errorMessage && task.errorMessage) {
                folder.shown.errorMessage = task.errorMessage;
            }
        }
    }
    for (const QString &key : std::as_const(order)) {
        Folder &folder = folders[key];
        folder.shown.fileName = folderName(folder.name, folder.files);
        // A running file outranks a failed one: of three files with one completed, one failed and
        // one transferring, the row says transferring, and turns to failed once the last has
        // ended.
        folder.shown.status = folder.transferring ? FileTransferStatus::transferring
                              : folder.failed     ? FileTransferStatus::failed
                                                  : FileTransferStatus::completed;
        shown[folder.row] = folder.shown;
    }
    return shown;
}

}  // namespace tavvel
