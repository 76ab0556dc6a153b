#pragma once
// Who may write a data folder. A running `serve` holds it alone for its whole run; short-lived
// commands share it while no `serve` runs. A command that finds a `serve` there speaks for
// that peer without writing the folder, since the serve's own saves would be overwritten by
// this process's older view (and the other way round).

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>

namespace tavvel::cli {

class DataFolderLock {
public:
    ~DataFolderLock();
    DataFolderLock(const DataFolderLock &) = delete;
    DataFolderLock &operator=(const DataFolderLock &) = delete;

    // The folder for a `serve` alone. Waits while short-lived commands use it (`waiting` is
    // called once when it has to) unless `stopped` says to give up; throws CliFailure when
    // another `serve` holds it or the wait was given up.
    static QCoro::Task<std::unique_ptr<DataFolderLock>> forServe(QString directory, std::function<void()> waiting,
                                                                 std::function<bool()> stopped);
    // A share for a short-lived command; without one (a `serve` holds the folder) the command
    // must only read it.
    static std::unique_ptr<DataFolderLock> forCommand(const QString &directory);

    // Whether this process may write the folder's files.
    bool mayWrite() const { return _fd >= 0; }

    // The lock file in a data folder.
    static QString lockFile(const QString &directory);

private:
    DataFolderLock() = default;

    int _fd = -1;
};

}  // namespace tavvel::cli
