#pragma once
// Desktop notifications, through the freedesktop notification service over D-Bus, of the
// messages and file offers that arrive while the window is not active. Clicking one opens its
// conversation; an offer's Accept and Reject work from the notification where the service shows
// actions. The headless peer has none of this.

#include "domain/file_transfer_task.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>

namespace tavvel {

class DesktopSettings;
class TransferAppController;
class TransferDashboard;

class DesktopNotifier : public QObject {
    Q_OBJECT

public:
    struct Options {
        QDBusConnection bus = QDBusConnection::sessionBus();
        // Whether the user is looking at the window now (then nothing is announced).
        std::function<bool()> windowActive;
        std::function<void()> bringWindowForward;
    };

    DesktopNotifier(TransferAppController &controller, TransferDashboard &dashboard, const DesktopSettings &settings,
                    Options options, QObject *parent = nullptr);
    ~DesktopNotifier() override;

    // The notifications still shown, for tests.
    int shownCount() const { return int(m_shown.size()); }

private Q_SLOTS:
    void _actionInvoked(uint id, const QString &action);
    void _closed(uint id, uint reason);

private:
    // What a notification leads to.
    struct Target {
        QString deviceId;
        QString groupId;
        QString transferId;  // an offer awaiting the decision
    };

    void _messagesChanged();
    void _transferRecorded(const FileTransferTask &task);
    void _announceOffer(const FileTransferTask &task);
    void _offerSettled(const QString &transferId);
    bool _announcing() const;
    void _show(Target target, const QString &summary, const QString &body, bool withDecision);
    void _close(uint id);

    TransferAppController &m_controller;
    TransferDashboard &m_dashboard;
    const DesktopSettings &m_settings;
    Options m_options;
    QString m_newestSeenMessageId;
    bool m_serviceHasActions = false;
    QHash<uint, Target> m_shown;
    QSet<QString> m_announcedOffers;
};

}  // namespace tavvel
