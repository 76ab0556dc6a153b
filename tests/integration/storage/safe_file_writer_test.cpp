#include "infrastructure/storage/safe_file_writer.h"

#include "domain/errors.h"

#include "coro_test.h"
#include "storage_test_support.h"
#include "temp_dirs.h"

#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

namespace tavvel {
namespace {

using test::entriesOf;
using test::runCoro;
using test::TempDir;

struct Outcome {
    bool done = false;
    QString error;  // FileSystemError path, empty on success
    bool failed = false;
};

// Starts a write without waiting for it, as the controller does, and records how it ended.
QCoro::Task<void> writeAndRecord(std::shared_ptr<SafeFileWriter> writer, QByteArray bytes, std::atomic<int> *produced,
                                 std::shared_ptr<Outcome> outcome) {
    SafeFileWriter::Producer produce = [bytes, produced] {
        ++*produced;
        return bytes;
    };
    try {
        co_await writer->write(std::move(produce));
    } catch (const FileSystemError &error) {
        outcome->failed = true;
        outcome->error = error.path();
    }
    outcome->done = true;
}

TEST(SafeFileWriterTest, ReplaceFileCreatesFoldersAndReplacesWholeFile) {
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("a/b/data.json"));
    SafeFileWriter::replaceFile(path, QByteArray("first, longer content"));
    SafeFileWriter::replaceFile(path, QByteArray("second"));
    EXPECT_EQ(dir.read(path), QByteArray("second"));
    EXPECT_EQ(entriesOf(dir.filePath(QStringLiteral("a/b"))), QStringList{QStringLiteral("data.json")});
}

TEST(SafeFileWriterTest, FailedReplaceKeepsOldFileAndLeavesNoTemporaryFile) {
    TempDir dir;
    const QString folder = dir.filePath(QStringLiteral("locked"));
    const QString path = dir.write(QStringLiteral("locked/data.json"), "old content");
    ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
    QString failedPath;
    test::withoutFileCapabilities([&] {
        try {
            SafeFileWriter::replaceFile(path, QByteArray("new content"));
        } catch (const FileSystemError &error) {
            failedPath = error.path();
        }
    });
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(failedPath, path);
    EXPECT_EQ(dir.read(path), QByteArray("old content"));
    EXPECT_EQ(entriesOf(folder), QStringList{QStringLiteral("data.json")});
}

TEST(SafeFileWriterTest, OnePathSharesOneWriter) {
    TempDir dir;
    const auto writer = SafeFileWriter::forFile(dir.filePath(QStringLiteral("x.json")));
    EXPECT_EQ(SafeFileWriter::forFile(dir.path() + QStringLiteral("/./sub/../x.json")), writer);
    EXPECT_NE(SafeFileWriter::forFile(dir.filePath(QStringLiteral("y.json"))), writer);
}

// Many saves in flight: every caller completes, the file ends with the newest state, and
// superseded states are neither serialised nor written.
TEST(SafeFileWriterTest, SavesInFlightCollapseToTheLatestState) {
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    const auto writer = SafeFileWriter::forFile(path);
    constexpr int requests = 50;
    std::atomic<int> produced = 0;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < requests; ++i) {
        outcomes.push_back(std::make_shared<Outcome>());
        writeAndRecord(writer, QByteArray("state ") + QByteArray::number(i), &produced, outcomes.back());
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const auto &o) { return o->done; }); }));
    for (const auto &outcome : outcomes) {
        EXPECT_FALSE(outcome->failed);
    }
    EXPECT_EQ(dir.read(path), QByteArray("state 49"));
    EXPECT_EQ(writer->requestCount(), requests);
    EXPECT_LT(writer->writeCount(), requests);
    EXPECT_EQ(produced, writer->writeCount());
    EXPECT_TRUE(writer->isIdle());
    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("history.json")});

    // A save after the burst is written again, not swallowed.
    runCoro(writer->write([] { return QByteArray("after"); }));
    EXPECT_EQ(dir.read(path), QByteArray("after"));
}

// Thousands of changes in a row (a batch of small transfers) must not each write the whole
// file: after a write, the next one waits out a rest, so the count is bounded by the time.
TEST(SafeFileWriterTest, AStreamOfSavesWritesABoundedNumberOfTimesAndEndsWithTheLastState) {
    TempDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    const auto writer = SafeFileWriter::forFile(path);
    std::atomic<int> produced = 0;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    QElapsedTimer elapsed;
    elapsed.start();
    for (int i = 0; i < 300; ++i) {
        outcomes.push_back(std::make_shared<Outcome>());
        writeAndRecord(writer, QByteArray("state ") + QByteArray::number(i), &produced, outcomes.back());
        test::spinFor(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const auto &o) { return o->done; }); }));
    const qint64 tookMs = elapsed.elapsed();
    EXPECT_EQ(dir.read(path), QByteArray("state 299"));
    EXPECT_EQ(produced, writer->writeCount());
    EXPECT_LE(writer->writeCount(), tookMs / SafeFileWriter::kShortestRest.count() + 2) << tookMs << " ms";
    EXPECT_TRUE(writer->isIdle());
    EXPECT_TRUE(SafeFileWriter::allIdle());
    for (const auto &outcome : outcomes) {
        EXPECT_FALSE(outcome->failed);
    }
}

// A failed write reaches every caller it stood for, and the writer keeps working afterwards.
TEST(SafeFileWriterTest, FailureReachesWaitingCallersAndWriterRecovers) {
    TempDir dir;
    const QString blocker = dir.write(QStringLiteral("blocked"), "a file where a folder should be");
    const QString path = dir.filePath(QStringLiteral("blocked/data.json"));
    const auto writer = SafeFileWriter::forFile(path);
    std::atomic<int> produced = 0;
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 3; ++i) {
        outcomes.push_back(std::make_shared<Outcome>());
        writeAndRecord(writer, "x", &produced, outcomes.back());
    }
    ASSERT_TRUE(test::waitUntil(
        [&] { return std::all_of(outcomes.begin(), outcomes.end(), [](const auto &o) { return o->done; }); }));
    for (const auto &outcome : outcomes) {
        EXPECT_TRUE(outcome->failed);
        EXPECT_FALSE(outcome->error.isEmpty());
    }
    ASSERT_TRUE(QFile::remove(blocker));
    runCoro(writer->write([] { return QByteArray("recovered"); }));
    EXPECT_EQ(dir.read(path), QByteArray("recovered"));
}

}  // namespace
}  // namespace tavvel
