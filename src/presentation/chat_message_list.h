#pragma once
// The chat timeline: messages and transfers of one conversation merged into one newest-first
// list, with what each bubble shows decided here (sender runs, labels, gaps, time and status
// texts, which actions a bubble offers, whether its file may be opened). QML only draws it.

#include "domain/date_time.h"
#include "domain/file_transfer_task.h"
#include "domain/incoming_message.h"
#include "presentation/record_list_models.h"
#include "presentation/transfer_dashboard.h"
#include "presentation/transfer_strings.h"

#include <QAbstractListModel>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <optional>
#include <variant>

namespace tavvel {

// One entry of the timeline: exactly one message or one transfer, and the time it sorts by.
class TimelineItem {
public:
    static TimelineItem message(IncomingMessage message);
    static TimelineItem transfer(FileTransferTask transfer);

    const IncomingMessage *asMessage() const { return std::get_if<IncomingMessage>(&m_value); }
    const FileTransferTask *asTransfer() const { return std::get_if<FileTransferTask>(&m_value); }
    DateTime time() const { return m_time; }

    // Unique across both kinds, so a message and a transfer with equal ids never collide.
    const QString &key() const { return m_key; }
    bool isOutbound() const;
    const QString &deviceId() const;
    const std::optional<QString> &groupId() const;

    bool operator==(const TimelineItem &) const = default;

private:
    TimelineItem(std::variant<IncomingMessage, FileTransferTask> value, DateTime time, QString key)
        : m_value(std::move(value)),
          m_time(time),
          m_key(std::move(key)) {}

    std::variant<IncomingMessage, FileTransferTask> m_value;
    DateTime m_time;
    QString m_key;
};

// Messages and transfers newest first; a transfer that carried a media message's file is left
// out, so that file shows once, as the message.
QList<TimelineItem> _timelineItems(const QList<IncomingMessage> &messages, const QList<FileTransferTask> &transfers);
// Same device, same group (or both without one) and same direction.
bool _sameSender(const TimelineItem &a, const TimelineItem &b);
// "To <name>" for outbound items, "From <name>" for inbound ones.
QString _senderLabel(const TimelineItem &item, const TransferStrings &strings);
// Item `index` of a newest-first timeline carries the label on top of its sender's run.
bool _showsSenderLabel(const QList<TimelineItem> &items, qsizetype index);
// Space between item `index` and the older item drawn above it; 0 for the oldest.
int _gapAbove(const QList<TimelineItem> &items, qsizetype index);

// Hours and minutes of the local time, "09:05".
QString _formatMessageTime(const DateTime &time);
// "1023 B", "1.0 KB", "1.5 MB", "2.0 GB".
QString _formatBytes(qint64 bytes);
// "0:07", "12:30", "1:02:03".
QString _formatDuration(qint64 milliseconds);
// "Waiting", "Needs approval", ... — the same words in both languages.
QString _transferStatusWord(FileTransferStatus status);
// An offer received and still waiting for the user's answer.
bool _transferAwaitsAnswer(const FileTransferTask &task);
// The folder whose files a waiting offer's answer decides (FileTransferTask::folderDecisionKey);
// "" when the answer is for that file alone.
QString _transferDecisionFolder(const FileTransferTask &task);
// The status word, " · " and the total size.
QString _transferStatusLine(const FileTransferTask &task);
// The URI a link message opens: the text as written when it has a scheme, else with
// "https://" in front; nothing for blank text or text that is no URI either way.
std::optional<QUrl> _linkUri(const QString &text);
// The widest a bubble may be in a row of `available` width.
qreal _bubbleMaxWidth(qreal available, bool isTransfer);
// A local file that a bubble may hand to an image decoder or a media player: a regular file
// only. A peer can name any path, and a device or a folder would hang or break the player.
bool _isOpenableMediaFile(const QString &path);

// The timeline as a list model. It follows a message model and a transfer model (or lists
// given directly) and changes only the rows that differ, so a progress event repaints one
// bubble and the view keeps its delegates and scroll position.
// The base is named with its namespace so that the QML tooling finds it (Qt 6.4 records it as written).
class ChatTimelineModel : public tavvel::KeyedListModel {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavvel::MessageListModel *messages READ messages WRITE setMessages NOTIFY messagesChanged)
    Q_PROPERTY(tavvel::TransferListModel *transfers READ transfers WRITE setTransfers NOTIFY transfersChanged)
    Q_PROPERTY(tavvel::TransferStrings strings READ strings WRITE setStrings NOTIFY stringsChanged)

public:
    enum Role {
        KeyRole = Qt::UserRole + 1,
        BubbleRole,  // "text" (text, link, sticker), "image", "media" (audio, video), "transfer"
        IsOutboundRole,
        ShowSenderLabelRole,
        SenderLabelRole,
        GapAboveRole,
        // Messages
        MessageIdRole,
        KindRole,
        ContentRole,
        TimeTextRole,
        ImageNoteRole,
        NoteTextRole,  // the trimmed note, or the no-note text
        FileUrlRole,   // file URL of the content; empty unless it is an openable file
        FileAvailableRole,
        // Transfers
        TransferIdRole,
        DirectionRole,
        FileNameRole,
        StatusLineRole,
        ShowProgressRole,
        ProgressRole,  // 0..1, or -1 while the size is unknown
        CanDecideRole,
        DecisionFolderRole,  // see _transferDecisionFolder
        CanOpenRole,
        CanResumeRole,
        LocalPathRole,
        ErrorMessageRole,
    };
    Q_ENUM(Role)

