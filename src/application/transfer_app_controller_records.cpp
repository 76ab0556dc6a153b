#include "application/transfer_app_controller.h"

#include "application/transfer_app_controller_parts.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/peer_key_store.h"
#include "infrastructure/storage/transfer_history_store.h"

#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

// co_await takes names only: see "Coroutines and g++ 12" in README.md.

namespace tavvel {

using namespace controller_parts;

namespace {

constexpr int kMessageHistoryLimit = 100;
// Finished transfers beyond this many are forgotten, oldest first, in memory and in the file
// alike, so a restart brings back what was shown; transfers still under way are kept whatever
// their number (the server bounds the offers it holds).
constexpr int kTransferHistoryLimit = 1000;
constexpr qint64 kSilenceLimitSeconds = 15;

}  // namespace

// ---------------------------------------------------------------------------------------------
// Record keeping

void TransferAppController::_storeDevice(const RemoteDevice &device) {
    const bool connected = m_connectedDeviceIds.contains(device.id);
    const auto found = m_knownDevices.constFind(device.id);
    if (found == m_knownDevices.cend()) {
        // One address that keeps naming new devices is a flood, not a network; the user's own
        // connections always get in.
        if (!connected && m_devicesPerHost.value(device.host) >= kDevicesPerAddressLimit) {
            return;
        }
        if (m_knownDevices.size() >= kDeviceTableLimit) {
            // The device heard longest ago makes room; the user's connections go last.
            _forgetDevice(m_evictionOrder.empty() ? m_knownDevices.cbegin().key() : m_evictionOrder.begin()->second);
        }
    } else {
        _forgetDevice(device.id);
    }
    m_knownDevices.insert(device.id, device);
    ++m_devicesRevision;
    ++m_devicesPerHost[device.host];
    if (!connected) {
        m_evictionOrder.emplace(device.lastSeenAt, device.id);
    }
    m_deviceNotifications.request();
}

void TransferAppController::_forgetDevice(const QString &id) {
    const auto found = m_knownDevices.find(id);
    if (found == m_knownDevices.end()) {
        return;
    }
    if (--m_devicesPerHost[found->host] <= 0) {
        m_devicesPerHost.remove(found->host);
    }
    m_evictionOrder.erase({found->lastSeenAt, id});
    m_knownDevices.erase(found);
    ++m_devicesRevision;
}

void TransferAppController::_rememberMessage(const IncomingMessage &message) {
    IncomingMessage stored = message;
    if (message.groupId && !message.groupMembers.isEmpty()) {
        const DateTime now = DateTime::now();
        GroupConversation group;
        group.id = *message.groupId;
        group.name = message.groupName.value_or(message.deviceName);
        group.members = message.groupMembers;
        group.createdAt = now;
        group.updatedAt = now;
        const auto known = std::find_if(m_knownGroups.cbegin(), m_knownGroups.cend(),
                                        [&](const GroupConversation &g) { return g.id == group.id; });
        if (!message.isOutbound && known != m_knownGroups.cend()) {
            group.members = _membersChangedBy(*known, message.deviceId, group.members);
        }
        if (!message.isOutbound && known != m_knownGroups.cend() && !known->members.isEmpty() &&
            std::none_of(known->members.cbegin(), known->members.cend(),
                         [&](const GroupMember &member) { return member.id == message.deviceId; })) {
            // Knowing a group's id makes no one a member: the text arrives in the sender's own
            // chat, and the group stays as it is.
            stored.groupId.reset();
            stored.groupName.reset();
            stored.groupMembers.clear();
        } else if (_acceptsNewGroup(group)) {
            _rememberGroup(group, false);
        } else {
            // No room for another group: the text still arrives, in the sender's own chat.
            stored.groupId.reset();
            stored.groupName.reset();
            stored.groupMembers.clear();
        }
    }
    m_messageHistory.prepend(stored);
    if (m_messageHistory.size() > kMessageHistoryLimit) {
        m_messageHistory.resize(kMessageHistoryLimit);
    }
    _saveMessages();
    _notify();
}

void TransferAppController::_rememberTransfer(const FileTransferTask &task) {
    if (m_dismissedTransferIds.contains(task.id)) {
        return;
    }
    const auto found = _knowsTransfer(task.id)
                           ? std::find_if(m_transferHistory.begin(), m_transferHistory.end(),
                                          [&](const FileTransferTask &known) { return known.id == task.id; })
                           : m_transferHistory.end();
    bool progressOnly = false;
    if (found == m_transferHistory.end()) {
        m_transferHistory.prepend(task);
        _indexNewSend(task);
        _countTransferId(task.id, +1);
        const QList<FileTransferTask> dropped = _boundTransferHistory(m_transferHistory);
        for (const FileTransferTask &old : dropped) {
            _unindexSend(old, true);
            _countTransferId(old.id, -1);
        }
        Q_EMIT transferRecorded(task);
        if (!dropped.isEmpty()) {
            Q_EMIT transfersRemoved(dropped);
        }
        _acceptIfTrusted(task);
        _applyFolderDecision(task);
    } else {
        progressOnly =
            found->status == FileTransferStatus::transferring && task.status == FileTransferStatus::transferring;
        *found = task;
        Q_EMIT transferRecorded(task);
    }
    if (!progressOnly) {
        m_progressSaveTimer->stop();
        _saveTransfers();
    } else if (!m_progressSaveTimer->isActive()) {
        m_progressSaveTimer->start();
    }
    _notify();
}

QList<GroupMember> TransferAppController::_membersChangedBy(const GroupConversation &group, const QString &senderId,
                                                            QList<GroupMember> members) const {
    // A member whose key was proven over TLS speaks for its own entry only: another member's
    // message cannot move it to another address.
    for (GroupMember &member : members) {
        const auto pinned = member.id != senderId ? m_peerKeys->find(member.id) : std::nullopt;
        if (!pinned || !pinned->tls) {
            continue;
        }
        const auto current = std::find_if(group.members.cbegin(), group.members.cend(),
                                          [&](const GroupMember &known) { return known.id == member.id; });
        if (current != group.members.cend()) {
            member = *current;
        }
    }
    return members;
}

void TransferAppController::_rememberGroup(const GroupConversation &group, bool shouldNotify) {
    const auto stored = std::find_if(m_knownGroups.begin(), m_knownGroups.end(),
                                     [&](const GroupConversation &known) { return known.id == group.id; });
    QList<GroupMember> members;
    if (stored != m_knownGroups.end()) {
        members = stored->members;
    }
    for (const GroupMember &member : group.members) {
        const auto present =
            std::find_if(members.begin(), members.end(), [&](const GroupMember &m) { return m.id == member.id; });
        if (present != members.end()) {
            *present = member;
        } else if (members.size() < kGroupMemberLimit) {
            members.append(member);
        }
    }
    const GroupConversation merged = group.copyWith(members, DateTime::now());
    if (stored == m_knownGroups.end()) {
        m_knownGroups.append(merged);
    } else {
        *stored = merged;
    }
    _saveGroups();
    if (shouldNotify) {
        _notify();
    }
}

// A save reads the collection when the writer is ready for it, not when it is asked for:
// while one write runs, any number of changes cost one waiting request and no copy.
QCoro::Task<void> TransferAppController::_saveWhenReady(std::shared_ptr<SaveSources> sources,
                                                        FileSaves SaveSources::*file, QString fileName,
                                                        std::function<QCoro::Task<void>()> save) {
    FileSaves &saves = (*sources).*file;
    std::optional<QString> failure;
    if (saves.held) {
        failure = QStringLiteral("%1 could not be read at start, so it is left as it is.").arg(fileName);
    } else {
        if (std::exchange(saves.queued, true)) {
            co_return;
        }
        try {
            co_await save();
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        // Normally cleared when the state was read; a save of the same file made elsewhere may
        // have taken this one's place in the writer, and then it is never read.
        saves.queued = false;
    }
    if (saves.failure != failure) {
        saves.failure = failure;
        if (failure) {
            qCWarning(lcApp) << "A history save failed:" << *failure;
        }
        if (sources->controller) {
            sources->controller->_saveOutcomeChanged();
        }
    }
}

void TransferAppController::_saveMessages() {
    if (!m_options.savesHistory) {
        return;
    }
    _saveWhenReady(m_saveSources, &SaveSources::messages, QStringLiteral("messages.json"),
                   [store = m_historyStore, sources = m_saveSources] {
                       return store->saveMessagesFrom([sources] {
                           sources->messages.queued = false;
                           return sources->controller ? sources->controller->m_messageHistory : sources->finalMessages;
                       });
                   });
}

void TransferAppController::_saveTransfers() {
    if (!m_options.savesHistory) {
        return;
    }
    _saveWhenReady(m_saveSources, &SaveSources::transfers, QStringLiteral("transfers.json"),
                   [store = m_historyStore, sources = m_saveSources] {
                       return store->saveTransfersFrom([sources] {
                           sources->transfers.queued = false;
                           return sources->controller ? sources->controller->m_transferHistory
                                                      : sources->finalTransfers;
                       });
                   });
}

void TransferAppController::_saveGroups() {
    if (!m_options.savesHistory) {
        return;
    }
    _saveWhenReady(m_saveSources, &SaveSources::groups, QStringLiteral("groups.json"),
                   [store = m_historyStore, sources = m_saveSources] {
                       return store->saveGroupsFrom([sources] {
                           sources->groups.queued = false;
                           return sources->controller ? sources->controller->groups() : sources->finalGroups;
                       });
                   });
}

QString TransferAppController::historySaveError() const {
    for (const FileSaves *saves : {&m_saveSources->messages, &m_saveSources->transfers, &m_saveSources->groups}) {
        if (saves->failure) {
            return QStringLiteral("History cannot be saved: ") + *saves->failure;
        }
    }
    return QString();
}

void TransferAppController::_saveOutcomeChanged() {
    const QString error = historySaveError();
    // A failing file is written again later, whether or not anything changes meanwhile.
    if (error.isEmpty()) {
        m_saveRetryTimer->stop();
    } else if (!m_saveRetryTimer->isActive()) {
        m_saveRetryTimer->start();
    }
    if (error != m_shownSaveError) {
        m_shownSaveError = error;
        _notify();
    }
}

void TransferAppController::_retryFailedSaves() {
    if (m_saveSources->messages.failure) {
        _saveMessages();
    }
    if (m_saveSources->transfers.failure) {
        _saveTransfers();
    }
    if (m_saveSources->groups.failure) {
        _saveGroups();
    }
}

void TransferAppController::dismissHistoryWarning() {
    if (m_historyWarning.isEmpty()) {
        return;
    }
    m_historyWarning.clear();
    _notify();
}

bool TransferAppController::_acceptsNewGroup(const GroupConversation &group) const {
    const bool known = std::any_of(m_knownGroups.cbegin(), m_knownGroups.cend(),
                                   [&](const GroupConversation &g) { return g.id == group.id; });
    return known || (group.members.size() <= kGroupMemberLimit && m_knownGroups.size() < kPeerGroupLimit);
}

void TransferAppController::_dropExcessGroups() {
    // Groups from before the limits existed: the most recent ones stay, and every group this
    // copy created; the rest were made by peers and are dropped from the file as well.
    if (!m_identity) {
        return;
    }
    const QList<GroupConversation> newestFirst = groups();
    QSet<QString> kept;
    int peerGroups = 0;
    for (const GroupConversation &group : newestFirst) {
        const bool own = !group.members.isEmpty() && group.members.first().id == m_identity->id;
        if (own || (peerGroups < kPeerGroupLimit && group.members.size() <= kGroupMemberLimit)) {
            kept.insert(group.id);
            peerGroups += own ? 0 : 1;
        }
    }
    if (kept.size() == m_knownGroups.size()) {
        return;
    }
    m_knownGroups.removeIf([&](const GroupConversation &group) { return !kept.contains(group.id); });
    _saveGroups();
}

void TransferAppController::_pruneOfflineDevices() {
    // Silent devices go, however they were learned: a peer that once sent a request is not
    // online for ever. Kept are the devices the user connected to and the peers of a
    // conversation in the history, so that an answer can still reach them.
    const DateTime cutoff = DateTime::now().addSeconds(-kSilenceLimitSeconds);
    QSet<QString> inConversation;
    for (const IncomingMessage &message : m_messageHistory) {
        inConversation.insert(message.deviceId);
    }
    for (const FileTransferTask &task : m_transferHistory) {
        inConversation.insert(task.deviceId);
    }
    QStringList expired;
    for (auto it = m_knownDevices.cbegin(); it != m_knownDevices.cend(); ++it) {
        const bool kept =
            !it->discovered && (m_connectedDeviceIds.contains(it.key()) || inConversation.contains(it.key()));
        if (it->lastSeenAt < cutoff && !kept) {
            expired.append(it.key());
        }
    }
    if (expired.isEmpty()) {
        return;
    }
    for (const QString &id : expired) {
        _forgetDevice(id);
    }
    _notify();
}

QCoro::Task<void> TransferAppController::_loadSettings(std::shared_ptr<const bool> abandoned) {
    if (m_settingsLoaded) {
        co_return;
    }
    m_settingsLoaded = true;
    QPointer<TransferAppController> self(this);
    auto store = m_settingsStore;
    std::exception_ptr failure;
    std::optional<AppSettings> loaded;
    auto loading = store->load();
    try {
        loaded = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || (abandoned && *abandoned)) {
        co_return;
    }
    if (failure) {
        m_status = QStringLiteral("Settings could not be loaded: ") + errorText(failure);
    } else {
        m_settings = *loaded;
    }
}

namespace {

// Loads one history file. One that cannot be loaded is moved aside, so that the next save
// does not replace what may still be recovered from it; `problems` gets a line saying so.
// Yields nothing for such a file; `setAside` tells whether it is out of the way.
template <typename Record>
QCoro::Task<std::optional<QList<Record>>> loadHistoryFile(QCoro::Task<QList<Record>> loading, QString path,
                                                          std::shared_ptr<const bool> abandoned,
                                                          std::shared_ptr<QStringList> problems, bool *setAside) {
    std::exception_ptr failure;
    try {
        QList<Record> records = co_await std::move(loading);
        co_return records;
    } catch (...) {
        failure = std::current_exception();
    }
    *setAside = false;
    if (abandoned && *abandoned) {
        co_return std::nullopt;  // too late: the file is left alone
    }
    const QString name = QFileInfo(path).fileName();
    try {
        const QString kept = FileTransferHistoryStore::setAside(path);
        *setAside = true;
        problems->append(
            QStringLiteral("%1 was kept as %2 (%3)").arg(name, QFileInfo(kept).fileName(), errorText(failure)));
    } catch (...) {
        problems->append(QStringLiteral("%1 is left as it is and not saved (%2; %3)")
                             .arg(name, errorText(failure), errorText(std::current_exception())));
    }
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<void> TransferAppController::_loadHistory(std::shared_ptr<const bool> abandoned) {
    if (m_historyLoaded) {
        co_return;
    }
    m_historyLoaded = true;
    QPointer<TransferAppController> self(this);
    auto store = m_historyStore;
    auto sources = m_saveSources;
    // Each file is loaded on its own: one that cannot be read costs only its own records.
    // Until its load has ended, what a file holds is unknown and nothing replaces it.
    sources->messages.held = sources->transfers.held = sources->groups.held = true;
    const auto problems = std::make_shared<QStringList>();
    bool messagesAside = false;
    bool transfersAside = false;
    bool groupsAside = false;
    auto loadingMessages =
        loadHistoryFile(store->loadMessages(), store->messagesPath(), abandoned, problems, &messagesAside);
    const std::optional<QList<IncomingMessage>> messages = co_await std::move(loadingMessages);
    auto loadingTransfers =
        loadHistoryFile(store->loadTransfers(), store->transfersPath(), abandoned, problems, &transfersAside);
    const std::optional<QList<FileTransferTask>> transfers = co_await std::move(loadingTransfers);
    auto loadingGroups = loadHistoryFile(store->loadGroups(), store->groupsPath(), abandoned, problems, &groupsAside);
    const std::optional<QList<GroupConversation>> groups = co_await std::move(loadingGroups);
    if (!self || (abandoned && *abandoned)) {
        co_return;
    }
    // Emitted when this load ends, after the collections are filled.
    const auto announce = qScopeGuard([self] {
        if (self) {
            self->m_historyLoadHasEnded = true;
            Q_EMIT self->historyLoadEnded();
        }
    });
    sources->messages.held = !messages && !messagesAside;
    sources->transfers.held = !transfers && !transfersAside;
    sources->groups.held = !groups && !groupsAside;
    if (!problems->isEmpty()) {
        m_historyWarning = QStringLiteral("History could not be loaded: ") + problems->join(QStringLiteral("; "));
        m_status = m_historyWarning;
        _notify();
    }
    m_knownGroups.clear();
    QHash<QString, qsizetype> groupIndex;
    for (const GroupConversation &group : groups.value_or(QList<GroupConversation>())) {
        const auto stored = groupIndex.constFind(group.id);
        if (stored == groupIndex.cend()) {
            groupIndex.insert(group.id, m_knownGroups.size());
            m_knownGroups.append(group);
        } else {
            m_knownGroups[*stored] = group;
        }
    }
    m_messageHistory = messages.value_or(QList<IncomingMessage>()).mid(0, kMessageHistoryLimit);
    // Bounded before transfers cut off by the end of the program turn into failures, so that
    // what was saved while they ran all comes back.
    QList<FileTransferTask> stored = transfers.value_or(QList<FileTransferTask>());
    _boundTransferHistory(stored);
    m_transferHistory.clear();
    m_newestSendsKnown = false;
    m_transferIdsKnown = false;
    for (const FileTransferTask &task : std::as_const(stored)) {
        m_transferHistory.append(_restoreTransfer(task));
    }
    if (!m_messageHistory.isEmpty() || !m_transferHistory.isEmpty()) {
        _notify();
    }
}

QList<FileTransferTask> TransferAppController::_boundTransferHistory(QList<FileTransferTask> &transfers) {
    QList<FileTransferTask> dropped;
    for (qsizetype i = transfers.size() - 1; i > 0 && transfers.size() > kTransferHistoryLimit; --i) {
        if (isFinal(transfers.at(i).status)) {
            dropped.append(transfers.takeAt(i));
        }
    }
    return dropped;
}

FileTransferTask TransferAppController::_restoreTransfer(const FileTransferTask &task) {
    switch (task.status) {
    case FileTransferStatus::waitingForReceiver:
    case FileTransferStatus::awaitingDecision:
    case FileTransferStatus::transferring: {
        FileTransferTask::Changes changes;
        changes.status = FileTransferStatus::failed;
        changes.errorMessage = QStringLiteral("Transfer interrupted before the app closed.");
        return task.copyWith(changes);
    }
    default: return task;
    }
}

}  // namespace tavvel
