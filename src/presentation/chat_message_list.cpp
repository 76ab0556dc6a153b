/*
 * Turns messages and transfers into the rows of a chat view and carries out the small actions of
 * its bubbles. A change in a source model starts a zero-delay timer, whose refresh reads both
 * sources and passes their lists to setTimeline; there the items are merged, sorted newest first,
 * given what depends on neighbours or on the disk, and handed to updateRowsByKey. The remaining
 * texts are made in data() when the view asks for them. The free functions hold no state, so the
 * model, the actions and ChatFormat share them. The actions need a dashboard and do nothing
 * without one.
 */
#include "presentation/chat_message_list.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tavvel {
namespace {

// The kinds whose content is used as the path of a local file; for the others the content is never
// looked up on disk.
bool isMediaKind(MessageKind kind) {
    return kind == MessageKind::image || kind == MessageKind::audio || kind == MessageKind::video;
}

QString twoDigits(qint64 value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

// --- Timeline items --------------------------------------------------------------------

TimelineItem TimelineItem::message(IncomingMessage message) {
    // Time and key are taken before the move, because afterwards the strings of the record can no
    // longer be relied on.
    const DateTime time = message.receivedAt;
    QString key = QStringLiteral("m:") + message.id;
    return TimelineItem(std::move(message), time, std::move(key));
}

TimelineItem TimelineItem::transfer(FileTransferTask transfer) {
    const DateTime time = transfer.createdAt;
    // The prefix keeps the kinds apart: id "7" gives "t:7" here and "m:7" for a message.
    QString key = QStringLiteral("t:") + transfer.id;
    return TimelineItem(std::move(transfer), time, std::move(key));
}

// The variant holds one of two types, so when asMessage() is null asTransfer() cannot be; the
// accessors below rely on the same.
bool TimelineItem::isOutbound() const {
    if (const IncomingMessage *m = asMessage()) {
        return m->isOutbound;
    }
    return asTransfer()->direction == FileTransferDirection::send;
}

const QString &TimelineItem::deviceId() const {
    if (const IncomingMessage *m = asMessage()) {
        return m->deviceId;
    }
    return asTransfer()->deviceId;
}

const std::optional<QString> &TimelineItem::groupId() const {
    if (const IncomingMessage *m = asMessage()) {
        return m->groupId;
    }
    return asTransfer()->groupId;
}

QList<TimelineItem> _timelineItems(const QList<IncomingMessage> &messages, const QList<FileTransferTask> &transfers) {
    // Paths are compared as exact text, so two spellings of one file do not match and both items
    // would show.
    QSet<QString> mediaPaths;
    for (const IncomingMessage &message : messages) {
        if (isMediaKind(message.kind)) {
            mediaPaths.insert(message.content);
        }
    }
    // Sorted as small (time, source) pairs, so the records are copied once, in their place.
    struct Entry {
        // Points into the two argument lists, which must stay unchanged until the items are copied
        // out below. Exactly one of the pointers is set.
        DateTime time;
        const IncomingMessage *message;
        const FileTransferTask *transfer;
    };
    std::vector<Entry> entries;
    entries.reserve(messages.size() + transfers.size());
    // Messages go in before transfers, so with the stable sort a message gets the lower index when
    // both have the same time.
    for (const IncomingMessage &message : messages) {
        entries.push_back({message.receivedAt, &message, nullptr});
    }
    for (const FileTransferTask &transfer : transfers) {
        // A transfer without a local path cannot be matched and stays in the list. Direction and
        // status play no part in leaving one out.
        if (transfer.localPath && mediaPaths.contains(*transfer.localPath)) {
            continue;
        }
        entries.push_back({transfer.createdAt, nullptr, &transfer});
    }
    // Stable, so items with equal times keep one order from one rebuild to the next.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.time > b.time; });
    QList<TimelineItem> items;
    items.reserve(qsizetype(entries.size()));
    for (const Entry &entry : entries) {
        items.append(entry.message ? TimelineItem::message(*entry.message) : TimelineItem::transfer(*entry.transfer));
    }
    return items;
}

// Device and group must both match: two members writing in one group form separate runs, and so
// does one device writing both in a group and directly.
bool _sameSender(const TimelineItem &a, const TimelineItem &b) {
    return a.deviceId() == b.deviceId() && a.groupId() == b.groupId() && a.isOutbound() == b.isOutbound();
}

QString _senderLabel(const TimelineItem &item, const TransferStrings &strings) {
    QString name;
    if (const IncomingMessage *m = item.asMessage()) {
        name = m->deviceName;
    } else {
        const FileTransferTask *t = item.asTransfer();
        // A transfer to or from a group is labelled with the group's name, while a message uses
        // its device name.
        name = t->groupName.value_or(t->deviceName);
    }
    return item.isOutbound() ? strings.toDevice(name) : strings.fromDevice(name);
}

bool _showsSenderLabel(const QList<TimelineItem> &items, qsizetype index) {
    // The next index is the older item, drawn above. With senders A, A, B from newest to oldest,
    // indexes 1 and 2 carry labels. The test for the last index comes first, so at(index + 1)
    // never reads past the end.
    return index == items.size() - 1 || !_sameSender(items.at(index), items.at(index + 1));
}

int _gapAbove(const QList<TimelineItem> &items, qsizetype index) {
    if (index >= items.size() - 1) {
        return 0;
    }
    // Closer within a run than between runs: senders A, A, B from newest to oldest give gaps of 4,
    // 12 and 0.
    return _sameSender(items.at(index), items.at(index + 1)) ? 4 : 12;
}

// --- Texts -----------------------------------------------------------------------------

QString _formatMessageTime(const DateTime &time) {
    const QTime local = time.toQDateTime().time();
    // Seconds are cut off, not rounded: 09:05:59 still reads "09:05".
    return twoDigits(local.hour()) + u':' + twoDigits(local.minute());
}

QString _formatBytes(qint64 bytes) {
    if (bytes < 1024) {
        return QString::number(bytes) + QStringLiteral(" B");
    }
    double value = double(bytes) / 1024;
    // Each step divides by 1024 until the value fits: 1536 bytes become 1.5 and stop at " KB". GB
    // is the last unit, so larger sizes only get a larger number, such as "2048.0 GB".
    for (const QString &unit : {QStringLiteral(" KB"), QStringLiteral(" MB")}) {
        if (value < 1024) {
            return QString::number(value, 'f', 1) + unit;
        }
        value /= 1024;
    }
    return QString::number(value, 'f', 1) + QStringLiteral(" GB");
}

QString _formatDuration(qint64 milliseconds) {
    // Negative input counts as 0 and part seconds are dropped, so 7999 ms reads "0:07".
    const qint64 totalSeconds = std::max<qint64>(0, milliseconds) / 1000;
    const qint64 hours = totalSeconds / 3600;
    // Both remainders come from whole units: 3723 s is 1 hour, 62 - 60 = 2 minutes and 3723 - 60 *
    // 62 = 3 seconds, hence "1:02:03". Minutes are padded only when hours stand before them.
    const qint64 minutes = totalSeconds / 60 - 60 * hours;
    const qint64 seconds = totalSeconds - 60 * (totalSeconds / 60);
    if (hours == 0) {
        return QString::number(minutes) + u':' + twoDigits(seconds);
    }
    return QString::number(hours) + u':' + twoDigits(minutes) + u':' + twoDigits(seconds);
}

QString _transferStatusWord(FileTransferStatus status) {
    // There is no default case, so compilers can warn when a new status is not handled; the empty
    // text below is for values outside the enumeration.
    switch (status) {
    case FileTransferStatus::waitingForReceiver: return QStringLiteral("Waiting");
    case FileTransferStatus::awaitingDecision: return QStringLiteral("Needs approval");
    case FileTransferStatus::transferring: return QStringLiteral("Transferring");
    case FileTransferStatus::completed: return QStringLiteral("Completed");
    case FileTransferStatus::rejected: return QStringLiteral("Rejected");
    case FileTransferStatus::failed: return QStringLiteral("Failed");
    }
    return {};
}

bool _transferAwaitsAnswer(const FileTransferTask &task) {
    // The direction matters because a sent file can also carry a status; only the receiving side
    // is offered the decision.
    return task.direction == FileTransferDirection::receive && task.status == FileTransferStatus::awaitingDecision;
}

QString _transferDecisionFolder(const FileTransferTask &task) {
    return _transferAwaitsAnswer(task) ? task.folderDecisionName() : QString();
}

QString _transferStatusLine(const FileTransferTask &task) {
    return _transferStatusWord(task.status) + QStringLiteral(" \u00B7 ") + _formatBytes(task.totalBytes);
}

std::optional<QUrl> _linkUri(const QString &text) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return std::nullopt;
    }
    const QUrl asWritten(trimmed, QUrl::StrictMode);
    if (asWritten.isValid() && !asWritten.scheme().isEmpty()) {
        return asWritten;
    }
    const QUrl withHttps(QStringLiteral("https://") + trimmed, QUrl::StrictMode);
    if (!withHttps.isValid()) {
        return std::nullopt;
    }
    return withHttps;
}

