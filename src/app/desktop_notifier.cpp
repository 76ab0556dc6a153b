/*
 * Turns controller signals into calls to the notification service, and the service's signals back
 * into dashboard actions. New messages are found by comparing the list with the newest id already
 * seen; offers are looked at again one event-loop turn later. Both end in _show, which sends the
 * request without waiting and files a target in m_shown under the id the service returns. That
 * table is what a click, a settled offer or a closed notification is matched against, so an entry
 * must leave it once it has been handled.
 */
#include "app/desktop_notifier.h"

#include "application/transfer_app_controller.h"
#include "presentation/chat_message_list.h"
#include "presentation/platform_services.h"
#include "presentation/transfer_dashboard.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

namespace tavvel {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");
// The notification service reports this key when the notification itself is clicked, not one of
// its buttons.
const QString kDefaultAction = QStringLiteral("default");
const QString kAcceptAction = QStringLiteral("accept");
const QString kRejectAction = QStringLiteral("reject");
// A flood of messages shows no more than this many at once; the oldest make room.
constexpr int kMostShown = 20;
// Messages looked at per change: more arrive between two changes only in a flood.
constexpr int kNewestLookedAt = 20;
// Counted in UTF-16 units, as QString::left cuts.
constexpr int kLongestBody = 200;

QDBusMessage notificationCall(const QString &method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

}  // namespace

DesktopNotifier::DesktopNotifier(TransferAppController &controller, TransferDashboard &dashboard,
                                 const DesktopSettings &settings, Options options, QObject *parent)
    : QObject(parent),
      m_controller(controller),
      m_dashboard(dashboard),
      m_settings(settings),
      m_options(std::move(options)) {
    // Marks the newest message as already known. An empty history leaves an empty id, so the first
    // message to arrive afterwards counts as new.
    const auto markHistorySeen = [this] {
        const QList<IncomingMessage> messages = m_controller.messages();
        m_newestSeenMessageId = messages.isEmpty() ? QString() : messages.first().id;
    };
    markHistorySeen();
    // What the history brings is not news.
    connect(&m_controller, &TransferAppController::historyLoadEnded, this, markHistorySeen);
    connect(&m_controller, &TransferAppController::changed, this, &DesktopNotifier::_messagesChanged);
    connect(&m_controller, &TransferAppController::transferRecorded, this, &DesktopNotifier::_transferRecorded);
    connect(&m_controller, &TransferAppController::transfersRemoved, this,
            [this](const QList<FileTransferTask> &tasks) {
                for (const FileTransferTask &task : tasks) {
                    _offerSettled(task.id);
                }
            });

    // QDBusConnection takes slots by name, so these signatures must match the declarations in the
    // header; a mismatch shows only at run time, as a failed connection.
    m_options.bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                          SLOT(_actionInvoked(uint, QString)));
    m_options.bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                          SLOT(_closed(uint, uint)));
    // Asked without blocking the start. Until the answer comes, or if it is an error,
    // m_serviceHasActions stays false and offers are shown without Accept and Reject.
    auto *asking =
        new QDBusPendingCallWatcher(m_options.bus.asyncCall(notificationCall(QStringLiteral("GetCapabilities"))), this);
    connect(asking, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        const QDBusPendingReply<QStringList> reply = *call;
        m_serviceHasActions = !reply.isError() && reply.value().contains(QStringLiteral("actions"));
        call->deleteLater();
    });
}

// Message notifications are left standing. The calls are made here and not through _close, which
// would remove entries from the hash being walked.
DesktopNotifier::~DesktopNotifier() {
    // An offer's buttons would act on a peer that is gone.
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
        if (!it->transferId.isEmpty()) {
            QDBusMessage close = notificationCall(QStringLiteral("CloseNotification"));
            close << it.key();
            m_options.bus.call(close, QDBus::NoBlock);
        }
    }
}

// With no windowActive callback the window counts as inactive, so the setting alone decides.
bool DesktopNotifier::_announcing() const {
    return m_settings.notificationsEnabled() && !(m_options.windowActive && m_options.windowActive());
}

