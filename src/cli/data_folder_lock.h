#pragma once
// Who may write a data folder. A running `serve` holds it alone for its whole run; short-lived
// commands take turns with it while no `serve` runs. A command that finds a `serve` there speaks
// for that peer without writing the folder, since the serve's own saves would be overwritten by
// this process's older view (and the other way round); two commands run one after the other for
// the same reason.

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
    // The folder for a short-lived command: waits while another command uses it (`waiting` is
    // called once when it has to) unless `stopped` says to give up. Beside a running `serve` it
    // returns at once, and the command must only read the folder.
    static QCoro::Task<std::unique_ptr<DataFolderLock>> forCommand(QString directory, std::function<void()> waiting,
                                                                   std::function<bool()> stopped);

    // Whether this process may write the folder's files.
    bool mayWrite() const { return m_fd >= 0; }

    // The lock file in a data folder, and the one commands take turns on.
    static QString lockFile(const QString &directory);
    static QString commandLockFile(const QString &directory);

private:
    DataFolderLock() = default;

    int m_fd = -1;         // the folder's lock: alone for a serve, in common for commands
    int m_commandFd = -1;  // a command's turn
};

}  // namespace tavvel::cli