qreal _bubbleMaxWidth(qreal available, bool isTransfer) {
    // Wide rows get a fixed limit, narrow ones a share of the row: at 400 a message may take 344
    // and a transfer 360.
    if (available >= 520) {
        return isTransfer ? 440 : 460;
    }
    return available * (isTransfer ? 0.90 : 0.86);
}

bool _isOpenableMediaFile(const QString &path) {
    // isFile() follows links, so a link to a device or a folder is refused as well.
    return !path.isEmpty() && QFileInfo(path).isFile();
}

// --- Timeline model --------------------------------------------------------------------

ChatTimelineModel::ChatTimelineModel(QObject *parent)
    : KeyedListModel(parent) {
    // With a zero interval and a single shot, any number of source signals within one pass of the
    // event loop lead to one rebuild.
    m_refreshTimer.setSingleShot(true);
    m_refreshTimer.setInterval(0);
    connect(&m_refreshTimer, &QTimer::timeout, this, &ChatTimelineModel::refresh);
}

// A flat list: a valid parent is a row, and rows have no children.
int ChatTimelineModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(m_rows.size()); }

QHash<int, QByteArray> ChatTimelineModel::roleNames() const {
    // Delegates bind to these names, so a renamed entry needs the same change in QML, and a new
    // Role needs an entry here and a case in data().
    return {{KeyRole, "itemKey"},
            {BubbleRole, "bubble"},
            {IsOutboundRole, "isOutbound"},
            {ShowSenderLabelRole, "showSenderLabel"},
            {SenderLabelRole, "senderLabel"},
            {GapAboveRole, "gapAbove"},
            {MessageIdRole, "messageId"},
            {KindRole, "kind"},
            {ContentRole, "content"},
            {TimeTextRole, "timeText"},
            {ImageNoteRole, "imageNote"},
            {NoteTextRole, "noteText"},
            {FileUrlRole, "fileUrl"},
            {FileAvailableRole, "fileAvailable"},
            {TransferIdRole, "transferId"},
            {DirectionRole, "direction"},
            {FileNameRole, "fileName"},
            {StatusLineRole, "statusLine"},
            {ShowProgressRole, "showProgress"},
            {ProgressRole, "progress"},
            {CanDecideRole, "canDecide"},
            {DecisionFolderRole, "decisionFolder"},
            {CanOpenRole, "canOpen"},
            {CanResumeRole, "canResume"},
            {LocalPathRole, "localPath"},
            {ErrorMessageRole, "errorMessage"}};
}