void DesktopNotifier::_messagesChanged() {
    const QList<IncomingMessage> messages = m_controller.messages();  // newest first
    if (messages.isEmpty() || messages.first().id == m_newestSeenMessageId) {
        return;
    }
    if (!m_controller.historyLoadHasEnded()) {
        // The history arriving at start is not news.
        m_newestSeenMessageId = messages.first().id;
        return;
    }
    // The list runs newest first, and prepending turns it round so notifications appear in order
    // of arrival: with m3 last seen and m5, m4, m3 in the list, this collects m4, m5. If the seen
    // message is no longer in the list, the size limit ends the walk.
    QList<IncomingMessage> arrived;
    for (const IncomingMessage &message : messages) {
        if (message.id == m_newestSeenMessageId || arrived.size() == kNewestLookedAt) {
            break;
        }
        arrived.prepend(message);
    }
    // Moved before the check below, so messages that came while the window was active are not
    // announced later as if they were new.
    m_newestSeenMessageId = messages.first().id;
    if (!_announcing()) {
        return;
    }
    const TransferStrings strings = m_dashboard.strings();
    for (const IncomingMessage &message : std::as_const(arrived)) {
        // The list also holds messages sent from here, which move the mark but are no news to the
        // user.
        if (message.isOutbound) {
            continue;
        }
        QString body;
        switch (message.kind) {
        case MessageKind::image: body = strings.imageMessage(); break;
        case MessageKind::audio: body = strings.audioMessage(); break;
        case MessageKind::video: body = strings.videoMessage(); break;
        default: body = message.content.left(kLongestBody); break;
        }
        const QString summary =
            message.groupName ? *message.groupName + QStringLiteral(" · ") + message.deviceName : message.deviceName;
        // The empty transfer id marks a message: its notification gets no decision buttons, and a
        // click can only open the conversation.
        _show({message.deviceId, message.groupId.value_or(QString()), QString()}, summary, body, false);
    }
}

void DesktopNotifier::_transferRecorded(const FileTransferTask &task) {
    if (task.direction != FileTransferDirection::receive) {
        return;
    }
    if (task.status != FileTransferStatus::awaitingDecision) {
        _offerSettled(task.id);
        return;
    }
    // An offer may be recorded more than once while it waits. Whether the user is looking is
    // judged now, on arrival, and not again in the delayed step.
    if (m_announcedOffers.contains(task.id) || !_announcing()) {
        return;
    }
    // Looked at once the offer has been handed out: a folder's later files take the answer given
    // for the folder, and a trusted device's offers are accepted at once; only what still waits asks.
    QTimer::singleShot(0, this, [this, task] {
        // `task` is captured by copy, since the signal's reference may be gone by then. With
        // `this` as context, the call is dropped if the notifier is destroyed first.
        if (m_controller.awaitsDecision(task.id)) {
            _announceOffer(task);
        }
    });
}

void DesktopNotifier::_announceOffer(const FileTransferTask &task) {
    // Checked again because two records of one offer can both queue a delayed call before either
    // has run.
    if (m_announcedOffers.contains(task.id)) {
        return;
    }
    // Keeps the set from growing for as long as the program runs: with 256 ids stored, the next
    // offer empties it and becomes its only entry.
    if (m_announcedOffers.size() >= 256) {
        m_announcedOffers.clear();
    }
    m_announcedOffers.insert(task.id);
    const TransferStrings strings = m_dashboard.strings();
    const QString folder = _transferDecisionFolder(task);
    _show({task.deviceId, task.groupId.value_or(QString()), task.id}, task.deviceName,
          strings.wantsToSend(task.fileName) +
              (folder.isEmpty() ? QString() : QLatin1Char('\n') + strings.folderDecisionNote(folder)),
          true);
}

