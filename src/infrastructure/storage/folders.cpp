/*
 * Makes a folder path ready for use, counting an empty path as a failure without trying mkpath.
 */
#include "infrastructure/storage/folders.h"

#include "domain/errors.h"

#include <QDir>

namespace tavvel {

QString createFolderOrThrow(const QString &path, const QString &failureText) {
    if (path.isEmpty() || !QDir().mkpath(path)) {
        throw FileSystemError(failureText, path);
    }
    return QDir::cleanPath(path);
}

}  // namespace tavvel
