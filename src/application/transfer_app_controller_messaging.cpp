/*
 * Sends messages and files to single devices and groups, resumes broken sends, and decides on
 * incoming offers. File sends meet in _sendFileTo, which writes the state of a transfer to the
 * history from waiting to its end and reports a failed send as false instead of throwing. Group
 * sends run one task per member through forEachBounded. Two lazily built indexes, one of the
 * newest send per file and one of transfer ids, mirror m_transferHistory and must be updated or
 * marked unknown whenever it changes. A decision on one file of a folder is kept and applied to
 * the folder's other waiting offers.
 */
#include "application/transfer_app_controller.h"

#include "application/bounded_concurrency.h"
#include "application/transfer_app_controller_parts.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/storage/peer_key_store.h"

#include <QFileInfo>
#include <QPointer>

#include <algorithm>

// co_await takes names only: see "Coroutines and g++ 12" in README.md.

namespace tavvel {

using namespace controller_parts;

namespace {

// Members of a group are sent to this many at a time: a silent member holds up nobody, and a
// large group does not open a connection to everyone at once.
constexpr int kGroupSendConcurrency = 4;
// Folders whose decision is kept: far more than one sends at once.
constexpr qsizetype kRememberedFolderDecisions = 256;

qint64 readFileSize(const QString &file) {
    const QFileInfo info(file);
    // A folder or a missing path throws here. QFileInfo would report a size for these too, and a
    // send would begin for something that cannot be read as a file.
    if (!info.exists() || !info.isFile()) {
        throw FileSystemError(QStringLiteral("Cannot read the size of the file."), file);
    }
    return info.size();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Messaging and files

DeviceIdentity TransferAppController::_requireIdentity() const {
    // Returns a copy, so a coroutine can hold the identity across waits while updateProfile
    // replaces m_identity.
    if (!m_identity) {
        throw StateError(kIdentityNotReady);
    }
    return *m_identity;
}

QString TransferAppController::_fileName(const QString &file) {
    QString path = file;
    // Both separators are handled on every platform, so "C:\in\a.png" gives "a.png" on Linux too,
    // where a backslash is an ordinary character in a name. A path ending in a separator gives an
    // empty name.
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path.split(QLatin1Char('/')).last();
}

void TransferAppController::_recordOutboundMessage(const QString &deviceId, const QString &deviceName, MessageKind kind,
                                                   const QString &content,
                                                   const std::optional<GroupConversation> &group,
                                                   const QString &imageNote) {
    IncomingMessage message;
    message.id = IncomingMessage::newId();
    message.deviceId = deviceId;
    message.deviceName = deviceName;
    message.kind = kind;
    message.content = content;
    message.receivedAt = DateTime::now();
    message.isOutbound = true;
    // For a group the callers pass the group's id and name as device id and name, and these fields
    // mark the message as belonging to the group. deleteGroup finds it by groupId.
    if (group) {
        message.groupId = group->id;
        message.groupName = group->name;
        message.groupMembers = group->members;
    }
    message.imageNote = imageNote;
    _rememberMessage(message);
}

QCoro::Task<void> TransferAppController::sendMessage(QString content, RemoteDevice device, MessageKind kind) {
    const DeviceIdentity identity = _requireIdentity();
    // Throws while another key waits for the user's decision, before anything is sent.
    _refuseChangedKey(device);
    // Replaces the key with the pinned one and may raise the scheme to https. The changed device
    // is kept because _keyProvenBySending must judge the connection that was really used.
    device = _deviceForSending(device);
    QPointer<TransferAppController> self(this);
    auto client = m_client;
    auto sending = client->sendMessage(device, content, kind, identity, localEndpoint(), std::nullopt);
    // A failed send throws from here to the caller, so a message that was not delivered never
    // enters the chat history.
    co_await std::move(sending);
    if (!self) {
        co_return;
    }
    _keyProvenBySending(device);
    _recordOutboundMessage(device.id, device.name, kind, content, std::nullopt, QString());
}

QCoro::Task<void> TransferAppController::sendSticker(RemoteDevice device, QString sticker) {
    return sendMessage(std::move(sticker), std::move(device), MessageKind::sticker);
}

QCoro::Task<bool> TransferAppController::_sendFileTo(RemoteDevice device, QString file,
                                                     std::optional<GroupConversation> group,
                                                     std::optional<MessageKind> messageKind, QString imageNote,
                                                     std::optional<FolderPlacement> placement,
                                                     std::optional<FileTransferTask> resuming) {
    const DeviceIdentity identity = _requireIdentity();
    device = _deviceForSending(device);
    const QString fileName = _fileName(file);
    // Read before the task is recorded: an unreadable file throws to the caller and leaves no
    // entry in the transfer history. From _rememberTransfer on, failures end up in the task
    // instead.
    const qint64 size = readFileSize(file);

    FileTransferTask task = resuming.value_or(FileTransferTask());
    // A resumed send keeps its id and creation time, and the fields below are set afresh. A send
    // that broke at 40 of 100 bytes shows 0 again until the first progress report.
    if (!resuming) {
        task.id = FileTransferTask::newId();
        task.createdAt = DateTime::now();
    }
    task.direction = FileTransferDirection::send;
    task.deviceId = device.id;
    task.deviceName = device.name;
    task.fileName = fileName;
    task.totalBytes = size;
    task.transferredBytes = 0;
    task.status = FileTransferStatus::waitingForReceiver;
    // Clears the error left by the attempt that broke.
    task.errorMessage.reset();
    task.localPath = file;
    if (group) {
        task.groupId = group->id;
        task.groupName = group->name;
    }
    // Reached with its key pinned, or not at all.
    task.verified = device.encrypted();
    // Recorded before the request goes out, so the transfer is visible while the receiver is still
    // deciding.
    _rememberTransfer(task);

    QPointer<TransferAppController> self(this);
    auto client = m_client;
    // The callback holds its own copy of the task and changes only bytes and status in it, so each
    // report is a complete record that does not depend on the one before. The client may call it
    // after the controller is gone.
    auto onProgress = [self, task](qint64 sent) {
        if (!self) {
            return;
        }
        FileTransferTask::Changes changes;
        changes.transferredBytes = sent;
        changes.status = FileTransferStatus::transferring;
        self->_rememberTransfer(task.copyWith(changes));
    };
    FileTransferTask::Changes outcome;
    bool succeeded = false;
    // The task id goes along with the resume flag, so a resumed send is offered under the same id
    // as the broken one.
    auto sending = client->sendFile(device, file, onProgress, identity, localEndpoint(), task.id, group, imageNote,
                                    messageKind, placement, resuming.has_value());
    try {
        co_await std::move(sending);
        // Set to the full size here, so a completed record does not depend on the last progress
        // report having reached it.
        outcome.transferredBytes = size;
        outcome.status = FileTransferStatus::completed;
        succeeded = true;
        if (self) {
            self->_keyProvenBySending(device);
        }
    } catch (const FileTransferRejectedException &) {
        // This handler must stand before the general one, or a refusal by the receiver would be
        // recorded as a failure.
        outcome.status = FileTransferStatus::rejected;
        outcome.errorMessage = QStringLiteral("The receiver rejected the file.");
    } catch (...) {
        outcome.status = FileTransferStatus::failed;
        outcome.errorMessage = errorText(std::current_exception());
    }
    if (!self) {
        co_return false;
    }
    _rememberTransfer(task.copyWith(outcome));
    co_return succeeded;
}

QCoro::Task<void> TransferAppController::sendFile(RemoteDevice device, QString file,
                                                  std::optional<GroupConversation> group,
                                                  std::optional<FolderPlacement> placement) {
    _refuseChangedKey(device);
    // The same file sent again to the same device after its sending broke goes on from there.
    std::optional<FileTransferTask> resuming = group ? std::nullopt : _resumableSend(device.id, file);
    // The resumable task is looked up in a statement of its own because device and file are moved
    // from here. A group send is never resumed.
    auto sending = _sendFileTo(std::move(device), std::move(file), std::move(group), std::nullopt, QString(),
                               std::move(placement), std::move(resuming));
    // The result is dropped: a send that fails after it was recorded shows in the transfer history
    // and does not throw to the caller.
    co_await std::move(sending);
}

namespace {

// How the index of newest sends names a file sent to a device.
QString newestSendKey(const QString &deviceId, const QString &path) { return deviceId + QLatin1Char('\n') + path; }

// Sends to one device, not to a group, of a file named by its path: those a resume looks for.
std::optional<QString> newestSendKey(const FileTransferTask &task) {
    // Receives, group sends and tasks without a path have no key, so they can neither be resumed
    // by path nor hide an older direct send of the same file.
    if (task.direction != FileTransferDirection::send || !task.localPath || task.groupId) {
        return std::nullopt;
    }
    return newestSendKey(task.deviceId, *task.localPath);
}

}  // namespace

std::optional<FileTransferTask> TransferAppController::_resumableSend(const QString &deviceId,
                                                                      const QString &file) const {
    // The index is built on first use and then kept up by _indexNewSend and _unindexSend, so
    // sending many files does not walk the whole history for each one.
    if (!m_newestSendsKnown) {
        m_newestSends.clear();
        // Oldest first, so that the newest send of each file is the one kept.
        for (auto it = m_transferHistory.crbegin(); it != m_transferHistory.crend(); ++it) {
            if (const auto key = newestSendKey(*it)) {
                // Inserting overwrites. With t1 and a later t2 for the same file and device, t1 is
                // put in first and t2 replaces it.
                m_newestSends.insert(*key, it->id);
            }
        }
        m_newestSendsKnown = true;
    }
    // Sends record the path they were given, which is absolute; a batch compares strings only.
    const QFileInfo info(file);
    const auto newest = m_newestSends.constFind(newestSendKey(deviceId, info.absoluteFilePath()));
    if (newest == m_newestSends.cend()) {
        return std::nullopt;
    }
    // The newest send of this file decides: only one that broke is resumed.
    std::optional<FileTransferTask> task = _transfer(*newest);
    // The size must still match the recorded one. A file that broke off at 100 bytes in total and
    // has since grown to 120 is sent as a new transfer, since the part already received may belong
    // to other content.
    if (task && task->isResumableSend() && task->totalBytes == info.size()) {
        return task;
    }
    return std::nullopt;
}

void TransferAppController::_indexNewSend(const FileTransferTask &task) {
    // While the index is not built there is nothing to add to: the later build reads this task
    // from the history.
    if (const auto key = newestSendKey(task); key && m_newestSendsKnown) {
        m_newestSends.insert(*key, task.id);
    }
}

void TransferAppController::_unindexSend(const FileTransferTask &task, bool oldest) {
    const auto key = newestSendKey(task);
    // A task that is not the newest for its file is not in the index, so removing it changes
    // nothing. With t1 and a later t2, removing t1 ends here, while removing t2 goes on below and
    // lets the next build find t1.
    if (!key || !m_newestSendsKnown || m_newestSends.value(*key) != task.id) {
        return;
    }
    // The oldest record leaves with no older send of its file behind it; any other removal may
    // uncover one, so the index is built again when next needed.
    if (oldest) {
        m_newestSends.remove(*key);
    } else {
        m_newestSendsKnown = false;
    }
}

std::optional<FileTransferTask> TransferAppController::_transfer(const QString &id) const {
    // Unknown ids are answered from the counts without walking the history. For a known id the
    // first match is returned as a copy, which stays valid when the history changes.
    if (!_knowsTransfer(id)) {
        return std::nullopt;
    }
    for (const FileTransferTask &task : m_transferHistory) {
        if (task.id == id) {
            return task;
        }
    }
    return std::nullopt;
}

bool TransferAppController::_knowsTransfer(const QString &id) const {
    if (!m_transferIdsKnown) {
        m_transferIdCounts.clear();
        for (const FileTransferTask &task : m_transferHistory) {
            // Counted rather than kept as a set, because several records can share an id and the
            // id stays known until the last of them is gone.
            ++m_transferIdCounts[task.id];
        }
        m_transferIdsKnown = true;
    }
    return m_transferIdCounts.contains(id);
}

void TransferAppController::_countTransferId(const QString &id, int change) {
    // With the counts marked unknown a change can be ignored, as the next lookup counts the
    // history from the start.
    if (!m_transferIdsKnown) {
        return;
    }
    const auto count = m_transferIdCounts.find(id);
    if (count == m_transferIdCounts.end()) {
        if (change > 0) {
            m_transferIdCounts.insert(id, change);
        }
    } else if ((*count += change) <= 0) {
        // Entries at zero must go, because _knowsTransfer asks only whether the id is present. A
        // count of 2 changed by -1 stays at 1; the next -1 reaches 0 and removes it.
        m_transferIdCounts.erase(count);
    }
}

bool TransferAppController::_canResume(const FileTransferTask &task) const {
    // The device must still be known because resumeTransfer takes its current address from
    // m_knownDevices, not from the old task.
    return task.isResumableSend() && m_knownDevices.contains(task.deviceId) && QFileInfo(*task.localPath).isFile() &&
           QFileInfo(*task.localPath).size() == task.totalBytes;
}

bool TransferAppController::canResume(const QString &id) const {
    const std::optional<FileTransferTask> task = _transfer(id);
    return task && _canResume(*task);
}

QCoro::Task<void> TransferAppController::resumeTransfer(QString id) {
    const std::optional<FileTransferTask> task = _transfer(id);
    // Asked again here although canResume may have said yes earlier: the file can be deleted or
    // changed in between.
    if (!task || !_canResume(*task)) {
        throw StateError(QStringLiteral("This transfer cannot be resumed: its file or its device is gone."));
    }
    const RemoteDevice device = m_knownDevices.value(task->deviceId);
    _refuseChangedKey(device);
    // Passing the old task makes _sendFileTo continue under its id instead of creating a new
    // entry.
    auto sending = _sendFileTo(device, *task->localPath, std::nullopt, std::nullopt, QString(), std::nullopt, *task);
    co_await std::move(sending);
}

QCoro::Task<void> TransferAppController::_sendInlineMedia(RemoteDevice device, QString file, MessageKind kind,
                                                          QString imageNote) {
    _refuseChangedKey(device);
    QPointer<TransferAppController> self(this);
    // Device and file are copied, not moved, since the chat record below needs them after the
    // wait.
    auto sending = _sendFileTo(device, file, std::nullopt, kind, imageNote);
    const bool sent = co_await std::move(sending);
    // Only a file that arrived gets a chat message; a failed or rejected one shows in the transfer
    // history alone.
    if (!sent || !self) {
        co_return;
    }
    _recordOutboundMessage(device.id, device.name, kind, file, std::nullopt, imageNote);
}

QCoro::Task<void> TransferAppController::sendImage(RemoteDevice device, QString file, QString imageNote) {
    return _sendInlineMedia(std::move(device), std::move(file), MessageKind::image, std::move(imageNote));
}

QCoro::Task<void> TransferAppController::sendAudio(RemoteDevice device, QString file) {
    return _sendInlineMedia(std::move(device), std::move(file), MessageKind::audio, QString());
}

QCoro::Task<void> TransferAppController::sendVideo(RemoteDevice device, QString file) {
    return _sendInlineMedia(std::move(device), std::move(file), MessageKind::video, QString());
}

QList<RemoteDevice> TransferAppController::_recipientDevicesFor(const GroupConversation &group) const {
    const DeviceIdentity identity = _requireIdentity();
    QList<RemoteDevice> recipients;
    for (const GroupMember &member : group.members) {
        // The own id is skipped because the local device is itself a member. Members that are not
        // reachable are left out silently and so cause no error in sendGroupMessage.
        if (member.id == identity.id || !member.isReachable()) {
            continue;
        }
        const auto known = m_knownDevices.constFind(member.id);
        // The known device is preferred, as its address may be newer than the one stored in the
        // group. A member with a pending key is not refused here as in a single send:
        // _deviceForSending asks for the pinned key over TLS, so only that member's send is
        // affected.
        recipients.append(_deviceForSending(known != m_knownDevices.cend() ? *known : member.toRemoteDevice()));
    }
    return recipients;
}

GroupConversation TransferAppController::_freshGroup(const GroupConversation &group) const {
    const auto stored = std::find_if(m_knownGroups.begin(), m_knownGroups.end(),
                                     [&](const GroupConversation &known) { return known.id == group.id; });
    // Falls back to the caller's copy when the group is no longer stored, for example after it was
    // deleted.
    return stored != m_knownGroups.end() ? *stored : group;
}

namespace {

// Lets the sending closures return a task even when there is nothing left to do.
QCoro::Task<void> finishedTask() { co_return; }

// Gives tasks with a result the same type as finishedTask, so both can be returned from one
// closure. The result is dropped, but an exception still passes through the wait.
template <typename T>
QCoro::Task<void> ignoreResult(QCoro::Task<T> task) {
    co_await std::move(task);
}

// One member's part of a group message; a failure is kept under the member's index.
QCoro::Task<void> deliverGroupMessage(std::shared_ptr<TransferClient> client, RemoteDevice recipient, QString content,
                                      MessageKind kind, DeviceIdentity identity, std::optional<QString> senderEndpoint,
                                      GroupConversation group, std::shared_ptr<QStringList> failures, int index) {
    auto sending = client->sendMessage(recipient, content, kind, identity, senderEndpoint, group);
    try {
        co_await std::move(sending);
    } catch (...) {
        (*failures)[index] = recipient.name + QStringLiteral(": ") + errorText(std::current_exception());
    }
}

}  // namespace

QCoro::Task<void> TransferAppController::sendGroupMessage(QString content, GroupConversation group, MessageKind kind) {
    const DeviceIdentity identity = _requireIdentity();
    // Taken once, so an index means the same member in recipients and failures throughout the
    // send.
    const QList<RemoteDevice> recipients = _recipientDevicesFor(group);
    QPointer<TransferAppController> self(this);
    auto client = m_client;
    // One entry per recipient, so the failures read in member order whatever order they came in.
    auto failures = std::make_shared<QStringList>(recipients.size(), QString());
    auto sendTo = [self, client, recipients, content, kind, identity, group, failures](int index) {
        // Tested for each member, because later ones start only when earlier ones end. Once the
        // controller is gone, the remaining members finish at once without being sent to.
        if (!self) {
            return finishedTask();
        }
        // The group is looked up again for each member, so one served late gets the member list as
        // it is by then.
        return deliverGroupMessage(client, recipients[index], content, kind, identity, self->localEndpoint(),
                                   self->_freshGroup(group), failures, index);
    };
    // With 10 recipients, 4 sends are under way at first and each of the other 6 waits for a free
    // place.
    auto sending = forEachBounded(int(recipients.size()), kGroupSendConcurrency, sendTo);
    co_await std::move(sending);
    if (!self) {
        co_return;
    }
    // The history keeps the name the caller gave with the member list as it stands after sending.
    GroupConversation recorded = group;
    recorded.members = _freshGroup(group).members;
    // Recorded before failures are reported, so the message stays in the chat even when the call
    // throws because some members were missed.
    _recordOutboundMessage(group.id, group.name, kind, content, recorded, QString());
    // An entry still empty belongs to a member that was reached. With three recipients and the
    // second failing, only the text for the second is left to be joined.
    failures->removeAll(QString());
    if (!failures->isEmpty()) {
        throw StateError(QStringLiteral("Some group members could not be reached: ") +
                         failures->join(QStringLiteral("; ")));
    }
}

QCoro::Task<void> TransferAppController::sendGroupSticker(GroupConversation group, QString sticker) {
    return sendGroupMessage(std::move(sticker), std::move(group), MessageKind::sticker);
}

QCoro::Task<void> TransferAppController::sendGroupFile(QString file, GroupConversation group,
                                                       std::optional<FolderPlacement> placement) {
    // Called only for its exception, so a missing identity stops the whole send instead of failing
    // member by member.
    _requireIdentity();
    // All members get this one snapshot of the group, whereas sendGroupMessage looks the group up
    // again for each.
    const GroupConversation current = _freshGroup(group);
    const QList<RemoteDevice> recipients = _recipientDevicesFor(current);
    QPointer<TransferAppController> self(this);
    // Every member gets the folder's place: each receiver makes the folder in its own receive folder.
    auto sendTo = [self, recipients, file, current, placement](int index) {
        if (!self) {
            return finishedTask();
        }
        // Each member gets a transfer of its own with its own id and outcome, so a failed send to
        // one shows in the history and does not stop the others. No chat message is recorded.
        return ignoreResult(self->_sendFileTo(recipients[index], file, current, std::nullopt, QString(), placement));
    };
    auto sending = forEachBounded(int(recipients.size()), kGroupSendConcurrency, sendTo);
    co_await std::move(sending);
}

QCoro::Task<void> TransferAppController::_sendGroupInlineMedia(QString file, GroupConversation group, MessageKind kind,
                                                               QString imageNote) {
    _requireIdentity();
    const GroupConversation current = _freshGroup(group);
    const QList<RemoteDevice> recipients = _recipientDevicesFor(current);
    QPointer<TransferAppController> self(this);
    auto sendTo = [self, recipients, file, current, kind, imageNote](int index) {
        if (!self) {
            return finishedTask();
        }
        return ignoreResult(self->_sendFileTo(recipients[index], file, current, kind, imageNote));
    };
    auto sending = forEachBounded(int(recipients.size()), kGroupSendConcurrency, sendTo);
    co_await std::move(sending);
    if (!self) {
        co_return;
    }
    // One message for the whole group once every member has been tried, whatever the single
    // results were; those are found in the members' transfer records.
    _recordOutboundMessage(current.id, current.name, kind, file, current, imageNote);
}

QCoro::Task<void> TransferAppController::sendGroupImage(QString file, GroupConversation group, QString imageNote) {
    return _sendGroupInlineMedia(std::move(file), std::move(group), MessageKind::image, std::move(imageNote));
}

QCoro::Task<void> TransferAppController::sendGroupAudio(QString file, GroupConversation group) {
    return _sendGroupInlineMedia(std::move(file), std::move(group), MessageKind::audio, QString());
}

QCoro::Task<void> TransferAppController::sendGroupVideo(QString file, GroupConversation group) {
    return _sendGroupInlineMedia(std::move(file), std::move(group), MessageKind::video, QString());
}

void TransferAppController::acceptTransfer(const QString &id) { _decideOffer(id, true); }

void TransferAppController::rejectTransfer(const QString &id) { _decideOffer(id, false); }

void TransferAppController::_decideOffer(const QString &id, bool accept) {
    // Copied before deciding, because a rejection removes the record from the history and the
    // folder could no longer be read from it.
    const std::optional<FileTransferTask> offer = _transfer(id);
    _decideOneOffer(id, accept);
    const std::optional<QString> folder = offer ? offer->folderDecisionKey() : std::nullopt;
    // An offer that was already decided, or that belongs to no folder, must not set a decision for
    // other files.
    if (!folder || offer->status != FileTransferStatus::awaitingDecision) {
        return;
    }
    // The order list gets a key only when the map does not have it, so both hold the same keys.
    // When the 257th folder is decided, the one decided first is forgotten; deciding a folder
    // again does not renew its place.
    if (!m_folderDecisions.contains(*folder)) {
        if (m_folderDecisionOrder.size() >= kRememberedFolderDecisions) {
            m_folderDecisions.remove(m_folderDecisionOrder.takeFirst());
        }
        m_folderDecisionOrder.append(*folder);
    }
    m_folderDecisions.insert(*folder, accept);
    // Collected first and decided afterwards: a rejection removes records from m_transferHistory,
    // which would break a loop running over it.
    QList<FileTransferTask> waiting;
    for (const FileTransferTask &task : std::as_const(m_transferHistory)) {
        if (task.status == FileTransferStatus::awaitingDecision && task.folderDecisionKey() == folder &&
            awaitsDecision(task.id) && _mayDecideUnasked(task, accept)) {
            waiting.append(task);
        }
    }
    for (const FileTransferTask &other : std::as_const(waiting)) {
        _decideOneOffer(other.id, accept);
        // Sent only for offers that followed the folder, not for the one the user decided, so
        // listeners can tell the two apart.
        Q_EMIT offerDecidedByFolder(other, accept);
    }
}

void TransferAppController::_decideOneOffer(const QString &id, bool accept) {
    if (accept) {
        // Accepting only informs the server and leaves the record in the history, while a
        // rejection also removes the record, even when no server is running.
        if (m_server) {
            m_server->acceptTransfer(id);
        }
        return;
    }
    if (m_server) {
        m_server->rejectTransfer(id);
    }
    _dismissTransfer(id);
}

std::optional<bool> TransferAppController::folderDecisionFor(const FileTransferTask &task) const {
    // Three answers are possible: accepted, rejected, or empty when the task has no folder key or
    // its folder has no decision kept.
    const std::optional<QString> folder = task.folderDecisionKey();
    const auto decided = folder ? m_folderDecisions.constFind(*folder) : m_folderDecisions.cend();
    return decided == m_folderDecisions.cend() ? std::nullopt : std::optional<bool>(*decided);
}

bool TransferAppController::_mayDecideUnasked(const FileTransferTask &task, bool accept) const {
    // Files the user did not see are taken only while the disk keeps its reserve; past it they wait.
    return !accept || (m_server && m_server->leavesFreeSpaceReserve(task.totalBytes));
}

void TransferAppController::_applyFolderDecision(const FileTransferTask &task) {
    if (task.status != FileTransferStatus::awaitingDecision) {
        return;
    }
    const std::optional<bool> decided = folderDecisionFor(task);
    // All three must hold: the folder was decided, the server still waits for an answer to this
    // offer, and an acceptance leaves enough free space. Otherwise the offer stays open for the
    // user.
    if (decided && awaitsDecision(task.id) && _mayDecideUnasked(task, *decided)) {
        _decideOneOffer(task.id, *decided);
        Q_EMIT offerDecidedByFolder(task, *decided);
    }
}

// The server has the last word, since a status in the history may outlive the request behind it.
// Without a server nothing awaits a decision.
bool TransferAppController::awaitsDecision(const QString &id) const { return m_server && m_server->awaitsDecision(id); }

void TransferAppController::_dismissTransfer(const QString &id) {
    // Noted even when the history has no record of the id, so it comes before the search.
    m_dismissedTransferIds.insert(id);
    QList<FileTransferTask> removed;
    m_transferHistory.removeIf([&](const FileTransferTask &task) {
        if (task.id != id) {
            return false;
        }
        // Kept as copies because the index and the signal below need the tasks after they have
        // left the history.
        removed.append(task);
        return true;
    });
    if (removed.isEmpty()) {
        return;
    }
    for (const FileTransferTask &task : std::as_const(removed)) {
        // The task may have any age, so it is not passed as the oldest; an older send of the same
        // file may become the newest again.
        _unindexSend(task, false);
    }
    m_transferIdsKnown = false;
    // Emitted after both indexes were brought in line, so a listener that calls canResume gets
    // answers from the shortened history.
    Q_EMIT transfersRemoved(removed);
    _saveTransfers();
    _notify();
}

void TransferAppController::updateMessageImageNote(const QString &imageNote, const QString &messageId) {
    const auto found = std::find_if(m_messageHistory.begin(), m_messageHistory.end(),
                                    [&](const IncomingMessage &message) { return message.id == messageId; });
    // An unknown id changes nothing and saves nothing. A message that is found is replaced in
    // place, which keeps its position in the chat.
    if (found == m_messageHistory.end()) {
        return;
    }
    *found = found->copyWith(imageNote);
    _saveMessages();
    _notify();
}

}  // namespace tavvel
