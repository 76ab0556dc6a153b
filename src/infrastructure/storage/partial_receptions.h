#pragma once
// Files being received are written into a hidden folder inside the receive folder, under the
// name they are meant to get, and moved to that name only once complete: a file under a
// final name is always whole, and nothing already there is ever replaced.

#include "domain/file_transfer_task.h"

#include <QFile>
#include <QList>
#include <QString>

#include <memory>

namespace tavvel {

// The hidden folder of the receive folder that holds receptions in progress or interrupted.
inline constexpr char kPartialFolderName[] = ".tavvel-partial";

// Where the file meant for `destination` (a path in the receive folder) is written meanwhile.
QString partialFileFor(const QString &destination);

// Creates `path` and opens it for unbuffered writing, failing when anything exists there
// already (no link is followed). On Unix the file also holds an advisory lock while open, so a
// copy starting up beside this one leaves it alone. Nothing when it fails, with `taken` saying
// whether something was in the way and `error` the system's reason otherwise.
std::unique_ptr<QFile> createExclusively(const QString &path, bool *taken, QString *error);

// Opens the partial file at `path`, which must exist, for an interrupted reception to go on:
// cut to its first `keep` bytes and positioned after them. Like createExclusively it follows no
// link and holds the lock; nothing, with `error` the reason, when that fails or another copy
// still writes it.
std::unique_ptr<QFile> openForResuming(const QString &path, qint64 keep, QString *error);

// Moves `from` to `to` in the same folder tree, never replacing what exists at `to`.
enum class MoveOutcome { moved, taken, failed };
MoveOutcome moveWithoutReplacing(const QString &from, const QString &to, QString *error = nullptr);

// Receptions that ended before the app closed. For every incoming transfer that did not
// complete and whose partial file is in a partial folder of `receiveDirectory` (its own, or
// that of a sub-folder a record names), the file is kept for resuming and the record's received
// byte count set to its size. Every other file there (no record refers to it any more) is
// removed, unless another copy is writing it, and a sub-folder's partial folder left empty goes
// too. Returns how many records changed.
int settlePartialReceptions(const QString &receiveDirectory, QList<FileTransferTask> &transfers);

}  // namespace tavvel
