// Received folders as one row each.

#include "presentation/folder_batches.h"

#include <gtest/gtest.h>

namespace tavvel {
namespace {

// The folder that received files land in. The first path segment below it decides which folder row
// a file belongs to.
const QString kReceive = QStringLiteral("/home/me/Tavvel");

// Builds a received file from a path relative to the receive folder. The file name is only the
// last segment, so the folders can be recovered only from localPath.
FileTransferTask received(const QString &id, const QString &device, const QString &path, FileTransferStatus status,
                          qint64 size = 10, qint64 done = 10) {
    FileTransferTask task;
    task.id = id;
    task.direction = FileTransferDirection::receive;
    task.deviceId = device;
    task.deviceName = QStringLiteral("Peer ") + device;
    task.fileName = path.section(QLatin1Char('/'), -1);
    task.totalBytes = size;
    task.transferredBytes = done;
    task.status = status;
    // A file still awaiting a decision has no place on disk yet. Without a local path it cannot be
    // assigned to a folder and stays a row of its own.
    if (status != FileTransferStatus::awaitingDecision) {
        task.localPath = kReceive + QLatin1Char('/') + path;
    }
    return task;
}

// Passed as the naming callback, it puts the file count into the title, so the row names also show
// how many files were folded.
QString named(const QString &name, int files) { return QStringLiteral("%1 [%2]").arg(name).arg(files); }

QStringList shownNames(const QList<FileTransferTask> &tasks) {
    QStringList names;
    for (const FileTransferTask &task : tasks) {
        names.append(task.fileName);
    }
    return names;
}

// Files 1 and 4 share sender a and the top folder Photos, so they fold into "Photos [2]" at the
// place of file 1. File 3 has another sender and gets its own row. File 5 has no path yet and the
// send is left alone, so both remain single rows.
TEST(FoldReceivedFolders, EachSendersFolderIsOneRowWhereItsNewestFileWas) {
    using S = FileTransferStatus;
    FileTransferTask sent =
        received(QStringLiteral("s"), QStringLiteral("a"), QStringLiteral("Photos/x.jpg"), S::completed);
    sent.direction = FileTransferDirection::send;  // a send is never folded
    // Newest first, as the controller keeps them.
    const QList<FileTransferTask> history = {
        received(QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("Photos/2024/b.jpg"), S::transferring, 10, 4),
        received(QStringLiteral("2"), QStringLiteral("a"), QStringLiteral("loose.txt"), S::completed),
        received(QStringLiteral("3"), QStringLiteral("b"), QStringLiteral("Photos/c.jpg"), S::completed),
        received(QStringLiteral("4"), QStringLiteral("a"), QStringLiteral("Photos/a.jpg"), S::completed),
        received(QStringLiteral("5"), QStringLiteral("a"), QStringLiteral("Photos/d.jpg"), S::awaitingDecision),
        sent,
    };
    const QList<FileTransferTask> shown = foldReceivedFolders(history, kReceive, named);
    EXPECT_EQ(shownNames(shown),
              (QStringList{QStringLiteral("Photos [2]"), QStringLiteral("loose.txt"), QStringLiteral("Photos [1]"),
                           QStringLiteral("d.jpg"), QStringLiteral("x.jpg")}));
    const FileTransferTask &folder = shown.first();
    EXPECT_TRUE(isFolderRowId(folder.id));
    // File 1 lies in Photos/2024, but the row points at the top folder, so files from subfolders
    // count towards the same row.
    EXPECT_EQ(folder.localPath, kReceive + QStringLiteral("/Photos"));
    EXPECT_EQ(folder.totalBytes, 20);
    // The sizes are summed over the files: 4 of 10 bytes from file 1 and 10 of 10 from file 4 give
    // 14 of 20.
    EXPECT_EQ(folder.transferredBytes, 14);
    EXPECT_EQ(folder.status, S::transferring);
    EXPECT_EQ(shown.at(2).deviceId, QStringLiteral("b"));  // another sender's folder of the same name
    EXPECT_FALSE(isFolderRowId(shown.at(1).id));
}

TEST(FoldReceivedFolders, AFolderIsCompletedOnlyWhenEveryFileIs) {
    using S = FileTransferStatus;
    // A running file outranks a failed one, and a failed one outranks completed ones.
    const struct {
        S first;
        S second;
        S folder;
    } cases[] = {
        {S::completed, S::completed, S::completed},
        {S::failed, S::completed, S::failed},
        {S::failed, S::transferring, S::transferring},
    };
    for (const auto &c : cases) {
        FileTransferTask broken = received(QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("Docs/a"), c.first);
        // The message is set in each case, even on a completed file. The row passes it on only
        // when that file failed, also while the other file is still transferring.
        broken.errorMessage = QStringLiteral("Disk full");
        const QList<FileTransferTask> shown = foldReceivedFolders(
            {broken, received(QStringLiteral("2"), QStringLiteral("a"), QStringLiteral("Docs/b"), c.second)}, kReceive,
            named);
        ASSERT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.first().status, c.folder);
        EXPECT_EQ(shown.first().errorMessage.has_value(), c.first == S::failed);
    }
    // Without a receive folder (not online yet) nothing is folded.
    EXPECT_EQ(foldReceivedFolders(
                  {received(QStringLiteral("1"), QStringLiteral("a"), QStringLiteral("Docs/a"), S::completed)},
                  QString(), named)
                  .first()
                  .fileName,
              QStringLiteral("a"));
}

}  // namespace
}  // namespace tavvel