// Returns straight after _close, which removes the entry and so invalidates the iterator. An offer
// whose Notify reply is still pending is not found here; the reply handler in _show closes that
// one.
void DesktopNotifier::_offerSettled(const QString &transferId) {
    // Decided in the window, rejected, or expired: its buttons have nothing left to do.
    for (auto it = m_shown.cbegin(); it != m_shown.cend(); ++it) {
        if (it->transferId == transferId) {
            _close(it.key());
            return;
        }
    }
}

void DesktopNotifier::_show(Target target, const QString &summary, const QString &body, bool withDecision) {
    const TransferStrings strings = m_dashboard.strings();
    // The service expects a flat list of pairs, each key followed by its label.
    QStringList actions{kDefaultAction, strings.openTavvel()};
    if (withDecision && m_serviceHasActions) {
        actions << kAcceptAction << strings.accept() << kRejectAction << strings.reject();
    }
    const QVariantMap hints{
        {QStringLiteral("desktop-entry"), QStringLiteral("org.tavvel.Tavvel")},
        {QStringLiteral("category"), withDecision ? QStringLiteral("transfer") : QStringLiteral("im.received")}};
    QDBusMessage notify = notificationCall(QStringLiteral("Notify"));
    // The order and exact types are fixed by the Notify method: application name, id to replace (0
    // for a new notification), icon, summary, body, actions, hints, and timeout, where -1 leaves
    // the duration to the service. The casts keep the D-Bus signature right.
    notify << QStringLiteral("Tavvel") << uint(0) << QStringLiteral("org.tavvel.Tavvel") << summary << body << actions
           << hints << int(-1);
    auto *showing = new QDBusPendingCallWatcher(m_options.bus.asyncCall(notify), this);
    connect(showing, &QDBusPendingCallWatcher::finished, this,
            [this, target = std::move(target)](QDBusPendingCallWatcher *call) {
                const QDBusPendingReply<uint> reply = *call;
                call->deleteLater();
                if (reply.isError()) {
                    return;  // no notification service: the unread marks still tell
                }
                if (m_shown.size() >= kMostShown) {
                    _close(m_shown.cbegin().key());
                }
                m_shown.insert(reply.value(), target);
                // The offer may have been settled between the request and this reply, when m_shown
                // had no entry for _offerSettled to find.
                if (!target.transferId.isEmpty() && !m_controller.awaitsDecision(target.transferId)) {
                    _close(reply.value());  // decided while the service was showing it
                }
            });
}

// Takes the id by value because callers pass keys of m_shown, which the removal destroys. The
// entry goes first, so a late signal for this id finds nothing.
void DesktopNotifier::_close(uint id) {
    m_shown.remove(id);
    QDBusMessage close = notificationCall(QStringLiteral("CloseNotification"));
    close << id;
    m_options.bus.asyncCall(close);
}

void DesktopNotifier::_actionInvoked(uint id, const QString &action) {
    const auto found = m_shown.constFind(id);
    if (found == m_shown.cend()) {
        return;  // another application's, or one already handled
    }
    // Copied before the erase, which would leave a reference dangling. Erasing first also means a
    // second signal for the same notification does nothing.
    const Target target = *found;
    m_shown.erase(found);
    if (action == kAcceptAction && !target.transferId.isEmpty()) {
        m_dashboard.acceptTransfer(target.transferId);
        return;
    }
    if (action == kRejectAction && !target.transferId.isEmpty()) {
        m_dashboard.rejectTransfer(target.transferId);
        return;
    }
    // Reached by a click on the notification or by any other key. For an offer this opens the
    // conversation and leaves the decision open.
    if (m_options.bringWindowForward) {
        m_options.bringWindowForward();
    }
    // A group message carries the sender's device id too, so the group is tested first.
    if (!target.groupId.isEmpty()) {
        m_dashboard.selectGroup(target.groupId);
    } else {
        m_dashboard.selectDevice(target.deviceId);
    }
}

// Also arrives for notifications of other programs or ones closed here; removing an absent id has
// no effect.
void DesktopNotifier::_closed(uint id, uint /*reason*/) { m_shown.remove(id); }

}  // namespace tavvel
