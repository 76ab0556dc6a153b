#include "infrastructure/storage/transfer_history_store.h"

#include "domain/errors.h"
#include "infrastructure/storage/json_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

namespace tavvel {

namespace {

template <typename Record>
QCoro::Task<QList<Record>> readRecords(QString path) {
    auto reading = readFileInBackground(path);
    const auto bytes = co_await std::move(reading);
    if (!bytes) {
        co_return {};
    }
    const Json value = parseJson(*bytes);
    const QString fileName = QFileInfo(path).fileName();
    if (!value.is_array()) {
        throw FormatError(QStringLiteral("Expected a JSON array in %1, found %2.")
                              .arg(fileName, QString::fromUtf8(value.type_name())));
    }
    QList<Record> records;
    records.reserve(qsizetype(value.size()));
    for (const Json &element : value) {
        if (!element.is_object()) {
            throw FormatError(QStringLiteral("Expected only JSON objects in %1, found %2.")
                                  .arg(fileName, QString::fromUtf8(element.type_name())));
        }
        records.append(Record::fromJson(element));
    }
    co_return records;
}

template <typename Record>
std::function<QList<Record>()> fixed(QList<Record> records) {
    return [records = std::move(records)] { return records; };
}

std::shared_ptr<SafeFileWriter> writerIn(const QString &directory, const char *fileName) {
    return SafeFileWriter::forFile(directory + u'/' + QString::fromLatin1(fileName));
}

}  // namespace

FileTransferHistoryStore::FileTransferHistoryStore(QString directory)
    : m_directory(std::move(directory)),
      m_messages(writerIn(m_directory, "messages.json")),
      m_transfers(writerIn(m_directory, "transfers.json")),
      m_groups(writerIn(m_directory, "groups.json")) {}

QCoro::Task<QList<IncomingMessage>> FileTransferHistoryStore::loadMessages() {
    return readRecords<IncomingMessage>(m_messages->path());
}

QCoro::Task<QList<FileTransferTask>> FileTransferHistoryStore::loadTransfers() {
    return readRecords<FileTransferTask>(m_transfers->path());
}

QCoro::Task<QList<GroupConversation>> FileTransferHistoryStore::loadGroups() {
    return readRecords<GroupConversation>(m_groups->path());
}

QString FileTransferHistoryStore::setAside(const QString &path) {
    const QString stamp = DateTime::now().toQDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString target = QStringLiteral("%1.damaged-%2").arg(path, stamp);
    for (int n = 2; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n) {
        target = QStringLiteral("%1.damaged-%2-%3").arg(path, stamp).arg(n);
    }
    // A rename: whatever the file holds, even a pipe or a folder, stays as it was.
    if (!QDir().rename(path, target)) {
        throw FileSystemError(QStringLiteral("Could not move the file aside to %1").arg(QFileInfo(target).fileName()),
                              path);
    }
    return target;
}

QCoro::Task<void> FileTransferHistoryStore::saveMessages(QList<IncomingMessage> messages) {
    return saveMessagesFrom(fixed(std::move(messages)));
}

QCoro::Task<void> FileTransferHistoryStore::saveTransfers(QList<FileTransferTask> transfers) {
    return saveTransfersFrom(fixed(std::move(transfers)));
}

QCoro::Task<void> FileTransferHistoryStore::saveGroups(QList<GroupConversation> groups) {
    return saveGroupsFrom(fixed(std::move(groups)));
}

QCoro::Task<void> FileTransferHistoryStore::saveMessagesFrom(std::function<QList<IncomingMessage>()> current) {
    return _writeJson(m_messages, std::move(current));
}

QCoro::Task<void> FileTransferHistoryStore::saveTransfersFrom(std::function<QList<FileTransferTask>()> current) {
    return _writeJson(m_transfers, std::move(current));
}

QCoro::Task<void> FileTransferHistoryStore::saveGroupsFrom(std::function<QList<GroupConversation>()> current) {
    return _writeJson(m_groups, std::move(current));
}

template <typename Record>
QCoro::Task<void> FileTransferHistoryStore::_writeJson(std::shared_ptr<SafeFileWriter> file,
                                                       std::function<QList<Record>()> current) {
    // co_await takes names only: see "Coroutines and g++ 12" in README.md.
    SafeFileWriter::Snapshot snapshot = [current = std::move(current)]() -> SafeFileWriter::Producer {
        return [records = current()] {
            Json array = Json::array();
            for (const Record &record : records) {
                array.push_back(record.toJson());
            }
            return toIndentedJson(array);
        };
    };
    co_await file->writeLatest(std::move(snapshot));
}

}  // namespace tavvel
