#pragma once
// Reading the stores' files.

#include <QByteArray>
#include <QString>

#include <optional>

namespace tavvel {

// The file's bytes, or nothing when there is no file at `path`.
// Throws FileSystemError when the file exists but cannot be read.
std::optional<QByteArray> readFileIfPresent(const QString &path);

}  // namespace tavvel