    explicit ChatTimelineModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    MessageListModel *messages() const { return m_messageSource; }
    void setMessages(MessageListModel *model);
    TransferListModel *transfers() const { return m_transferSource; }
    void setTransfers(TransferListModel *model);
    TransferStrings strings() const { return m_strings; }
    void setStrings(const TransferStrings &strings);

    // Makes the rows equal to the timeline of these lists.
    void setTimeline(const QList<IncomingMessage> &messages, const QList<FileTransferTask> &transfers);
    const TimelineItem &itemAt(int row) const { return m_rows.at(row).item; }

public Q_SLOTS:
    // Reads the source models again now (and looks at the files again).
    void refresh();
    // The same, once, when the event loop next runs; changes of the sources arrive here.
    void scheduleRefresh();

Q_SIGNALS:
    void messagesChanged();
    void transfersChanged();
    void stringsChanged();

private:
    struct Row {
        TimelineItem item;
        bool showSenderLabel = false;
        int gapAbove = 0;
        bool fileAvailable = false;
        bool operator==(const Row &) const = default;
    };

    void follow(QAbstractItemModel *model);

    QPointer<MessageListModel> m_messageSource;
    QPointer<TransferListModel> m_transferSource;
    TransferStrings m_strings;
    QList<Row> m_rows;
    QTimer m_refreshTimer;
};

// The small actions of bubbles: copy a message, open a link, a received file or its folder.
// They use the dashboard's clipboard and launcher and report through its notices.
class ChatMessageActions : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavvel::TransferDashboard *dashboard READ dashboard WRITE setDashboard NOTIFY dashboardChanged)

public:
    using QObject::QObject;

    TransferDashboard *dashboard() const { return m_dashboard; }
    void setDashboard(TransferDashboard *dashboard);

    Q_INVOKABLE void copyMessage(const QString &content);
    Q_INVOKABLE void openLink(const QString &content);
    Q_INVOKABLE void openLocalFile(const QString &path);
    Q_INVOKABLE void openContainingFolder(const QString &path);

Q_SIGNALS:
    void dashboardChanged();

private:
    void _launchLocalPath(const QString &path, const QString &failureText);
    void notice(const QString &text);

    QPointer<TransferDashboard> m_dashboard;
};

// Formatting and small decisions that QML views ask for.
class ChatFormat : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    Q_INVOKABLE QString formatBytes(qint64 bytes) const { return _formatBytes(bytes); }
    Q_INVOKABLE QString formatDuration(qint64 milliseconds) const { return _formatDuration(milliseconds); }
    // "position / duration", the position shown no further than the duration.
    Q_INVOKABLE QString mediaReadout(qint64 position, qint64 duration) const;
    // The seek slider's range and value in whole milliseconds.
    Q_INVOKABLE qint64 sliderMaximum(qint64 duration) const;
    Q_INVOKABLE qint64 sliderValue(qint64 position, qint64 duration) const;
    // Width over height of a video frame; 16:9 while the player reports no size.
    Q_INVOKABLE qreal videoAspectRatio(qreal width, qreal height) const;
    Q_INVOKABLE qreal bubbleMaxWidth(qreal available, bool isTransfer) const {
        return _bubbleMaxWidth(available, isTransfer);
    }
    // Text without surrounding white space, and whether nothing else is left.
    Q_INVOKABLE QString trimmed(const QString &text) const { return text.trimmed(); }
    Q_INVOKABLE bool isBlank(const QString &text) const { return text.trimmed().isEmpty(); }
};

}  // namespace tavvel
