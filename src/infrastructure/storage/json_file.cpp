#include "infrastructure/storage/json_file.h"

#include "domain/errors.h"

#include <QFile>
#include <QFileInfo>

namespace tavvel {

std::optional<QByteArray> readFileIfPresent(const QString &path) {
    if (!QFileInfo::exists(path)) {
        return std::nullopt;
    }
    QFile file(path);
    if (QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        throw FileSystemError(QStringLiteral("Could not read the file: %1")
                                  .arg(QFileInfo(path).isDir() ? QStringLiteral("Is a directory")
                                                                : file.errorString()),
                              path);
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw FileSystemError(QStringLiteral("Could not read the file: %1").arg(file.errorString()), path);
    }
    return bytes;
}

}  // namespace tavvel
