// Partial receptions on disk: created only where nothing is, moved to their name only where
// nothing is, and at start kept while a record could resume them, removed otherwise.

#include "infrastructure/storage/partial_receptions.h"

#include "temp_dirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace tavvel::test {
namespace {

// Builds a record of 10 bytes with 2 transferred. The 2 serves as a marker: a record still showing
// it after settling was left alone or already matched its file. The local path is the final name,
// not that of the partial file.
FileTransferTask reception(const QString &id, const QString &localPath, FileTransferStatus status,
                           FileTransferDirection direction = FileTransferDirection::receive) {
    FileTransferTask task;
    task.id = id;
    task.direction = direction;
    task.deviceId = QStringLiteral("peer");
    task.deviceName = QStringLiteral("Peer");
    task.fileName = QFileInfo(localPath).fileName();
    task.totalBytes = 10;
    task.transferredBytes = 2;
    task.status = status;
    task.localPath = localPath;
    return task;
}

TEST(PartialReceptions, CreatedAndMovedOnlyWhereNothingIs) {
    TempDir dir;
    const QString existing = dir.write(QStringLiteral("existing.txt"), "mine");
    bool taken = false;
    QString error;
    EXPECT_FALSE(createExclusively(existing, &taken, &error));
    EXPECT_TRUE(taken);
    EXPECT_EQ(dir.read(existing), QByteArray("mine"));
    // A link is in the way as much as a file, wherever it points.
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    // The link points at nothing, so QFileInfo::exists, which follows links, would report its name
    // as free. Creation must still refuse it, and must not create "nowhere" through the link.
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), link));
    EXPECT_FALSE(createExclusively(link, &taken, &error));
    EXPECT_TRUE(taken);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(QStringLiteral("nowhere"))));

    const QString fresh = dir.filePath(QStringLiteral("fresh.part"));
    auto file = createExclusively(fresh, &taken, &error);
    ASSERT_TRUE(file) << error.toStdString();
    file->write("new");
    // Closed before the moves, so that the bytes are on disk when the file is read back by name.
    file->close();
    // A refused move must leave both sides as they were, which is why the same source can then be
    // moved to a free name.
    EXPECT_EQ(moveWithoutReplacing(fresh, existing), MoveOutcome::taken);
    EXPECT_EQ(dir.read(existing), QByteArray("mine"));
    EXPECT_EQ(dir.read(fresh), QByteArray("new"));
    const QString target = dir.filePath(QStringLiteral("target.txt"));
    EXPECT_EQ(moveWithoutReplacing(fresh, target), MoveOutcome::moved);
    EXPECT_EQ(dir.read(target), QByteArray("new"));
    EXPECT_FALSE(QFileInfo::exists(fresh));
}

