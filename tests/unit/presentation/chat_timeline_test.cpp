// The chat timeline: which items it lists and in what order, who counts as the same sender,
// where the sender labels and the gaps fall, and how its model follows changes row by row.
#include "presentation/chat_message_list.h"

#include "model_replica.h"
#include "temp_dirs.h"

#include <gtest/gtest.h>

namespace tavvel {
namespace {

using test::ModelReplica;

// Counts seconds from one fixed instant, so a larger number is a newer item and no result depends
// on the clock. The LL suffix makes the product 64-bit: as a plain int, second times a million
// would overflow from 2148 seconds on.
DateTime at(int second) { return DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000 + second * 1'000'000LL); }

// The defaults give an inbound message from d1 without a group, so two messages made with them
// count as the same sender. The device name is derived from the id ("d1" becomes "Name d1"), which
// is the text the label tests look for. The kind is left as the struct sets it.
IncomingMessage message(const QString &id, int second, const QString &device = QStringLiteral("d1"),
                        bool outbound = false, std::optional<QString> group = std::nullopt) {
    IncomingMessage m;
    m.id = id;
    m.deviceId = device;
    m.deviceName = QStringLiteral("Name ") + device;
    m.content = QStringLiteral("hello ") + id;
    m.receivedAt = at(second);
    m.isOutbound = outbound;
    m.groupId = group;
    return m;
}

// For these kinds the content holds the path of the file, not words. That path is what links the
// message to the transfer that brought the file.
IncomingMessage media(const QString &id, int second, MessageKind kind, const QString &path) {
    IncomingMessage m = message(id, second);
    m.kind = kind;
    m.content = path;
    return m;
}

// transferredBytes is left unset here. With the total of 2048 a test can pick a round fraction:
// 1024 transferred bytes read back as a progress of 0.5. Without a local path the transfer cannot
// be matched to any media message.
FileTransferTask transferAt(const QString &id, int second, std::optional<QString> localPath = std::nullopt,
                            FileTransferDirection direction = FileTransferDirection::receive) {
    FileTransferTask t;
    t.id = id;
    t.direction = direction;
    t.deviceId = QStringLiteral("d1");
    t.deviceName = QStringLiteral("Name d1");
    t.fileName = id + QStringLiteral(".bin");
    t.totalBytes = 2048;
    t.status = FileTransferStatus::transferring;
    t.createdAt = at(second);
    t.localPath = localPath;
    return t;
}

// Reduces the items to their keys, "m:" plus the id for a message and "t:" plus the id for a
// transfer, so one list comparison checks both which items are present and their order.
QStringList keys(const QList<TimelineItem> &items) {
    QStringList result;
    for (const TimelineItem &item : items) {
        result.append(item.key());
    }
    return result;
}

// The messages are passed out of order (10, 30, 50, 70, 5), so the expected order can only come
// from merging both lists by time. Each media transfer is a second older than its message and
// shares its path.
TEST(ChatTimelineTest, MergesNewestFirstAndHidesTheTransferOfAMediaMessage) {
    const QList<IncomingMessage> messages = {
        message(QStringLiteral("a"), 10),
        media(QStringLiteral("img"), 30, MessageKind::image, QStringLiteral("/r/photo.png")),
        media(QStringLiteral("voice"), 50, MessageKind::audio, QStringLiteral("/r/voice.m4a")),
        media(QStringLiteral("clip"), 70, MessageKind::video, QStringLiteral("/r/clip.mp4")),
        // A text whose words happen to be a path hides nothing.
        [] {
            IncomingMessage m = message(QStringLiteral("txt"), 5);
            m.content = QStringLiteral("/r/doc.pdf");
            return m;
        }(),
    };
    // The first three paths equal the content of an image, audio or video message, so these
    // transfers drop out. The path of t-doc equals the content of a text message, which does not
    // count as a match, so it stays.
    const QList<FileTransferTask> transfers = {
        transferAt(QStringLiteral("t-img"), 29, QStringLiteral("/r/photo.png")),
        transferAt(QStringLiteral("t-voice"), 49, QStringLiteral("/r/voice.m4a")),
        transferAt(QStringLiteral("t-clip"), 69, QStringLiteral("/r/clip.mp4")),
        transferAt(QStringLiteral("t-doc"), 40, QStringLiteral("/r/doc.pdf")),
        transferAt(QStringLiteral("t-none"), 20),  // no local path: always listed
    };
    // By time this is clip 70, voice 50, t-doc 40, img 30, t-none 20, a 10 and txt 5: five
    // messages and two of the five transfers.
    EXPECT_EQ(keys(_timelineItems(messages, transfers)),
              (QStringList{QStringLiteral("m:clip"), QStringLiteral("m:voice"), QStringLiteral("t:t-doc"),
                           QStringLiteral("m:img"), QStringLiteral("t:t-none"), QStringLiteral("m:a"),
                           QStringLiteral("m:txt")}));
    EXPECT_TRUE(_timelineItems({}, {}).isEmpty());
    // A message and a transfer with the same id are still two items.
    EXPECT_EQ(_timelineItems({message(QStringLiteral("x"), 1)}, {transferAt(QStringLiteral("x"), 2)}).size(), 2);
}

// The pairs mix messages and transfers because a run in the chat may hold both. A message's
// outbound flag has to agree with a transfer's send direction, and an inbound message with a
// receive.
TEST(ChatTimelineTest, SameSenderNeedsDeviceGroupAndDirectionToMatch) {
    // Id and time are the same for each item built here, so only the device, direction and group
    // can make a pair differ.
    const auto m = [](const QString &device, bool outbound, std::optional<QString> group) {
        return TimelineItem::message(message(QStringLiteral("m"), 0, device, outbound, group));
    };
    // Device and group are set after the helper has run, since it fixes the device to d1 and takes
    // no group.
    const auto t = [](const QString &device, FileTransferDirection direction, std::optional<QString> group) {
        FileTransferTask task = transferAt(QStringLiteral("t"), 0, std::nullopt, direction);
        task.deviceId = device;
        task.groupId = group;
        return TimelineItem::transfer(task);
    };
    const auto g1 = std::optional<QString>(QStringLiteral("g1"));
    const auto g2 = std::optional<QString>(QStringLiteral("g2"));
    // An empty {} in the group position means no group. No group matches no group, but it does not
    // match g1, even when device and direction are equal.
    const struct {
        TimelineItem a, b;
        bool same;
    } cases[] = {
        {m("d1", false, {}), m("d1", false, {}), true},
        {m("d1", false, {}), m("d2", false, {}), false},
        {m("d1", false, {}), m("d1", true, {}), false},
        {m("d1", false, g1), m("d1", false, g2), false},  // two groups
        {m("d1", false, g1), m("d1", false, {}), false},  // a group and none
        {m("d1", false, g1), m("d1", false, g1), true},
        {m("d1", true, {}), t("d1", FileTransferDirection::send, {}), true},
        {m("d1", false, {}), t("d1", FileTransferDirection::receive, {}), true},
        {m("d1", false, {}), t("d1", FileTransferDirection::send, {}), false},
        {t("d1", FileTransferDirection::receive, g1), t("d1", FileTransferDirection::receive, {}), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(_sameSender(c.a, c.b), c.same)
            << c.a.deviceId().toStdString() << " / " << c.b.deviceId().toStdString();
        // The swapped call checks that the answer does not depend on which item comes first, for
        // instance when one has a group and the other has none.
        EXPECT_EQ(_sameSender(c.b, c.a), c.same);
    }
}

TEST(ChatTimelineTest, LabelsStandOnTopOfEachRunAndGapsSeparateRuns) {
    // Oldest to newest: three inbound from d1, then one outbound to d1.
    const QList<TimelineItem> items = _timelineItems(
        {message(QStringLiteral("in1"), 1), message(QStringLiteral("in2"), 2), message(QStringLiteral("in3"), 3),
         message(QStringLiteral("out"), 4, QStringLiteral("d1"), true)},
        {});
    // Index 0 is the newest item, so the neighbour shown above row i is row i + 1. The label and
    // gap checks below depend on this direction.
    ASSERT_EQ(keys(items), (QStringList{QStringLiteral("m:out"), QStringLiteral("m:in3"), QStringLiteral("m:in2"),
                                        QStringLiteral("m:in1")}));
    // A label appears where the older neighbour has another sender or where there is none. Row 0
    // (out) follows the inbound in3, and row 3 (in1) is the oldest; in3 and in2 continue the run
    // of in1.
    const bool labels[] = {true, false, false, true};
    // The gap is 12 where the sender changes, 4 inside a run and 0 at the top of the list.
    const int gaps[] = {12, 4, 4, 0};  // gap to the older item above; none above the oldest
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(_showsSenderLabel(items, i), labels[i]) << i;
        EXPECT_EQ(_gapAbove(items, i), gaps[i]) << i;
    }

    const TransferStrings english(TransferLanguage::english);
    const TransferStrings chinese(TransferLanguage::chinese);
    // The direction picks the wording: item 0 is outbound and reads "To", item 3 is inbound and
    // reads "From". Both name the same device.
    EXPECT_EQ(_senderLabel(items[0], english), QStringLiteral("To Name d1"));
    EXPECT_EQ(_senderLabel(items[3], english), QStringLiteral("From Name d1"));
    EXPECT_EQ(_senderLabel(items[3], chinese), QStringLiteral("来自 Name d1"));

    // A transfer is named after its group when it has one.
    FileTransferTask grouped = transferAt(QStringLiteral("t"), 0, std::nullopt, FileTransferDirection::send);
    // The device name stays "Name d1" on this transfer, so the expected "To Design team" shows
    // that the group name takes precedence over it.
    grouped.groupId = QStringLiteral("g1");
    grouped.groupName = QStringLiteral("Design team");
    EXPECT_EQ(_senderLabel(TimelineItem::transfer(grouped), english), QStringLiteral("To Design team"));
    EXPECT_EQ(_senderLabel(TimelineItem::transfer(transferAt(QStringLiteral("u"), 0)), english),
              QStringLiteral("From Name d1"));
}

// Progress arrives often during a transfer, so an update must touch just the row it concerns and
// must not insert, remove or reset rows.
TEST(ChatTimelineModelTest, AProgressEventChangesOneRowAndNothingElse) {
    ChatTimelineModel model;
    // By time the rows become b (3), t (2) and a (1), which puts the transfer in row 1 between two
    // messages that must stay untouched.
    QList<IncomingMessage> messages = {message(QStringLiteral("a"), 1), message(QStringLiteral("b"), 3)};
    QList<FileTransferTask> transfers = {transferAt(QStringLiteral("t"), 2)};
    model.setTimeline(messages, transfers);
    // Attached after the first fill, so the counters cover only the updates that follow.
    ModelReplica replica(model, ChatTimelineModel::KeyRole);

    transfers[0].transferredBytes = 1024;
    model.setTimeline(messages, transfers);
    // The key set of the timeline is the same as before, so the update shows up as a data change
    // for the one transfer and as no structural change.
    EXPECT_EQ(replica.changed, QStringList{QStringLiteral("t:t")});
    EXPECT_EQ(replica.structural, 0);
    EXPECT_EQ(replica.resets, 0);
    const QModelIndex row = model.index(1);
    // 1024 of 2048 bytes is a progress of 0.5.
    EXPECT_DOUBLE_EQ(model.data(row, ChatTimelineModel::ProgressRole).toDouble(), 0.5);

    // Nothing new: no signal at all.
    replica.changed.clear();
    // The same lists are passed again. The model has to compare the new contents with what it
    // already shows, because a data change sent regardless would appear here.
    model.setTimeline(messages, transfers);
    EXPECT_TRUE(replica.changed.isEmpty());
    EXPECT_EQ(replica.structural, 0);
}

// The steps build on each other: each one starts from the rows the previous one left, and the
// structural count at the end adds up all of them.
TEST(ChatTimelineModelTest, SignalsDescribeArrivalsDeparturesAndTheNeighboursTheyRelabel) {
    ChatTimelineModel model;
    QList<IncomingMessage> messages = {message(QStringLiteral("a"), 1), message(QStringLiteral("b"), 2)};
    model.setTimeline(messages, {});
    ModelReplica replica(model, ChatTimelineModel::KeyRole);
    // Row 0 is b. Its older neighbour a has the same sender and carries the label for both.
    ASSERT_EQ(model.data(model.index(0), ChatTimelineModel::ShowSenderLabelRole).toBool(), false);

    // A reply from the other side lands at the bottom and changes no other row.
    messages.prepend(message(QStringLiteral("c"), 3, QStringLiteral("d1"), true));
    // The rows are now c, b, a. Labels and gaps depend on the older neighbour, and b still has a
    // above it, so an arrival at the newest end leaves the existing rows as they were.
    model.setTimeline(messages, {});
    // The replica's keys are compared with those read from the model, so a row signal with a wrong
    // position or a missing one shows up as a different order.
    EXPECT_EQ(replica.keys, replica.modelKeys());
    EXPECT_EQ(replica.keys.first(), QStringLiteral("m:c"));
    EXPECT_TRUE(replica.changed.isEmpty());
    EXPECT_TRUE(model.data(model.index(0), ChatTimelineModel::ShowSenderLabelRole).toBool());
    // c is outbound and b inbound, so the wide gap of 12 separates the two runs.
    EXPECT_EQ(model.data(model.index(0), ChatTimelineModel::GapAboveRole).toInt(), 12);

    // An older item of the same sender arrives late: "a" hands its label over and moves closer.
    messages.append(message(QStringLiteral("z"), 0));
    // The rows are now c, b, a, z. Row 2 (a) was the oldest and now has a neighbour of the same
    // sender above it: it loses the label and its gap goes from 0 to 4. The new row 3 (z) takes
    // the label.
    model.setTimeline(messages, {});
    EXPECT_EQ(replica.keys, replica.modelKeys());
    EXPECT_EQ(replica.changed, QStringList{QStringLiteral("m:a")});
    EXPECT_FALSE(model.data(model.index(2), ChatTimelineModel::ShowSenderLabelRole).toBool());
    EXPECT_EQ(model.data(model.index(2), ChatTimelineModel::GapAboveRole).toInt(), 4);
    EXPECT_TRUE(model.data(model.index(3), ChatTimelineModel::ShowSenderLabelRole).toBool());
    // Takes z out again, so the next step starts from c, b, a. This departure is one of the six
    // structural changes counted at the end.
    messages.removeLast();
    model.setTimeline(messages, {});

    // The image message arrives after its transfer: the transfer's row leaves, the message's row comes.
    QList<FileTransferTask> transfers = {transferAt(QStringLiteral("t"), 4, QStringLiteral("/r/p.png"))};
    // At second 4 the transfer is newer than c at 3, so it takes row 0.
    model.setTimeline(messages, transfers);
    EXPECT_EQ(replica.keys.first(), QStringLiteral("t:t"));
    messages.prepend(media(QStringLiteral("img"), 5, MessageKind::image, QStringLiteral("/r/p.png")));
    // The transfer is still in the list passed in. Its row leaves only because the image message
    // now has the same path as its content.
    model.setTimeline(messages, transfers);
    EXPECT_EQ(replica.keys, replica.modelKeys());
    EXPECT_EQ(replica.keys, (QStringList{QStringLiteral("m:img"), QStringLiteral("m:c"), QStringLiteral("m:b"),
                                         QStringLiteral("m:a")}));
    EXPECT_EQ(replica.structural, 6);  // c in, z in, z out, t in, then t out and img in
    // Views lose their scroll position and delegates on a reset, so each step has to be expressed
    // as row changes.
    EXPECT_EQ(replica.resets, 0);
}

TEST(ChatTimelineModelTest, RolesDecideWhatEachBubbleOffers) {
    test::TempDir dir;
    // The bytes are no image, which is enough here: the model reports whether the file is
    // available and does not decode it.
    const QString picture = dir.write(QStringLiteral("p.png"), "not decoded here");
    // Only a received transfer awaiting a decision can be decided on, and the same status on a
    // send offers nothing. Opening needs a completed transfer with a local path. Progress shows
    // while waiting for the receiver or transferring. The status line changes units at 1024: 1023
    // is "1023 B", 1024 is "1.0 KB".
    const struct {
        FileTransferDirection direction;
        FileTransferStatus status;
        std::optional<QString> localPath;
        qint64 total;
        bool decide, open, progress;
        double progressValue;
        const char *statusLine;
    } cases[] = {
        {FileTransferDirection::receive,
         FileTransferStatus::awaitingDecision,
         {},
         1024,
         true,
         false,
         false,
         0,
         "Needs approval · 1.0 KB"},
        {FileTransferDirection::send,
         FileTransferStatus::awaitingDecision,
         {},
         1024,
         false,
         false,
         false,
         0,
         "Needs approval · 1.0 KB"},
        {FileTransferDirection::send,
         FileTransferStatus::waitingForReceiver,
         {},
         0,
         false,
         false,
         true,
         -1,
         "Waiting · 0 B"},
        {FileTransferDirection::receive, FileTransferStatus::transferring, QStringLiteral("/r/a"), 1023, false, false,
         true, 0, "Transferring · 1023 B"},
        {FileTransferDirection::receive, FileTransferStatus::completed, QStringLiteral("/r/a"), 2048, false, true,
         false, 1, "Completed · 2.0 KB"},
        {FileTransferDirection::send,
         FileTransferStatus::completed,
         {},
         2048,
         false,
         false,
         false,
         1,
         "Completed · 2.0 KB"},
        {FileTransferDirection::receive, FileTransferStatus::failed, QStringLiteral("/r/a"), 2048, false, false, false,
         0, "Failed · 2.0 KB"},
        {FileTransferDirection::receive,
         FileTransferStatus::rejected,
         {},
         2048,
         false,
         false,
         false,
         0,
         "Rejected · 2.0 KB"},
    };
    for (const auto &c : cases) {
        FileTransferTask task = transferAt(QStringLiteral("t"), 1, c.localPath, c.direction);
        task.status = c.status;
        task.totalBytes = c.total;
        // A completed task has all its bytes and the others have none. With a total of 0 there is
        // no fraction to compute, and the expected progress is -1 instead of a division by zero.
        task.transferredBytes = c.status == FileTransferStatus::completed ? c.total : 0;
        ChatTimelineModel model;
        model.setTimeline({}, {task});
        const QModelIndex row = model.index(0);
        // The separator in the status lines is not ASCII, so the text is decoded explicitly as
        // UTF-8.
        const QString line = QString::fromUtf8(c.statusLine);
        EXPECT_EQ(model.data(row, ChatTimelineModel::StatusLineRole).toString(), line);
        EXPECT_EQ(model.data(row, ChatTimelineModel::CanDecideRole).toBool(), c.decide) << c.statusLine;
        EXPECT_EQ(model.data(row, ChatTimelineModel::CanOpenRole).toBool(), c.open) << c.statusLine;
        EXPECT_EQ(model.data(row, ChatTimelineModel::ShowProgressRole).toBool(), c.progress) << c.statusLine;
        // The progress value is compared only where the bar is shown; the values in the other rows
        // of the table are not checked.
        if (c.progress) {
            EXPECT_DOUBLE_EQ(model.data(row, ChatTimelineModel::ProgressRole).toDouble(), c.progressValue);
        }
        EXPECT_EQ(model.data(row, ChatTimelineModel::BubbleRole).toString(), QStringLiteral("transfer"));
    }

    // Message bubbles: the content type, the note text and the file only when it may be opened.
    IncomingMessage image = media(QStringLiteral("i"), 1, MessageKind::image, picture);
    // A note of nothing but spaces counts as no note and gives the placeholder text.
    image.imageNote = QStringLiteral("   ");
    // This path exists, but it is a device that yields bytes without end, so checking for
    // existence alone would not be enough.
    IncomingMessage noted = media(QStringLiteral("n"), 2, MessageKind::image, QStringLiteral("/dev/zero"));
    noted.imageNote = QStringLiteral("  sunset \n");
    IncomingMessage folder = media(QStringLiteral("f"), 3, MessageKind::video, dir.path());
    IncomingMessage sticker = message(QStringLiteral("s"), 4);
    sticker.kind = MessageKind::sticker;
    ChatTimelineModel model;
    // The rows are ordered by time as s, f, n, i, the reverse of the list passed in, so the checks
    // look rows up by key instead of by position.
    model.setTimeline({image, noted, folder, sticker}, {});
    // Reads one role of the row with the given key. An unknown key gives an invalid QVariant,
    // which converts to false or to an empty string.
    const auto role = [&](const QString &key, int r) {
        for (int i = 0; i < model.rowCount(); ++i) {
            if (model.data(model.index(i), ChatTimelineModel::KeyRole).toString() == key) {
                return model.data(model.index(i), r);
            }
        }
        return QVariant();
    };
    EXPECT_EQ(role(QStringLiteral("m:i"), ChatTimelineModel::BubbleRole).toString(), QStringLiteral("image"));
    EXPECT_EQ(role(QStringLiteral("m:f"), ChatTimelineModel::BubbleRole).toString(), QStringLiteral("media"));
    // A sticker has no bubble type of its own and is shown as text, while a video gets the "media"
    // bubble.
    EXPECT_EQ(role(QStringLiteral("m:s"), ChatTimelineModel::BubbleRole).toString(), QStringLiteral("text"));
    EXPECT_EQ(role(QStringLiteral("m:i"), ChatTimelineModel::NoteTextRole).toString(), QStringLiteral("No note added"));
    EXPECT_EQ(role(QStringLiteral("m:n"), ChatTimelineModel::NoteTextRole).toString(), QStringLiteral("sunset"));
    EXPECT_EQ(role(QStringLiteral("m:i"), ChatTimelineModel::FileUrlRole).toUrl(), QUrl::fromLocalFile(picture));
    // A device and a folder are never handed to a decoder or a player.
    EXPECT_FALSE(role(QStringLiteral("m:n"), ChatTimelineModel::FileAvailableRole).toBool());
    // The URL is empty whenever the file is not available, so a view that only reads the URL has
    // nothing to load.
    EXPECT_TRUE(role(QStringLiteral("m:n"), ChatTimelineModel::FileUrlRole).toUrl().isEmpty());
    EXPECT_FALSE(role(QStringLiteral("m:f"), ChatTimelineModel::FileAvailableRole).toBool());

    // A file deleted meanwhile shows as unavailable at the next look.
    int changed = 0;
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&] { ++changed; });
    ASSERT_TRUE(QFile::remove(picture));
    // The items are equal to those already shown. Only the file on disk is different, so the model
    // has to look at the files again on each call, and exactly one row, the one of the deleted
    // picture, changes.
    model.setTimeline({image, noted, folder, sticker}, {});
    EXPECT_EQ(changed, 1);
    EXPECT_FALSE(role(QStringLiteral("m:i"), ChatTimelineModel::FileAvailableRole).toBool());

    // The labels follow the language.
    model.setStrings(TransferStrings(TransferLanguage::chinese));
    // No new timeline is passed after the language change; the texts are produced from the current
    // strings when they are read.
    EXPECT_EQ(role(QStringLiteral("m:i"), ChatTimelineModel::SenderLabelRole).toString(),
              QStringLiteral("来自 Name d1"));
    EXPECT_EQ(role(QStringLiteral("m:i"), ChatTimelineModel::NoteTextRole).toString(), QStringLiteral("未添加备注"));
}