QVariant ChatTimelineModel::data(const QModelIndex &index, int role) const {
    // Turns away foreign, stale or out-of-range indexes, so that the row number can be used on
    // m_rows below.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
        return {};
    }
    const Row &row = m_rows.at(index.row());
    const TimelineItem &item = row.item;
    switch (role) {
    case KeyRole: return item.key();
    case IsOutboundRole: return item.isOutbound();
    case ShowSenderLabelRole: return row.showSenderLabel;
    case SenderLabelRole: return _senderLabel(item, m_strings);
    case GapAboveRole: return row.gapAbove;
    default: break;
    }

    // Every role has a value of its type for both kinds, so reused delegates never see undefined.
    const IncomingMessage *m = item.asMessage();
    // Exactly one of m and t is set. Each case below tests the one it needs and otherwise gives an
    // empty value of the same type.
    const FileTransferTask *t = item.asTransfer();
    switch (role) {
    case BubbleRole:
        // Must come first: for a transfer m is null, and the tests below read m->kind.
        if (t)
            return QStringLiteral("transfer");
        if (m->kind == MessageKind::image)
            return QStringLiteral("image");
        if (m->kind == MessageKind::audio || m->kind == MessageKind::video)
            return QStringLiteral("media");
        return QStringLiteral("text");
    case MessageIdRole: return m ? m->id : QString();
    case KindRole: return m ? toText(m->kind) : QString();
    case ContentRole: return m ? m->content : QString();
    case TimeTextRole: return m ? _formatMessageTime(m->receivedAt) : QString();
    case ImageNoteRole: return m ? m->imageNote : QString();
    // A note of white space alone counts as none. Transfers get the no-note text too.
    case NoteTextRole: {
        const QString note = m ? m->imageNote.trimmed() : QString();
        return note.isEmpty() ? m_strings.noImageNote() : note;
    }
    // Uses the answer stored when the rows were built, so painting and scrolling do not touch the
    // disk.
    case FileUrlRole: return m && row.fileAvailable ? QUrl::fromLocalFile(m->content) : QUrl();
    case FileAvailableRole: return row.fileAvailable;
    case TransferIdRole: return t ? t->id : QString();
    case DirectionRole: return t ? toText(t->direction) : QString();
    case FileNameRole: return t ? t->fileName : QString();
    case StatusLineRole: return t ? _transferStatusLine(*t) : QString();
    case ShowProgressRole:
        // A waiting transfer shows the bar as well, not just a running one.
        return t &&
               (t->status == FileTransferStatus::transferring || t->status == FileTransferStatus::waitingForReceiver);
    // -1 also stands for a message, so a delegate must test for a negative value before drawing a
    // share.
    case ProgressRole: return t ? t->progress().value_or(-1.0) : -1.0;
    case CanDecideRole: return t && _transferAwaitsAnswer(*t);
    case DecisionFolderRole: return t ? _transferDecisionFolder(*t) : QString();
    // Does not look whether the file still exists; openLocalFile checks that when the user asks
    // for it.
    case CanOpenRole: return t && t->localPath && t->status == FileTransferStatus::completed;
    case CanResumeRole: return t && t->isResumableSend();
    case LocalPathRole: return t ? t->localPath.value_or(QString()) : QString();
    case ErrorMessageRole: return t ? t->errorMessage.value_or(QString()) : QString();
    default: return {};
    }
}

