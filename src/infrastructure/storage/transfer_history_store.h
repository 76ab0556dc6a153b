#pragma once
// The history of messages, transfers and groups, one JSON array file each.

#include "domain/file_transfer_task.h"
#include "domain/group_conversation.h"
#include "domain/incoming_message.h"
#include "domain/json.h"
#include "infrastructure/storage/safe_file_writer.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tavvel {

template <typename Record>
class IndentedArrayText;

class FileTransferHistoryStore {
public:
    explicit FileTransferHistoryStore(QString directory);

    QString directory() const { return m_directory; }

    // Each yields the records in file order, or an empty list when the file does not exist.
    // The file is read off the event loop. One unreadable record fails the whole load:
    // FormatError for text that is not JSON, a top-level value that is not an array, an
    // element that is not an object or one its record type rejects; FileSystemError when
    // the file cannot be read or is not a regular file.
    QCoro::Task<QList<IncomingMessage>> loadMessages();
    QCoro::Task<QList<FileTransferTask>> loadTransfers();
    QCoro::Task<QList<GroupConversation>> loadGroups();
    // The files the loads read.
    QString messagesPath() const { return m_messages->path(); }
    QString transfersPath() const { return m_transfers->path(); }
    QString groupsPath() const { return m_groups->path(); }
    // Renames a file that could not be loaded to "<name>.damaged-<local time>" (with a
    // number added when that name is taken), so that no save replaces it; yields the new
    // path. Throws FileSystemError.
    static QString setAside(const QString &path);

    // Each replaces its file with the records in the given order. Callers need not wait:
    // saves of one file never interleave and the file ends with the latest list.
    // Throws FileSystemError.
    QCoro::Task<void> saveMessages(QList<IncomingMessage> messages);
    QCoro::Task<void> saveTransfers(QList<FileTransferTask> transfers);
    QCoro::Task<void> saveGroups(QList<GroupConversation> groups);
    // The same with the list read from `current` when the write starts: saves requested
    // while one is written cost nothing until then, however many there are.
    QCoro::Task<void> saveMessagesFrom(std::function<QList<IncomingMessage>()> current);
    QCoro::Task<void> saveTransfersFrom(std::function<QList<FileTransferTask>()> current);
    QCoro::Task<void> saveGroupsFrom(std::function<QList<GroupConversation>()> current);

    // Counts the writes of transfers.json (benchmarks, tests).
    const SafeFileWriter &transfersWriter() const { return *m_transfers; }

private:
    // Replaces `file` with the array of the records that `current` gives when the write
    // starts; the array is built and written off the event loop.
    template <typename Record>
    static QCoro::Task<void> _writeJson(std::shared_ptr<SafeFileWriter> file,
                                        std::shared_ptr<IndentedArrayText<Record>> texts,
                                        std::function<QList<Record>()> current);

    QString m_directory;
    std::shared_ptr<SafeFileWriter> m_messages;
    std::shared_ptr<SafeFileWriter> m_transfers;
    std::shared_ptr<SafeFileWriter> m_groups;
    // Each file's records as last written, so that unchanged ones are not serialised again.
    std::shared_ptr<IndentedArrayText<IncomingMessage>> m_messageTexts;
    std::shared_ptr<IndentedArrayText<FileTransferTask>> m_transferTexts;
    std::shared_ptr<IndentedArrayText<GroupConversation>> m_groupTexts;
};

}  // namespace tavvel
