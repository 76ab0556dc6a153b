#pragma once
// Reading the stores' files.

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace tavvel {

// The file's bytes, or nothing when there is no file at `path`.
// Throws FileSystemError when the file exists but cannot be read, and when it is not a
// regular file: reading a pipe or a device could wait for ever.
std::optional<QByteArray> readFileIfPresent(const QString &path);

// The same, read on a thread of its own: a read that stalls (a hung disk or network share)
// holds up only those waiting for it, so a time-out around the wait can still fire.
QCoro::Task<std::optional<QByteArray>> readFileInBackground(QString path);

}  // namespace tavvel
