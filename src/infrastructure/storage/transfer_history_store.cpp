#include "infrastructure/storage/transfer_history_store.h"

#include "domain/errors.h"
#include "infrastructure/storage/json_file.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>

#include <vector>

namespace tavvel {

// The text of a history file, put together from each record's own indented text. A record that
// has not changed since the file was last written keeps its text, so a stream of changes to a
// long history serialises only what changed. The bytes are those of indenting the whole array.
// Used by one write of its file at a time (the file's writer runs them one after the other).
template <typename Record>
class IndentedArrayText {
public:
    QByteArray build(const QList<Record> &records) {
        if (records.isEmpty()) {
            m_texts.clear();
            return QByteArrayLiteral("[]");
        }
        QHash<QString, Entry> kept;
        kept.reserve(records.size());
        std::vector<QByteArray> texts;
        texts.reserve(std::size_t(records.size()));
        qsizetype size = 3;
        for (const Record &record : records) {
            const auto known = m_texts.constFind(record.id);
            QByteArray text = known != m_texts.cend() && known->record == record ? known->text : _elementText(record);
            size += text.size() + 4;
            kept.insert(record.id, Entry{record, text});
            texts.push_back(std::move(text));
        }
        m_texts = std::move(kept);
        QByteArray array;
        array.reserve(size);
        array += "[\n";
        for (std::size_t i = 0; i < texts.size(); ++i) {
            array += "  ";
            array += texts[i];
            array += i + 1 < texts.size() ? ",\n" : "\n";
        }
        array += ']';
        return array;
    }

private:
    struct Entry {
        Record record;
        QByteArray text;
    };

    // The record as an element of the indented array: one level deeper than on its own.
    static QByteArray _elementText(const Record &record) {
        // JSON text holds no raw line break inside a string, so every one starts a line.
        return toIndentedJson(record.toJson()).replace("\n", "\n  ");
    }

    QHash<QString, Entry> m_texts;
};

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
      m_groups(writerIn(m_directory, "groups.json")),
      m_messageTexts(std::make_shared<IndentedArrayText<IncomingMessage>>()),
      m_transferTexts(std::make_shared<IndentedArrayText<FileTransferTask>>()),
      m_groupTexts(std::make_shared<IndentedArrayText<GroupConversation>>()) {}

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
    return _writeJson(m_messages, m_messageTexts, std::move(current));
}

QCoro::Task<void> FileTransferHistoryStore::saveTransfersFrom(std::function<QList<FileTransferTask>()> current) {
    return _writeJson(m_transfers, m_transferTexts, std::move(current));
}

QCoro::Task<void> FileTransferHistoryStore::saveGroupsFrom(std::function<QList<GroupConversation>()> current) {
    return _writeJson(m_groups, m_groupTexts, std::move(current));
}

template <typename Record>
QCoro::Task<void> FileTransferHistoryStore::_writeJson(std::shared_ptr<SafeFileWriter> file,
                                                       std::shared_ptr<IndentedArrayText<Record>> texts,
                                                       std::function<QList<Record>()> current) {
    // co_await takes names only: see "Coroutines and g++ 12" in README.md.
    SafeFileWriter::Snapshot snapshot = [texts = std::move(texts),
                                         current = std::move(current)]() -> SafeFileWriter::Producer {
        return [texts, records = current()] { return texts->build(records); };
    };
    co_await file->writeLatest(std::move(snapshot));
}

}  // namespace tavvel