// Covers the path from the two source models to the timeline, where the other tests call
// setTimeline directly.
TEST(ChatTimelineModelTest, FollowsItsSourceModelsOnceTheEventLoopRuns) {
    MessageListModel messages;
    TransferListModel transfers;
    ChatTimelineModel model;
    // The sources are declared before the timeline, so they are destroyed after it and its
    // pointers stay valid for its whole life.
    model.setMessages(&messages);
    model.setTransfers(&transfers);
    EXPECT_EQ(model.count(), 0);

    messages.setItems({message(QStringLiteral("a"), 1), message(QStringLiteral("b"), 2)});
    transfers.setItems({transferAt(QStringLiteral("t"), 3)});
    EXPECT_EQ(model.count(), 0);  // the burst of source changes is read once, later
    int inserted = 0;
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserted; });
    // Runs the queued update. Both source changes are in place by then, so one pass picks up two
    // messages and one transfer.
    QCoreApplication::processEvents();
    EXPECT_EQ(model.count(), 3);
    EXPECT_EQ(model.data(model.index(0), ChatTimelineModel::KeyRole).toString(), QStringLiteral("t:t"));
    // Counts signals, not rows: the three rows arrive as three separate insertions.
    EXPECT_EQ(inserted, 3);
}

}  // namespace
}  // namespace tavvel
