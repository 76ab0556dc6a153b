#pragma once
// Folders chosen on the command line or in the environment instead of the platform's,
// so that two copies can run side by side on one machine.

#include <QString>

class QCommandLineParser;

namespace tavvel {

struct StorageOverrides {
    QString dataDir;     // replaces the application data directory when not empty
    QString receiveDir;  // replaces the receive folder when not empty
};

// Adds --data-dir and --receive-dir to an executable's options.
void addStorageOptions(QCommandLineParser &parser);

// The options given to `parser`, each falling back to TAVVEL_DATA_DIR / TAVVEL_RECEIVE_DIR.
StorageOverrides storageOverridesFrom(const QCommandLineParser &parser);

// Only the environment variables (for programs without those options).
StorageOverrides storageOverridesFromEnvironment();

// Makes `overrides` the ones that resolveAppSupportDirectory() and resolveReceiveDirectory() use.
void applyStorageOverrides(const StorageOverrides &overrides);
StorageOverrides currentStorageOverrides();

}  // namespace tavvel
