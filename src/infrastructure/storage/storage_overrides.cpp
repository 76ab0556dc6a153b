/*
 * Collects folder overrides from the environment and the command line, and holds one set for the
 * whole process. Options are registered first, read back once the parser has parsed, and then
 * applied; until that happens the current overrides are empty, which means the platform's folders.
 */
#include "infrastructure/storage/storage_overrides.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QDir>

namespace tavvel {

namespace {

const QString dataDirOption = QStringLiteral("data-dir");
const QString receiveDirOption = QStringLiteral("receive-dir");

StorageOverrides &current() {
    static StorageOverrides overrides;
    return overrides;
}

// Relative folders are taken from the working directory at start, not wherever we are later.
QString absolute(const QString &path) {
    // Empty must stay empty, as it means no override; resolving it would yield the working
    // directory. Started in /home/a, "../data" becomes /home/data.
    return path.isEmpty() ? path : QDir::cleanPath(QDir::current().absoluteFilePath(path));
}

}  // namespace

void addStorageOptions(QCommandLineParser &parser) {
    parser.addOption(
        QCommandLineOption(dataDirOption,
                           QStringLiteral("Folder for the identity, settings and history (default: the platform's "
                                          "application data folder; env TAVVEL_DATA_DIR)."),
                           QStringLiteral("folder")));
    parser.addOption(QCommandLineOption(
        receiveDirOption,
        QStringLiteral("Folder for received files (default: Downloads/Tavvel; env TAVVEL_RECEIVE_DIR)."),
        QStringLiteral("folder")));
}

StorageOverrides storageOverridesFromEnvironment() {
    return {absolute(qEnvironmentVariable("TAVVEL_DATA_DIR")), absolute(qEnvironmentVariable("TAVVEL_RECEIVE_DIR"))};
}

StorageOverrides storageOverridesFrom(const QCommandLineParser &parser) {
    StorageOverrides overrides = storageOverridesFromEnvironment();
    // Tests whether the option was given, not whether it has a value: an explicitly empty
    // --data-dir= clears the folder taken from the environment.
    if (parser.isSet(dataDirOption)) {
        overrides.dataDir = absolute(parser.value(dataDirOption));
    }
    if (parser.isSet(receiveDirOption)) {
        overrides.receiveDir = absolute(parser.value(receiveDirOption));
    }
    return overrides;
}

void applyStorageOverrides(const StorageOverrides &overrides) { current() = overrides; }

StorageOverrides currentStorageOverrides() { return current(); }

}  // namespace tavvel
