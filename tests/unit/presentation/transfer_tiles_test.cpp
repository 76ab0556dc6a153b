// What a transfer tile shows for each state, and the QR code the connection dialog draws.
#include "presentation/qr_code_view.h"
#include "presentation/transfer_tile_model.h"

#include <gtest/gtest.h>

namespace tavvel {
namespace {

// A missing localPath and a null QString are different inputs here: the default leaves the
// optional empty, while passing QString() sets it to a null string.
FileTransferTask task(const QString &id, FileTransferDirection direction, FileTransferStatus status, qint64 transferred,
                      qint64 total, std::optional<QString> localPath = std::nullopt) {
    FileTransferTask t;
    t.id = id;
    t.direction = direction;
    t.deviceId = QStringLiteral("peer");
    t.deviceName = QStringLiteral("Peer");
    t.fileName = id + QStringLiteral(".bin");
    t.status = status;
    t.transferredBytes = transferred;
    t.totalBytes = total;
    t.localPath = localPath;
    return t;
}

// The word depends on the status alone, so both directions show "Needs approval" while a decision
// is awaited. The flags depend on more than the status, which is why several states appear twice
// with another direction or path.
TEST(TransferTileTest, EachStateShowsItsWordSizeAndActions) {
    using D = FileTransferDirection;
    using S = FileTransferStatus;
    // The test doesn't create this file, so whether a tile can be opened has to follow from the
    // record and not from the disk.
    const QString path = QStringLiteral("/tmp/received.bin");
    const struct {
        FileTransferTask task;
        const char *word;
        // Sizes below 1024 are whole bytes, and larger ones are divided by 1024 per unit and shown
        // with one decimal: 786432 / 1024 gives "768.0 KB" and 1572864 / 1048576 gives "1.5 MB".
        // Both figures appear only while transferring; the failed transfer with 5 of 2048 bytes
        // shows just "2.0 KB".
        const char *size;
        bool progress;
        // Opening needs a completed transfer and a path with text in it. Case f has both, g has no
        // path, h has a null one, and i and j have a path but did not complete.
        bool open;
        // Only the receiver decides, so case b offers the choice and case c, the same state seen
        // from the sender, does not.
        bool decide;
    } cases[] = {
        {task("a", D::send, S::waitingForReceiver, 0, 1023), "Waiting", "1023 B", false, false, false},
        {task("b", D::receive, S::awaitingDecision, 0, 1024), "Needs approval", "1.0 KB", false, false, true},
        {task("c", D::send, S::awaitingDecision, 0, 1024), "Needs approval", "1.0 KB", false, false, false},
        {task("d", D::receive, S::transferring, 512, 1024), "Transferring", "512 B / 1.0 KB", true, false, false},
        {task("e", D::send, S::transferring, 786432, 1572864), "Transferring", "768.0 KB / 1.5 MB", true, false, false},
        {task("f", D::receive, S::completed, 1572864, 1572864, path), "Completed", "1.5 MB", false, true, false},
        {task("g", D::send, S::completed, 10, 10), "Completed", "10 B", false, false, false},
        {task("h", D::receive, S::completed, 10, 10, QString()), "Completed", "10 B", false, false, false},
        {task("i", D::receive, S::rejected, 0, 3LL << 30, path), "Rejected", "3.0 GB", false, false, false},
        {task("j", D::send, S::failed, 5, 2048, path), "Failed", "2.0 KB", false, false, false},
    };
    QList<FileTransferTask> list;
    for (const auto &c : cases) {
        list.append(c.task);
    }
    TransferListModel source;
    source.setItems(list);
    TransferTileModel tiles;
    tiles.setTransfers(&source);
    // This has to stop the test on a mismatch, because the loop below uses the tile row as an
    // index into cases.
    ASSERT_EQ(tiles.count(), int(std::size(cases)));

    for (int row = 0; row < tiles.count(); ++row) {
        const auto &c = cases[row];
        SCOPED_TRACE(c.task.id.toStdString());
        const QModelIndex index = tiles.index(row, 0);
        EXPECT_EQ(tiles.data(index, TransferTileModel::StatusWordRole).toString(), QString::fromUtf8(c.word));
        EXPECT_EQ(tiles.data(index, TransferTileModel::SizeTextRole).toString(), QString::fromUtf8(c.size));
        EXPECT_EQ(tiles.data(index, TransferTileModel::ShowProgressRole).toBool(), c.progress);
        EXPECT_EQ(tiles.data(index, TransferTileModel::CanOpenRole).toBool(), c.open);
        EXPECT_EQ(tiles.data(index, TransferTileModel::CanDecideRole).toBool(), c.decide);
        EXPECT_EQ(tiles.data(index, TransferTileModel::IsLastRole).toBool(), row == tiles.count() - 1);
        // This role belongs to the source list but is asked of the tile model, so the tiles have
        // to answer the list's roles besides their own, and the role numbers must not collide.
        EXPECT_EQ(tiles.data(index, TransferListModel::FileNameRole).toString(), c.task.fileName);
    }
}

// The tiles are attached while the source is still empty, so everything they show later has to
// arrive through the changes of the source.
TEST(TransferTileTest, TilesFollowTheirListAndTheLastTileMoves) {
    TransferListModel source;
    TransferTileModel tiles;
    tiles.setTransfers(&source);
    int lastChanged = 0;
    QObject::connect(&tiles, &QAbstractItemModel::dataChanged,
                     [&](const QModelIndex &, const QModelIndex &, const QList<int> &roles) {
                         // The result of contains adds 0 or 1. Qt lets an empty role list mean
                         // that all roles changed, but that would add 0 here, so the signal has to
                         // name IsLastRole.
                         lastChanged += roles.contains(TransferTileModel::IsLastRole);
                     });
    using D = FileTransferDirection;
    using S = FileTransferStatus;
    source.setItems({task("a", D::receive, S::awaitingDecision, 0, 100)});
    EXPECT_EQ(tiles.count(), 1);
    // Row a stays and changes its state while b is added after it. Row a is then no longer the
    // last tile, and a view learns of this only if dataChanged is sent for it.
    source.setItems({task("a", D::receive, S::transferring, 50, 100), task("b", D::send, S::waitingForReceiver, 0, 1)});
    ASSERT_EQ(tiles.count(), 2);
    EXPECT_GT(lastChanged, 0);
    EXPECT_FALSE(tiles.data(tiles.index(0, 0), TransferTileModel::IsLastRole).toBool());
    EXPECT_TRUE(tiles.data(tiles.index(1, 0), TransferTileModel::IsLastRole).toBool());
    EXPECT_EQ(tiles.data(tiles.index(0, 0), TransferTileModel::SizeTextRole).toString(),
              QStringLiteral("50 B / 100 B"));
    EXPECT_FALSE(tiles.data(tiles.index(0, 0), TransferTileModel::CanDecideRole).toBool());
}

// The side is the shorter side less 96, held between 240 and 420. For 390 x 844 that is 390 - 96 =
// 294, and turning the window gives the same. For 320 x 480 the result of 224 is raised to 240,
// and 516 is the first width to reach 420.
TEST(QrCodeTest, TheBoxFollowsTheShorterSideWithinItsLimits) {
    const struct {
        qreal width, height;
        int side;
    } cases[] = {{1180, 760, 420}, {390, 844, 294}, {844, 390, 294}, {320, 480, 240},
                 {100, 100, 240},  {516, 900, 420}, {515, 900, 419}};
    for (const auto &c : cases) {
        EXPECT_EQ(_qrBoxSide(c.width, c.height), c.side) << c.width << "x" << c.height;
    }
}

// Each version adds four modules a side, so 33 bytes, one too many for version 2, give 29.
// Lower-case letters keep the text in byte mode, as the denser alphanumeric mode has none. An
// empty text gives size 0, meaning no code at all.
TEST(QrCodeTest, TheSmallestVersionThatHoldsTheText) {
    // Level L byte mode holds 17 bytes in version 1 (21 modules) and 32 in version 2 (25).
    const struct {
        QString text;
        int modules;
    } cases[] = {
        {QString(17, u'a'), 21}, {QString(18, u'a'), 25}, {QString(32, u'a'), 25},
        {QString(33, u'a'), 29}, {QString(), 0},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(QrCodeModules::encode(c.text).size, c.modules) << c.text.size();
    }

    // Drawn with a white quiet zone of four modules around black modules.
    const QrCodeModules modules = QrCodeModules::encode(QStringLiteral("192.168.1.20:4040"));
    const int span = modules.size + 2 * QrCodeView::kQuietZoneModules;
    // The side is an exact multiple of the span, so each module covers 5 whole pixels. The 17
    // characters fit version 1, giving a span of 21 + 8 = 29 and an image of 145 pixels.
    const QImage image = QrCodeView::render(modules, span * 5);
    for (int y = 0; y < modules.size; ++y) {
        for (int x = 0; x < modules.size; ++x) {
            // Adding 4 skips the quiet zone, 5 is the module width and 2 leads to the module's
            // middle pixel, away from its edges. Module 0,0 is read at pixel 22,22.
            const QColor pixel = image.pixelColor((x + 4) * 5 + 2, (y + 4) * 5 + 2);
            ASSERT_EQ(pixel, modules.at(x, y) ? QColor(Qt::black) : QColor(Qt::white)) << x << "," << y;
        }
    }
    // The quiet zone takes pixels 0 to 19, as 4 * 5 = 20, so row 19 and column 19 are the last
    // ones before the code begins. A zone even one pixel too narrow would show black there.
    for (int i = 0; i < image.width(); ++i) {
        EXPECT_EQ(image.pixelColor(i, 19), QColor(Qt::white));
        EXPECT_EQ(image.pixelColor(19, i), QColor(Qt::white));
    }
}

}  // namespace
}  // namespace tavvel
