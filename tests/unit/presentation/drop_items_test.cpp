// Dropped items become files: folders expand depth first, anything that is not an existing
// file is skipped.
#include "presentation/transfer_dashboard.h"

#include "temp_dirs.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tavvel {
namespace {

TEST(DropItemsTest, FoldersExpandDepthFirstAndMissingItemsAreSkipped) {
    test::TempDir dir;
    const QString first = dir.write(QStringLiteral("a.txt"), "a");
    dir.write(QStringLiteral("photos/b.png"), "b");
    dir.write(QStringLiteral("photos/nested/c.png"), "c");
    dir.write(QStringLiteral("photos/d.png"), "d");
    const QString last = dir.write(QStringLiteral("z.txt"), "z");
    // A link back to the enclosing folder must not recurse forever.
    ASSERT_TRUE(
        QFile::link(dir.filePath(QStringLiteral("photos")), dir.filePath(QStringLiteral("photos/nested/loop"))));

    const QList<TransferDashboard::FileToSend> files = TransferDashboard::_dropItemsToFiles({
        QUrl::fromLocalFile(first),
        QUrl::fromLocalFile(dir.filePath(QStringLiteral("photos"))),
        QUrl::fromLocalFile(dir.filePath(QStringLiteral("vanished.txt"))),
        QUrl(QStringLiteral("https://example.com/file.txt")),
        QUrl(),
        QUrl::fromLocalFile(last),
    });

    QStringList paths;
    QStringList placements;
    for (const auto &file : files) {
        paths << file.path;
        placements << (file.placement ? file.placement->relativePath : QStringLiteral("-"));
    }
    EXPECT_EQ(paths, (QStringList{first, dir.filePath(QStringLiteral("photos/b.png")),
                                  dir.filePath(QStringLiteral("photos/d.png")),
                                  dir.filePath(QStringLiteral("photos/nested/c.png")), last}));
    // A dropped folder's files keep their place in it, as one batch; loose files have none.
    EXPECT_EQ(placements,
              (QStringList{QStringLiteral("-"), QStringLiteral("photos/b.png"), QStringLiteral("photos/d.png"),
                           QStringLiteral("photos/nested/c.png"), QStringLiteral("-")}));
    ASSERT_TRUE(files[1].placement && files[3].placement);
    EXPECT_EQ(files[1].placement->batchId, files[3].placement->batchId);
    EXPECT_EQ(files[1].placement->batchId.size(), 24);
}

}  // namespace
}  // namespace tavvel
