/*
 * Picks the application data folder by trying sources in order and creates the one it returns. A
 * non-empty override ends the search, even when creating it fails; otherwise the platform's folder
 * is tried, and the temporary one serves last. Failures of the platform's folder are logged and
 * passed over, while the other two throw.
 */
#include "infrastructure/storage/app_support_directory.h"

#include "infrastructure/storage/folders.h"
#include "infrastructure/storage/storage_log.h"
#include "infrastructure/storage/storage_overrides.h"

#include <QDir>
#include <QStandardPaths>

namespace tavvel {

namespace {

// An empty path counts as a failure, so a platform without a folder leads to the fallback.
bool create(const QString &path) { return !path.isEmpty() && QDir().mkpath(path); }

QString createDataFolder(const QString &path) {
    return createFolderOrThrow(path, QStringLiteral("Could not create the application data folder"));
}

}  // namespace

AppSupportSources AppSupportSources::system() {
    // Only the override is read now; the two lookups run when the resolver calls them.
    return {currentStorageOverrides().dataDir,
            [] { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); },
            [] { return QDir::tempPath(); }};
}

QCoro::Task<QString> resolveAppSupportDirectory(AppSupportSources sources) {
    if (!sources.overrideDirectory.isEmpty()) {
        co_return createDataFolder(sources.overrideDirectory);
    }
    QString platform;
    try {
        // An unset supportDirectory reads as "no folder"; temporaryDirectory has no such check and
        // must be set whenever the fallback is reached.
        platform = sources.supportDirectory ? sources.supportDirectory() : QString();
    } catch (...) {
        qCWarning(lcStorage) << "The platform's data folder could not be looked up; the temporary folder serves.";
        platform.clear();  // any failure of the platform's answer means: use the fallback
    }
    if (create(platform)) {
        co_return QDir::cleanPath(platform);
    }
    if (!platform.isEmpty()) {
        qCWarning(lcStorage) << "The platform's data folder could not be created; the temporary folder serves:"
                             << platform;
    }
    co_return createDataFolder(sources.temporaryDirectory() + QStringLiteral("/tavvel"));
}

QCoro::Task<QString> resolveAppSupportDirectory() { return resolveAppSupportDirectory(AppSupportSources::system()); }

}  // namespace tavvel