// A partial file lies in ".tavvel-partial" beside its final name, so the record for "cut.bin"
// belongs to ".tavvel-partial/cut.bin". It is kept for a failed reception; a completed one, a sent
// file or a file with no record doesn't keep it.
TEST(PartialReceptions, StartKeepsWhatARecordCouldResumeAndRemovesTheRest) {
    TempDir dir;
    const QString folder = dir.path();
    const auto inFolder = [&](const QString &name) { return QDir(folder).filePath(name); };
    dir.write(QStringLiteral(".tavvel-partial/cut.bin"), "01234");
    dir.write(QStringLiteral(".tavvel-partial/failed.bin"), "01");
    dir.write(QStringLiteral(".tavvel-partial/done.bin"), "0123456789");
    dir.write(QStringLiteral(".tavvel-partial/sent.bin"), "0123");
    dir.write(QStringLiteral(".tavvel-partial/orphan.bin"), "old");
    // Another copy sharing the folder is still writing this one.
    bool taken = false;
    QString error;
    // Must stay in scope until settling is done. Like "orphan.bin" this file has no record, so
    // being held open is what saves it from removal.
    const auto busy = createExclusively(inFolder(QStringLiteral(".tavvel-partial/busy.bin")), &taken, &error);
    ASSERT_TRUE(busy) << error.toStdString();

    // Not const, because settling corrects the byte counts in place.
    QList<FileTransferTask> records{
        reception(QStringLiteral("cut"), inFolder(QStringLiteral("cut.bin")), FileTransferStatus::failed),
        reception(QStringLiteral("failed"), inFolder(QStringLiteral("failed.bin")), FileTransferStatus::failed),
        reception(QStringLiteral("done"), inFolder(QStringLiteral("done.bin")), FileTransferStatus::completed),
        reception(QStringLiteral("sent"), inFolder(QStringLiteral("sent.bin")), FileTransferStatus::failed,
                  FileTransferDirection::send),
    };
    EXPECT_EQ(settlePartialReceptions(folder, records), 1);  // only "cut" had a wrong count

    // The file on disk decides: "cut.bin" holds 5 bytes, so its record goes from 2 to 5.
    // "failed.bin" holds 2, which already agrees, so it is kept without being counted as
    // corrected.
    EXPECT_EQ(records[0].transferredBytes, 5);
    EXPECT_EQ(records[1].transferredBytes, 2);
    EXPECT_EQ(records[2].transferredBytes, 2);
    EXPECT_EQ(records[3].transferredBytes, 2);
    QStringList left = QDir(inFolder(QStringLiteral(".tavvel-partial"))).entryList(QDir::Files | QDir::Hidden);
    left.sort();
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(left, (QStringList{QStringLiteral("busy.bin"), QStringLiteral("cut.bin"), QStringLiteral("failed.bin")}));
    EXPECT_EQ(dir.read(inFolder(QStringLiteral(".tavvel-partial/cut.bin"))), QByteArray("01234"));
}

// Partial folders can lie at any depth when a whole folder was received, each beside the files it
// serves. "day 1" keeps one resumable file and loses its orphan, while "day 2" has nothing left to
// resume.
TEST(PartialReceptions, StartSettlesTheSubFoldersOfAFolderReceivedWhole) {
    TempDir dir;
    const auto inFolder = [&](const QString &name) { return QDir(dir.path()).filePath(name); };
    dir.write(QStringLiteral("album/day 1/.tavvel-partial/cut.jpg"), "0123");
    dir.write(QStringLiteral("album/day 1/.tavvel-partial/orphan.jpg"), "old");
    dir.write(QStringLiteral("album/day 2/.tavvel-partial/orphan.jpg"), "old");
    dir.write(QStringLiteral("album/day 2/done.jpg"), "0123456789");
    // Outside the receive folder nothing is touched, whatever a record says.
    TempDir elsewhere;
    // The 1 byte here differs from the 2 in its record, so settling it by mistake would show up in
    // the count, in the record or as a missing file.
    elsewhere.write(QStringLiteral(".tavvel-partial/foreign.jpg"), "x");

    QList<FileTransferTask> records{
        reception(QStringLiteral("cut"), inFolder(QStringLiteral("album/day 1/cut.jpg")), FileTransferStatus::failed),
        reception(QStringLiteral("done"), inFolder(QStringLiteral("album/day 2/done.jpg")),
                  FileTransferStatus::completed),
        reception(QStringLiteral("foreign"), elsewhere.filePath(QStringLiteral("foreign.jpg")),
                  FileTransferStatus::failed),
    };
    EXPECT_EQ(settlePartialReceptions(dir.path(), records), 1);
    EXPECT_EQ(records[0].transferredBytes, 4);
    EXPECT_EQ(records[2].transferredBytes, 2);
    // Finished files stay where they are; the two orphans are gone from the listing.
    EXPECT_EQ(dir.files(), (QStringList{QStringLiteral("album/day 1/.tavvel-partial/cut.jpg"),
                                        QStringLiteral("album/day 2/done.jpg")}));
    // A partial folder left empty is removed too, so a finished album holds no hidden leftovers.
    EXPECT_FALSE(QFileInfo::exists(inFolder(QStringLiteral("album/day 2/.tavvel-partial"))));
    EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath(QStringLiteral(".tavvel-partial/foreign.jpg"))));
}

}  // namespace
}  // namespace tavvel::test
