/*
 * Holds the rules of a transfer task: its wire names, its stored form and the questions asked
 * about its state. One table serves both directions of the status names, so writing and reading
 * can't drift apart. A task changes by copyWith, which returns an altered copy. What toJson leaves
 * out, verified and placement, comes back from fromJson at its defaults, so a reloaded task has no
 * folder decision key.
 */
#include "domain/file_transfer_task.h"

#include "domain/random_hex.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tavvel {

namespace {
// A new status needs a row here and a larger array size; without a row, toText writes it as
// "waitingForReceiver" and it reads back as that state.
constexpr std::array<std::pair<FileTransferStatus, const char *>, 6> kStatusNames{{
    {FileTransferStatus::waitingForReceiver, "waitingForReceiver"},
    {FileTransferStatus::awaitingDecision, "awaitingDecision"},
    {FileTransferStatus::transferring, "transferring"},
    {FileTransferStatus::completed, "completed"},
    {FileTransferStatus::rejected, "rejected"},
    {FileTransferStatus::failed, "failed"},
}};
}  // namespace

QString toText(FileTransferDirection direction) {
    return direction == FileTransferDirection::receive ? QStringLiteral("receive") : QStringLiteral("send");
}

QString toText(FileTransferStatus status) {
    for (const auto &[value, name] : kStatusNames) {
        if (value == status) {
            return QString::fromLatin1(name);
        }
    }
    return QStringLiteral("waitingForReceiver");
}

FileTransferDirection parseFileTransferDirection(const QString &wireName) {
    return wireName == QLatin1String("receive") ? FileTransferDirection::receive : FileTransferDirection::send;
}

FileTransferStatus parseFileTransferStatus(const QString &wireName) {
    for (const auto &[value, name] : kStatusNames) {
        // The match is exact, including case: "Completed" falls through to waitingForReceiver.
        if (wireName == QLatin1String(name)) {
            return value;
        }
    }
    return FileTransferStatus::waitingForReceiver;
}

bool isFinal(FileTransferStatus status) {
    return status == FileTransferStatus::completed || status == FileTransferStatus::rejected ||
           status == FileTransferStatus::failed;
}

bool FileTransferTask::isResumableSend() const {
    // Sending again needs the source file, hence the non-empty path; a task with a groupId is
    // never resumable by this test.
    return direction == FileTransferDirection::send && status == FileTransferStatus::failed && !groupId && localPath &&
           !localPath->isEmpty();
}

QString FileTransferTask::newId() { return randomHex(12); }

std::optional<double> FileTransferTask::progress() const {
    // Stops a division by zero for empty files as well as for unknown sizes.
    if (totalBytes <= 0) {
        return std::nullopt;
    }
    // The casts avoid integer division: 50 of 200 gives 0.25, not 0. A count beyond the total,
    // such as 150 of 100, is held at 1.0.
    return std::clamp(double(transferredBytes) / double(totalBytes), 0.0, 1.0);
}

Json FileTransferTask::toJson() const {
    return JsonFields(13)
        .add("id", jsonString(id))
        .add("direction", jsonString(toText(direction)))
        .add("deviceId", jsonString(deviceId))
        .add("deviceName", jsonString(deviceName))
        .add("fileName", jsonString(fileName))
        .add("totalBytes", totalBytes)
        .add("transferredBytes", transferredBytes)
        .add("status", jsonString(toText(status)))
        .add("createdAt", jsonString(createdAt.toText()))
        .add("localPath", jsonStringOrNull(localPath))
        .add("errorMessage", jsonStringOrNull(errorMessage))
        .add("groupId", jsonStringOrNull(groupId))
        .add("groupName", jsonStringOrNull(groupName))
        .take();
}

FileTransferTask FileTransferTask::fromJson(const Json &json) {
    requireObject(json, "a transfer");
    FileTransferTask task;
    task.id = requiredString(json, "id");
    task.direction = parseFileTransferDirection(requiredString(json, "direction"));
    task.deviceId = requiredString(json, "deviceId");
    task.deviceName = requiredString(json, "deviceName");
    task.fileName = requiredString(json, "fileName");
    // Byte counts are taken without a range check; progress() copes with negative or oversized
    // ones.
    task.totalBytes = requiredInteger(json, "totalBytes");
    task.transferredBytes = requiredInteger(json, "transferredBytes");
    task.status = parseFileTransferStatus(requiredString(json, "status"));
    task.createdAt = DateTime::parse(requiredString(json, "createdAt"));
    task.localPath = optionalString(json, "localPath");
    task.errorMessage = optionalString(json, "errorMessage");
    task.groupId = optionalString(json, "groupId");
    task.groupName = optionalString(json, "groupName");
    return task;
}

std::optional<QString> FileTransferTask::folderDecisionKey() const {
    // An unverified offer gets no key, so one answer for a folder can't cover files whose sender
    // is only claimed. folderDecisionName() relies on placement being set whenever a key is
    // returned.
    if (direction != FileTransferDirection::receive || !verified || !placement) {
        return std::nullopt;
    }
    // The device id comes first so that equal batch ids from two senders stay separate decisions.
    return deviceId + QLatin1Char('\n') + placement->batchId;
}

FileTransferTask FileTransferTask::copyWith(const Changes &changes) const {
    // An absent field means "keep", so localPath can be replaced but not removed. isFinal isn't
    // consulted here; keeping a finished task finished is up to the caller.
    FileTransferTask copy = *this;
    if (changes.transferredBytes) {
        copy.transferredBytes = *changes.transferredBytes;
    }
    if (changes.status) {
        copy.status = *changes.status;
    }
    if (changes.localPath) {
        copy.localPath = changes.localPath;
    }
    // Needed because an absent errorMessage already means "keep": a retry sets clearError to lose
    // the old failure text.
    if (changes.clearError) {
        copy.errorMessage.reset();
    } else if (changes.errorMessage) {
        copy.errorMessage = changes.errorMessage;
    }
    return copy;
}

}  // namespace tavvel