void ChatTimelineModel::follow(QAbstractItemModel *model) {
    if (!model) {
        return;
    }
    // What changed is ignored, since one new item can alter the label and gap of its neighbour;
    // the whole timeline is built again each time.
    const auto schedule = [this] { scheduleRefresh(); };
    // Naming this as the context ends the connection with the timeline model, and lets the setters
    // drop all of a source's connections in one call.
    connect(model, &QAbstractItemModel::modelReset, this, schedule);
    connect(model, &QAbstractItemModel::layoutChanged, this, schedule);
    connect(model, &QAbstractItemModel::rowsInserted, this, schedule);
    connect(model, &QAbstractItemModel::rowsRemoved, this, schedule);
    connect(model, &QAbstractItemModel::rowsMoved, this, schedule);
    connect(model, &QAbstractItemModel::dataChanged, this, schedule);
    // By the time the delayed refresh runs, the QPointer to the source is null, so its items leave
    // the timeline.
    connect(model, &QObject::destroyed, this, schedule);
}

void ChatTimelineModel::setMessages(MessageListModel *model) {
    if (model == m_messageSource) {
        return;
    }
    if (m_messageSource) {
        // Without this the former source would keep scheduling rebuilds after it was replaced.
        disconnect(m_messageSource, nullptr, this, nullptr);
    }
    m_messageSource = model;
    follow(model);
    Q_EMIT messagesChanged();
    // Runs at once rather than through the timer, so the rows fit the new source when the setter
    // returns. Handlers of messagesChanged run before that and still find the old rows.
    refresh();
}

