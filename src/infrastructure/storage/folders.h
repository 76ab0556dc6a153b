#pragma once
// Folders the app keeps its files in.

#include <QString>

namespace tavvel {

// Creates the folder and those leading to it, and returns its clean path; throws
// FileSystemError(failureText, path) when it cannot be made.
QString createFolderOrThrow(const QString &path, const QString &failureText);

}  // namespace tavvel
