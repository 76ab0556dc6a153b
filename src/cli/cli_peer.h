#pragma once
// One running copy for a command: the data folder, the three stores, the controller, and
// a clean end that lets the history files finish writing.

#include "application/transfer_app_controller.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

namespace tavvel {
class FileAppSettingsStore;
class FileDeviceIdentityStore;
class FileTransferHistoryStore;
}  // namespace tavvel

namespace tavvel::cli {

class DataFolderLock;

// A failure whose text is ready to show as it is; what() holds the same text, so errorText()
// shows it unchanged.
class CliFailure : public std::runtime_error {
public:
    explicit CliFailure(const QString &text)
        : std::runtime_error(text.toStdString()),
          m_text(text) {}
    QString text() const { return m_text; }

private:
    QString m_text;
};

class CliPeer {
public:
    struct Options {
        bool discovery = false;
        QString name;  // display name to switch to before start; empty keeps the stored one
        // serve: holds the data folder alone (see DataFolderLock). Otherwise the peer takes its
        // turn with other commands, or, beside a running serve, only reads it.
        bool serve = false;
        // Discovery only listens: the peer is not announced.
        bool listenOnly = false;
        // Off: plain HTTP only (--no-tls). On: plain peers are refused (--encrypted-only).
        bool tls = true;
        bool encryptedOnly = false;
        // Called once when the peer has to wait for other commands on its data folder.
        std::function<void()> waitingForFolder;
        // Says that a peer waiting for its data folder is to give up.
        std::function<bool()> stopped;
    };

    ~CliPeer();

    // Builds the stores over the data folder (with the current storage overrides) and the
    // controller. Throws FileSystemError when no data folder can be created, CliFailure when
    // a serve finds another serve on it.
    static QCoro::Task<std::unique_ptr<CliPeer>> create(Options options);

    TransferAppController &controller() { return *_controller; }
    QString dataDirectory() const { return m_dataDirectory; }

    // Stores the display name given in the options, so the peer is known by it from its very
    // first announcement, then starts the controller and waits until discovery, if wanted,
    // runs or failed. Throws CliFailure with the status line when it did not come online, and
    // when a peer that only reads its data folder is given another name.
    QCoro::Task<void> start();

    // False beside a running serve: nothing in the data folder is written.
    bool mayWriteDataFolder() const;

    // Waits, within `limit`, until no history, identity or settings write is pending, so
    // ending the process loses nothing the controller recorded.
    QCoro::Task<void> settle(std::chrono::milliseconds limit = std::chrono::seconds(10));

    // Writes actually made to the transfer history file, and saves asked for.
    int transferHistoryWrites() const;
    int transferHistorySaveRequests() const;

private:
    CliPeer() = default;

    Options m_options;
    QString m_dataDirectory;
    std::shared_ptr<FileTransferHistoryStore> m_history;
    std::shared_ptr<FileDeviceIdentityStore> m_identity;
    std::shared_ptr<FileAppSettingsStore> m_settings;
    std::unique_ptr<DataFolderLock> m_lock;
    std::unique_ptr<TransferAppController> _controller;
};

}  // namespace tavvel::cli