void ChatTimelineModel::setTransfers(TransferListModel *model) {
    if (model == m_transferSource) {
        return;
    }
    if (m_transferSource) {
        disconnect(m_transferSource, nullptr, this, nullptr);
    }
    m_transferSource = model;
    follow(model);
    Q_EMIT transfersChanged();
    // As in setMessages, the rows are rebuilt after the signal and before the setter returns.
    refresh();
}

void ChatTimelineModel::setStrings(const TransferStrings &strings) {
    if (strings == m_strings) {
        return;
    }
    m_strings = strings;
    // Rows store no texts, so nothing is rebuilt; the view only has to ask again for the two roles
    // that data() makes from m_strings. With no rows there would be no valid index range to
    // announce.
    if (!m_rows.isEmpty()) {
        Q_EMIT dataChanged(index(0), index(int(m_rows.size() - 1)), {SenderLabelRole, NoteTextRole});
    }
    Q_EMIT stringsChanged();
}

void ChatTimelineModel::scheduleRefresh() { m_refreshTimer.start(); }

void ChatTimelineModel::refresh() {
    // A rebuild still waiting is covered by this one, so it is cancelled rather than done twice.
    m_refreshTimer.stop();
    // A source that is unset or destroyed counts as an empty list, so the other one is still shown
    // alone.
    setTimeline(m_messageSource ? m_messageSource->items() : QList<IncomingMessage>(),
                m_transferSource ? m_transferSource->items() : QList<FileTransferTask>());
}

void ChatTimelineModel::setTimeline(const QList<IncomingMessage> &messages, const QList<FileTransferTask> &transfers) {
    const QList<TimelineItem> items = _timelineItems(messages, transfers);
    // All rows are worked out before the model is touched, because label and gap need the next
    // older item of the finished order.
    QList<Row> rows;
    rows.reserve(items.size());
    for (qsizetype i = 0; i < items.size(); ++i) {
        const TimelineItem &item = items.at(i);
        const IncomingMessage *m = item.asMessage();
        // Looked at on every rebuild, so a file deleted meanwhile shows as unavailable.
        const bool fileAvailable = m && isMediaKind(m->kind) && _isOpenableMediaFile(m->content);
        rows.append(Row{item, _showsSenderLabel(items, i), _gapAbove(items, i), fileAvailable});
    }
    // Rows are matched by key, so a changed transfer remains the same row with new contents. The
    // key must therefore not depend on anything that changes during a transfer.
    updateRowsByKey(m_rows, rows, [](const Row &row) -> const QString & { return row.item.key(); });
}

// --- Bubble actions --------------------------------------------------------------------

void ChatMessageActions::setDashboard(TransferDashboard *dashboard) {
    if (dashboard == m_dashboard) {
        return;
    }
    m_dashboard = dashboard;
    Q_EMIT dashboardChanged();
}

