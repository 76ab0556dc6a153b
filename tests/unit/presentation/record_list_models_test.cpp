// The list models change only the rows that differ. A replica follows the model's signals
// alone; if the signals describe the change correctly it ends equal to the model.
#include "presentation/record_list_models.h"

#include "domain/date_time.h"
#include "model_replica.h"

#include <gtest/gtest.h>

namespace tavvel {
namespace {

using test::ModelReplica;

// Records made here with the same id differ only in transferredBytes, since the peer, the total
// and the creation time are fixed. A creation time read from the clock could make two otherwise
// equal records differ, and a test that expects one changed row could see more. The total of 100
// turns the transferred bytes into a percentage.
FileTransferTask transfer(const QString &id, qint64 transferred = 0) {
    FileTransferTask task;
    task.id = id;
    task.deviceId = QStringLiteral("peer");
    task.deviceName = QStringLiteral("Peer");
    task.fileName = id + QStringLiteral(".bin");
    task.totalBytes = 100;
    task.transferredBytes = transferred;
    task.status = FileTransferStatus::transferring;
    task.createdAt = DateTime::fromMicrosecondsSinceEpoch(1'700'000'000'000'000);
    return task;
}

// Each character becomes one record with that character as its id, so "abc" gives the records a, b
// and c in that order and an empty text gives an empty list. Ids longer than one character can't
// be written this way.
QList<FileTransferTask> transfers(const QString &ids) {
    QList<FileTransferTask> list;
    for (const QChar id : ids) {
        list.append(transfer(QString(id)));
    }
    return list;
}

TEST(RecordListModelTest, SignalsDescribeEveryReordering) {
    const struct {
        const char *before;
        const char *after;
    } cases[] = {
        {"", "abc"},    {"abc", ""},        {"abc", "abc"}, {"abc", "xabc"},     {"abc", "ac"}, {"abcd", "bd"},
        {"abc", "cab"}, {"abcde", "edcba"}, {"abc", "bxa"}, {"abcdef", "fbxdy"}, {"ab", "cd"},  {"abc", "cba"},
    };
    for (const auto &c : cases) {
        TransferListModel model;
        model.setItems(transfers(QString::fromLatin1(c.before)));
        // The replica is made between the two setItems calls, so it starts from the rows of
        // "before" and can reach "after" only through what the second call signals.
        ModelReplica replica(model, TransferListModel::TransferIdRole);
        model.setItems(transfers(QString::fromLatin1(c.after)));
        QStringList expected;
        for (const QChar id : QString::fromLatin1(c.after)) {
            expected.append(QString(id));
        }
        EXPECT_EQ(replica.keys, expected) << c.before << " -> " << c.after;
        // A model reset would also bring a view to the right rows, but the view would lose its
        // place, so the correct end state alone is not enough.
        EXPECT_EQ(replica.resets, 0);
        EXPECT_EQ(model.count(), expected.size());
        for (int row = 0; row < model.rowCount(); ++row) {
            EXPECT_EQ(replica.key(row), expected.at(row));
        }
    }
}

TEST(RecordListModelTest, ProgressOfOneTransferRepaintsOnlyItsRow) {
    TransferListModel model;
    model.setItems({transfer(QStringLiteral("a")), transfer(QStringLiteral("b"), 10), transfer(QStringLiteral("c"))});
    ModelReplica replica(model, TransferListModel::TransferIdRole);
    int countSignals = 0;
    // Connected after the list is first filled, because growing from no rows to three changes the
    // count and would be counted too.
    QObject::connect(&model, &KeyedListModel::countChanged, [&] { ++countSignals; });

    // The keys and their order stay the same and only b differs, going from 10 to 60 of 100 bytes,
    // which is the progress of 0.6 checked below.
    model.setItems({transfer(QStringLiteral("a")), transfer(QStringLiteral("b"), 60), transfer(QStringLiteral("c"))});

    EXPECT_EQ(replica.structural, 0);
    EXPECT_EQ(replica.changed, QStringList{QStringLiteral("b")});
    EXPECT_EQ(countSignals, 0);
    EXPECT_DOUBLE_EQ(model.data(model.index(1), TransferListModel::ProgressRole).toDouble(), 0.6);
}

TEST(RecordListModelTest, DeviceSelectionFlagsFollowTheSelectedId) {
    DeviceListModel model;
    QList<RemoteDevice> devices;
    for (const char *id : {"d1", "d2", "d3"}) {
        RemoteDevice device;
        device.id = QString::fromLatin1(id);
        device.host = QStringLiteral("10.0.0.2");
        device.port = 4000;
        devices.append(device);
    }
    model.setItems(devices);
    QList<int> repainted;
    // The slot takes only the first index of the changed range, so the rows recorded are the top
    // rows of each signal. It is connected after setItems, which leaves only the selection changes
    // in the list.
    QObject::connect(&model, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &index) { repainted.append(index.row()); });

    model.setSelectedId(QStringLiteral("d2"));
    model.setSelectedId(QStringLiteral("d3"));
    // Selecting d2 repaints row 1. Moving on to d3 repaints row 1 again, as it loses its flag, and
    // then row 2, which gains it. The lists are compared in order, so the old row has to be
    // signalled before the new one, and row 0 not at all.
    EXPECT_EQ(repainted, (QList<int>{1, 1, 2}));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(model.data(model.index(row), DeviceListModel::SelectedRole).toBool(), row == 2);
    }
    EXPECT_EQ(model.data(model.index(0), DeviceListModel::EndpointRole).toString(), QStringLiteral("10.0.0.2:4000"));
}

// Platform names come in mixed case, such as "iOS" and "MacOS", and still have to find their icon.
// An empty name and an unknown one both give "devices_other".
TEST(RecordListModelTest, DeviceListPlatformIcons) {
    const struct {
        const char *platform;
        const char *icon;
    } cases[] = {
        {"android", "android"}, {"iOS", "phone_iphone"}, {"MacOS", "laptop_mac"}, {"windows", "desktop_windows"},
        {"Linux", "computer"},  {"web", "language"},     {"", "devices_other"},   {"amiga", "devices_other"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(deviceListPlatformIcon(QString::fromLatin1(c.platform)), QString::fromLatin1(c.icon)) << c.platform;
    }
}

}  // namespace
}  // namespace tavvel
