#pragma once
// The folder that accepted files are written into.

#include <QCoro/QCoroTask>
#include <QString>

#include <chrono>
#include <functional>

namespace tavvel {

// Where the folder may come from; system() gives the real ones, tests give their own.
struct ReceiveDirectorySources {
    QString overrideDirectory;                                       // used as is when not empty
    std::function<QCoro::Task<QString>()> downloadsDirectory;        // "" when the platform has none
    std::function<QCoro::Task<QString>()> documentsDirectory;        // "" when the platform has none
    std::chrono::milliseconds lookupLimit{std::chrono::seconds(3)};  // per platform request

    static ReceiveDirectorySources system();  // current overrides and QStandardPaths
};

// Yields <downloads>/Tavvel, or <documents>/Tavvel when the downloads folder is unknown or
// its lookup outlasts the limit, created with its parents; an override is used as given.
// Throws TimeoutError when the documents lookup outlasts the limit, FileSystemError when
// neither folder is known or the folder cannot be created, and whatever a lookup throws.
QCoro::Task<QString> resolveReceiveDirectory(ReceiveDirectorySources sources);
QCoro::Task<QString> resolveReceiveDirectory();

}  // namespace tavvel
