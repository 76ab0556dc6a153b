#include "cli/controller_watcher.h"

#include <QList>

#include <algorithm>

namespace tavvel::cli {

ControllerWatcher::ControllerWatcher(TransferAppController &controller, std::chrono::milliseconds progressInterval,
                                     QObject *parent)
    : QObject(parent),
      _controller(controller),
      m_progressInterval(progressInterval) {
    m_listener = _controller.addListener([this] { _onChanged(); });
    connect(&_controller, &TransferAppController::transferRecorded, this, [this](const FileTransferTask &task) {
        // Handled with the change notification that follows.
        if (m_active) {
            m_recorded.append(task);
        }
    });
    connect(&_controller, &TransferAppController::transfersRemoved, this, [this](const QList<FileTransferTask> &tasks) {
        if (!m_active) {
            return;
        }
        for (const FileTransferTask &task : tasks) {
            m_recorded.removeIf([&](const FileTransferTask &recorded) { return recorded.id == task.id; });
            if (m_transfers.remove(task.id)) {
                Q_EMIT transferRemoved(task);
            }
        }
    });
    connect(&_controller, &TransferAppController::historyLoadEnded, this, [this] {
        if (!m_active) {
            _takeHistory();
        }
    });
}

ControllerWatcher::~ControllerWatcher() { _controller.removeListener(m_listener); }

void ControllerWatcher::begin() {
    m_status = _controller.status();
    // History problems found during the start are news: the first pass reports them.
    m_historyWarning.clear();
    m_historySaveError.clear();
    // Devices are never restored from history: any already known were heard during the
    // start and are news to whoever reads the output, so the first pass reports them.
    m_devices.clear();
    m_devicesRevision.reset();
    if (!m_historyTaken) {
        _takeHistory();
    }
    m_active = true;
    m_rescanTransfers = true;
    _onChanged();
}

void ControllerWatcher::_takeHistory() {
    m_historyTaken = true;
    m_messageIds.clear();
    const QList<IncomingMessage> messages = _controller.messages();
    for (const IncomingMessage &message : messages) {
        m_messageIds.insert(message.id);
    }
    m_transfers.clear();
    const QList<FileTransferTask> transfers = _controller.transfers();
    for (const FileTransferTask &task : transfers) {
        Tracked tracked;
        tracked.last = task;
        tracked.sinceStart.start();
        tracked.sinceReport.start();
        tracked.reportedBytes = tracked.startBytes = task.transferredBytes;
        m_transfers.insert(task.id, tracked);
    }
}

void ControllerWatcher::_onChanged() {
    if (!m_active) {
        return;
    }
    // A receiver of our events may change the controller, which notifies at once; that
    // change is picked up by another pass instead of a nested one.
    if (m_checking) {
        m_changedAgain = true;
        return;
    }
    m_checking = true;
    do {
        m_changedAgain = false;
        _checkStatus();
        _checkDevices();
        _checkMessages();
        _checkTransfers();
    } while (m_changedAgain || !m_recorded.isEmpty());
    m_checking = false;
}

void ControllerWatcher::_checkStatus() {
    const auto status = _controller.status();
    if (status != m_status) {
        m_status = status;
        Q_EMIT statusChanged(status.value_or(QString()));
    }
    const QString warning = _controller.historyWarning();
    if (warning != m_historyWarning) {
        m_historyWarning = warning;
        if (!warning.isEmpty()) {
            Q_EMIT historyWarning(warning);
        }
    }
    const QString saveError = _controller.historySaveError();
    if (saveError != m_historySaveError) {
        m_historySaveError = saveError;
        Q_EMIT historySaveErrorChanged(saveError);
    }
}

bool ControllerWatcher::_sameDevice(const RemoteDevice &a, const RemoteDevice &b) {
    // A fresh lastSeenAt alone is not news: discovery repeats every few seconds.
    return a.name == b.name && a.platform == b.platform && a.host == b.host && a.port == b.port &&
           a.avatarEmoji == b.avatarEmoji && a.scheme == b.scheme;
}

void ControllerWatcher::_checkDevices() {
    // Every change notifies, and most (transfer steps) leave the devices as they were.
    if (m_devicesRevision == _controller.devicesRevision()) {
        return;
    }
    m_devicesRevision = _controller.devicesRevision();
    const QList<RemoteDevice> current = _controller.devices();
    QSet<QString> present;
    for (const RemoteDevice &device : current) {
        present.insert(device.id);
        const auto known = m_devices.constFind(device.id);
        if (known == m_devices.constEnd()) {
            m_devices.insert(device.id, device);
            Q_EMIT deviceSeen(device, true);
        } else if (!_sameDevice(*known, device)) {
            m_devices.insert(device.id, device);
            Q_EMIT deviceSeen(device, false);
        } else {
            m_devices.insert(device.id, device);
        }
    }
    if (present.size() != m_devices.size()) {
        const QList<QString> ids = m_devices.keys();
        for (const QString &id : ids) {
            if (!present.contains(id)) {
                const RemoteDevice gone = m_devices.take(id);
                Q_EMIT deviceGone(gone);
            }
        }
    }
}

void ControllerWatcher::_checkMessages() {
    const QList<IncomingMessage> messages = _controller.messages();
    // Newest first: the new ones are at the front; report them oldest first.
    QList<IncomingMessage> added;
    for (const IncomingMessage &message : messages) {
        if (m_messageIds.contains(message.id)) {
            break;
        }
        added.prepend(message);
    }
    if (added.isEmpty()) {
        return;
    }
    // Kept up to date message by message; rebuilt only when ids of messages that have left
    // the history pile up, so a busy peer does not rebuild it for every message.
    if (m_messageIds.size() + added.size() > 2 * messages.size()) {
        m_messageIds.clear();
        for (const IncomingMessage &message : messages) {
            m_messageIds.insert(message.id);
        }
    } else {
        for (const IncomingMessage &message : added) {
            m_messageIds.insert(message.id);
        }
    }
    for (const IncomingMessage &message : added) {
        Q_EMIT messageAdded(message);
    }
}

// Compares the whole history once, when watching begins (the start may have changed records
// before any change was followed); from then on each recorded change is handled by itself.
void ControllerWatcher::_checkTransfers() {
    if (m_rescanTransfers) {
        m_rescanTransfers = false;
        m_recorded.clear();
        const QList<FileTransferTask> transfers = _controller.transfers();
        // Oldest first, so that several new transfers are reported in the order they began.
        for (auto it = transfers.crbegin(); it != transfers.crend(); ++it) {
            _checkTransfer(*it);
        }
        // Every present id is tracked by now, so a larger table means a record was removed.
        if (m_transfers.size() > transfers.size()) {
            QSet<QString> present;
            for (const FileTransferTask &task : transfers) {
                present.insert(task.id);
            }
            const QList<QString> ids = m_transfers.keys();
            for (const QString &id : ids) {
                if (!present.contains(id)) {
                    Q_EMIT transferRemoved(m_transfers.take(id).last);
                }
            }
        }
    }
    while (!m_recorded.isEmpty()) {
        _checkTransfer(m_recorded.takeFirst());
    }
}

void ControllerWatcher::_checkTransfer(const FileTransferTask &task) {
    auto found = m_transfers.find(task.id);
    if (found == m_transfers.end()) {
        Tracked tracked;
        tracked.last = task;
        tracked.sinceStart.start();
        tracked.sinceReport.start();
        found = m_transfers.insert(task.id, tracked);
        Q_EMIT transferStarted(task);
        if (isFinal(task.status)) {
            Q_EMIT transferFinished(task, TransferPace{});
        }
        return;
    }
    Tracked &tracked = *found;
    if (tracked.last == task) {
        return;
    }
    const bool wasFinal = isFinal(tracked.last.status);
    if (wasFinal && !isFinal(task.status)) {
        // A transfer that had ended goes on (it is resumed): it starts again.
        tracked = Tracked();
        tracked.last = task;
        tracked.sinceStart.start();
        tracked.sinceReport.start();
        Q_EMIT transferStarted(task);
        return;
    }
    tracked.last = task;
    if (isFinal(task.status)) {
        if (!wasFinal) {
            TransferPace pace;
            pace.elapsedMs = tracked.sinceStart.elapsed();
            // Too short a time says nothing about speed.
            if (tracked.reportedTransferring && pace.elapsedMs >= 50) {
                // From the first report on: a sender's first report already counts one piece.
                pace.bytesPerSecond =
                    double(task.transferredBytes - tracked.startBytes) * 1000.0 / double(pace.elapsedMs);
            } else {
                pace.elapsedMs = 0;
            }
            Q_EMIT transferFinished(task, pace);
        }
        return;
    }
    if (task.status != FileTransferStatus::transferring) {
        return;
    }
    if (!tracked.reportedTransferring) {
        // The upload begins now; speed is measured from here, not from the offer.
        tracked.reportedTransferring = true;
        tracked.sinceStart.restart();
        tracked.sinceReport.restart();
        tracked.startBytes = tracked.reportedBytes = task.transferredBytes;
        Q_EMIT transferProgress(task, TransferPace{0, 0});
        return;
    }
    const qint64 sinceReport = tracked.sinceReport.elapsed();
    if (sinceReport < m_progressInterval.count()) {
        return;
    }
    TransferPace pace;
    pace.elapsedMs = tracked.sinceStart.elapsed();
    pace.bytesPerSecond =
        sinceReport > 0 ? double(task.transferredBytes - tracked.reportedBytes) * 1000.0 / double(sinceReport) : 0;
    tracked.reportedBytes = task.transferredBytes;
    tracked.sinceReport.restart();
    Q_EMIT transferProgress(task, pace);
}

}  // namespace tavvel::cli
