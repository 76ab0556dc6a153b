#pragma once
// Where the identity, settings and history files live.

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>

namespace tavvel {

// Where the folder may come from; system() gives the real ones, tests give their own.
struct AppSupportSources {
    QString overrideDirectory;                    // used as is when not empty
    std::function<QString()> supportDirectory;    // the platform's per-application folder, "" if none
    std::function<QString()> temporaryDirectory;  // the system's temporary folder

    static AppSupportSources system();  // current overrides, AppDataLocation, QDir::tempPath()
};

// Yields the application data directory, created with its parents. An override is used as
// given and its creation failing is an error; otherwise the platform's folder, falling
// back to <temp>/tavvel when that is unavailable or cannot be created.
// Throws FileSystemError when the chosen folder cannot be created.
QCoro::Task<QString> resolveAppSupportDirectory(AppSupportSources sources);
QCoro::Task<QString> resolveAppSupportDirectory();

}  // namespace tavvel
