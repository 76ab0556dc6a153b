#pragma once
// Turns the controller's data-free change notifications into events: which devices came
// and went, which messages arrived, how transfers moved. Progress is thinned out so a fast
// transfer reports a few times a second rather than once per network read.

#include "application/transfer_app_controller.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>

#include <chrono>
#include <optional>

namespace tavvel::cli {

// Speed figures that travel with a progress or final transfer event.
struct TransferPace {
    double bytesPerSecond = 0;  // since the previous report (average on the final event)
    qint64 elapsedMs = 0;       // since the transfer was first seen
};

class ControllerWatcher : public QObject {
    Q_OBJECT
public:
    ControllerWatcher(TransferAppController &controller, std::chrono::milliseconds progressInterval,
                      QObject *parent = nullptr);
    ~ControllerWatcher() override;

    // Takes the controller's status as already known and reports what changes from here on;
    // devices known so far are reported at once. Messages and transfers loaded from history
    // are known too: when the watcher was made before the start, those the start loaded,
    // so that what arrived while the start ended is still reported; otherwise those the
    // controller holds now.
    void begin();

Q_SIGNALS:
    void statusChanged(const QString &status);
    // History that could not be loaded, or that cannot be saved (and, with an empty text,
    // that it is saved again).
    void historyWarning(const QString &warning);
    void historySaveErrorChanged(const QString &error);
    void deviceSeen(const tavvel::RemoteDevice &device, bool isNew);
    void deviceGone(const tavvel::RemoteDevice &device);
    void messageAdded(const tavvel::IncomingMessage &message);
    void transferStarted(const tavvel::FileTransferTask &task);
    void transferProgress(const tavvel::FileTransferTask &task, const tavvel::cli::TransferPace &pace);
    void transferFinished(const tavvel::FileTransferTask &task, const tavvel::cli::TransferPace &pace);
    void transferRemoved(const tavvel::FileTransferTask &task);

private:
    struct Tracked {
        FileTransferTask last;
        QElapsedTimer sinceStart;
        QElapsedTimer sinceReport;
        qint64 reportedBytes = 0;
        qint64 startBytes = 0;
        bool reportedTransferring = false;
    };

    void _onChanged();
    void _takeHistory();
    void _checkStatus();
    void _checkDevices();
    void _checkMessages();
    void _checkTransfers();
    void _checkTransfer(const FileTransferTask &task);
    static bool _sameDevice(const RemoteDevice &a, const RemoteDevice &b);

    TransferAppController &_controller;
    TransferAppController::ListenerId m_listener = 0;
    std::chrono::milliseconds m_progressInterval;
    bool m_active = false;
    bool m_historyTaken = false;
    bool m_checking = false;
    bool m_changedAgain = false;
    std::optional<QString> m_status;
    QString m_historyWarning;
    QString m_historySaveError;
    QHash<QString, RemoteDevice> m_devices;
    // The controller's device revision last compared; none right after begin().
    std::optional<quint64> m_devicesRevision;
    QSet<QString> m_messageIds;
    QHash<QString, Tracked> m_transfers;
    // Changes recorded since the last pass, in the order they happened.
    QList<FileTransferTask> m_recorded;
    bool m_rescanTransfers = false;
};

}  // namespace tavvel::cli

Q_DECLARE_METATYPE(tavvel::cli::TransferPace)
