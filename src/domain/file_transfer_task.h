#pragma once
// One file transfer, outgoing or incoming, with its progress and state.

#include "domain/date_time.h"
#include "domain/json.h"

#include <QMetaType>
#include <QString>

#include <optional>

namespace tavvel {

enum class FileTransferDirection { send, receive };

enum class FileTransferStatus { waitingForReceiver, awaitingDecision, transferring, completed, rejected, failed };

// Wire names: "send"/"receive"; the status names as written above.
QString toText(FileTransferDirection direction);
QString toText(FileTransferStatus status);
// "receive" reads as `receive`, any other text as `send`.
FileTransferDirection parseFileTransferDirection(const QString &wireName);
// Unknown names read as `waitingForReceiver`.
FileTransferStatus parseFileTransferStatus(const QString &wireName);
inline FileTransferStatus fileTransferStatusFromWire(const QString &wireName) {
    return parseFileTransferStatus(wireName);
}
// completed, rejected and failed never change again.
bool isFinal(FileTransferStatus status);

// Where a file sent as part of a folder goes: its path inside the folder, the folder's own name
// first ("Photos/2024/beach.jpg"), and the batch it belongs to, so that all files of one sending
// land in the same folder. Travels as the offer's extra keys "relativePath" and "batchId", which
// a peer that does not know them ignores (it stores the file flat).
struct FolderPlacement {
    QString relativePath;
    QString batchId;

    // The folder's own name as its sender gave it (the first segment of the path).
    QString folderName() const { return relativePath.section(QLatin1Char('/'), 0, 0); }
    bool operator==(const FolderPlacement &) const = default;
};

struct FileTransferTask {
    QString id;  // 24 hex digits here; the sender's task id for incoming transfers
    FileTransferDirection direction = FileTransferDirection::send;
    QString deviceId;
    QString deviceName;
    QString fileName;  // no directory part
    qint64 totalBytes = 0;
    qint64 transferredBytes = 0;
    FileTransferStatus status = FileTransferStatus::waitingForReceiver;
    DateTime createdAt;
    std::optional<QString> localPath;
    std::optional<QString> errorMessage;
    std::optional<QString> groupId;
    std::optional<QString> groupName;
    // Offered over TLS by the key its sender claims (received), or sent to a device reached with
    // its key pinned (sent). Not part of the stored form.
    bool verified = false;
    // Received offers: the file's place in a folder its sender sends. Not part of the stored form.
    std::optional<FolderPlacement> placement;

    static QString newId();
    // A received offer proven to come from its sender (over TLS) as part of a folder: the user
    // decides once for the whole folder. The key names the sender and the folder's batch.
    std::optional<QString> folderDecisionKey() const;
    // The folder that decision covers, by the name its sender gave it; "" when there is none.
    QString folderDecisionName() const { return folderDecisionKey() ? placement->folderName() : QString(); }

    // A failed send of a file to one device: sending it again can go on from what arrived.
    bool isResumableSend() const;

    // transferred / total limited to 0..1; nothing while the size is unknown (0 or less).
    std::optional<double> progress() const;

    Json toJson() const;
    static FileTransferTask fromJson(const Json &json);  // throws FormatError

    // The fields that change over a transfer's life; what is not given is carried over.
    // clearError drops the error message even when one is given.
    struct Changes {
        std::optional<qint64> transferredBytes;
        std::optional<FileTransferStatus> status;
        std::optional<QString> localPath;
        std::optional<QString> errorMessage;
        bool clearError = false;
    };
    FileTransferTask copyWith(const Changes &changes) const;

    bool operator==(const FileTransferTask &) const = default;
};

}  // namespace tavvel

Q_DECLARE_METATYPE(tavvel::FileTransferDirection)
Q_DECLARE_METATYPE(tavvel::FileTransferStatus)
Q_DECLARE_METATYPE(tavvel::FileTransferTask)
