#pragma once
// A folder received whole is shown as one row: its name with the number of files, their bytes
// together and one state, instead of a row for every file in it.

#include "domain/file_transfer_task.h"

#include <QList>
#include <QString>

#include <functional>

namespace tavvel {

// Replaces the received transfers (accepted, so placed) whose files lie in a sub-folder of
// `receiveDirectory` with one transfer per sender and top folder, where the newest of them
// was. It is named by `folderName(name, fileCount)`, counts all their bytes, is `transferring`
// while any is, else `failed` when any failed, else `completed`, and points at the folder.
// Everything else stays as it is. An empty `receiveDirectory` folds nothing.
QList<FileTransferTask> foldReceivedFolders(const QList<FileTransferTask> &transfers, const QString &receiveDirectory,
                                            const std::function<QString(const QString &, int)> &folderName);

// The id such a folder's row carries.
bool isFolderRowId(const QString &id);

}  // namespace tavvel