void ChatMessageActions::notice(const QString &text) {
    // Without a dashboard there is nowhere to show a notice, so the text is dropped. Callers that
    // take the text from the dashboard's strings must test for it themselves first.
    if (m_dashboard) {
        Q_EMIT m_dashboard->noticeRequested(text);
    }
}

void ChatMessageActions::copyMessage(const QString &content) {
    // With no clipboard nothing was copied, so the "copied" notice is not shown either.
    if (!m_dashboard || !m_dashboard->services().clipboard) {
        return;
    }
    m_dashboard->services().clipboard->setText(content);
    notice(m_dashboard->strings().copied());
}

void ChatMessageActions::openLink(const QString &content) {
    if (!m_dashboard || !m_dashboard->services().launcher) {
        return;
    }
    // Text that is no link and a link the launcher refuses get different notices, so the parsing
    // is done here and not left to the launcher.
    const std::optional<QUrl> uri = _linkUri(content);
    if (!uri) {
        notice(m_dashboard->strings().invalidLink());
        return;
    }
    if (!m_dashboard->services().launcher->open(*uri)) {
        notice(m_dashboard->strings().couldNotOpenLink());
    }
}

void ChatMessageActions::openLocalFile(const QString &path) {
    if (!m_dashboard) {
        return;
    }
    // Tested before launching so that a deleted file gets its own notice instead of the general
    // failure. A link whose target is gone counts as missing too.
    if (path.isEmpty() || !QFileInfo::exists(path)) {
        notice(m_dashboard->strings().fileNoLongerAvailable());
        return;
    }
    _launchLocalPath(path, m_dashboard->strings().couldNotOpenFile());
}

void ChatMessageActions::openContainingFolder(const QString &path) {
    if (!m_dashboard) {
        return;
    }
    const QFileInfo info(path);
    // A folder opens itself, a file its parent: "/a/b.txt" leads to "/a". The file need not exist
    // any more; only its folder is checked below.
    const QString folder = info.isDir() ? info.absoluteFilePath() : info.absolutePath();
    if (path.isEmpty() || !QFileInfo(folder).isDir()) {
        notice(m_dashboard->strings().folderNoLongerAvailable());
        return;
    }
    _launchLocalPath(folder, m_dashboard->strings().couldNotOpenFolder());
}

// Needs m_dashboard to be set, which both callers check. Unlike in openLink, a missing launcher is
// reported with the failure text.
void ChatMessageActions::_launchLocalPath(const QString &path, const QString &failureText) {
    const auto &launcher = m_dashboard->services().launcher;
    if (!launcher || !launcher->open(QUrl::fromLocalFile(path))) {
        notice(failureText);
    }
}

// --- Formatting for QML ----------------------------------------------------------------

QString ChatFormat::mediaReadout(qint64 position, qint64 duration) const {
    // The position can run slightly past the duration; the cap keeps the readout from showing,
    // say, "0:08 / 0:07".
    return _formatDuration(std::min(position, duration)) + QStringLiteral(" / ") + _formatDuration(duration);
}

// At least 1, so the slider has a range even while the duration is 0 or negative.
qint64 ChatFormat::sliderMaximum(qint64 duration) const { return duration > 0 ? duration : 1; }

qint64 ChatFormat::sliderValue(qint64 position, qint64 duration) const {
    // The cap comes first, then the lower bound: position 5000 with duration 0 gives 0. std::clamp
    // needs its bounds in order, which holds because sliderMaximum is never below 1.
    return std::clamp<qint64>(std::min(position, duration), 0, sliderMaximum(duration));
}

qreal ChatFormat::videoAspectRatio(qreal width, qreal height) const {
    // Comparisons with NaN are false, so NaN sizes take the default as well; isfinite catches a
    // quotient that overflows or an infinite width.
    if (width > 0 && height > 0 && std::isfinite(width / height)) {
        return width / height;
    }
    return 16.0 / 9.0;
}

}  // namespace tavvel
