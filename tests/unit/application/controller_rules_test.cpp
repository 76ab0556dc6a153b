// The controller's small rules: file names, restored transfers and bounded waits.

#include "application/time_limit.h"
#include "coro_test.h"
#include "domain/errors.h"
#include "transfer_app_controller_test_access.h"

#include <QCoro/QCoroTimer>

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace tavvel::test {
namespace {

// Both separators count in the same path, whichever comes last, so "mixed/dir\name.txt" is cut at
// the backslash. A path without a separator comes back whole, and one that ends in a separator
// gives an empty name.
TEST(ControllerFileName, TakesThePartAfterTheLastSlashOrBackslash) {
    const std::vector<std::pair<QString, QString>> cases{
        {"/home/me/report.pdf", "report.pdf"},
        {"C:\\Users\\me\\photo.jpg", "photo.jpg"},
        {"mixed/dir\\name.txt", "name.txt"},
        {"plain.txt", "plain.txt"},
        {"/ends/with/", ""},
    };
    for (const auto &[path, expected] : cases) {
        EXPECT_EQ(TransferAppControllerTestAccess::fileName(path), expected) << path.toStdString();
    }
}

TEST(ControllerRestoreTransfer, UnfinishedTransfersBecomeFailed) {
    FileTransferTask task;
    task.id = "t";
    task.transferredBytes = 5;
    task.totalBytes = 10;
    // This text must be replaced when a transfer counts as interrupted and must survive when the
    // transfer had already ended.
    task.errorMessage = "earlier";
    const std::vector<std::pair<FileTransferStatus, bool>> cases{
        {FileTransferStatus::waitingForReceiver, true}, {FileTransferStatus::awaitingDecision, true},
        {FileTransferStatus::transferring, true},       {FileTransferStatus::completed, false},
        {FileTransferStatus::rejected, false},          {FileTransferStatus::failed, false},
    };
    for (const auto &[status, interrupted] : cases) {
        task.status = status;
        const FileTransferTask restored = TransferAppControllerTestAccess::restoreTransfer(task);
        if (interrupted) {
            EXPECT_EQ(restored.status, FileTransferStatus::failed);
            EXPECT_EQ(restored.errorMessage, "Transfer interrupted before the app closed.");
            EXPECT_EQ(restored.transferredBytes, 5);
        } else {
            // The whole task is compared, so a finished transfer has to come back with its status,
            // byte counts and "earlier" message untouched.
            EXPECT_EQ(restored, task);
        }
    }
}

// The flag is shared and taken by value because this coroutine can outlive the call that started
// it: after a time-out it still wakes up and writes to the flag.
QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value, std::shared_ptr<bool> finished) {
    co_await QCoro::sleepFor(delay);
    *finished = true;
    co_return value;
}

QCoro::Task<int> failureAfter(std::chrono::milliseconds delay) {
    co_await QCoro::sleepFor(delay);
    throw SocketError("refused");
    co_return 0;
}

std::exception_ptr timedOut() { return std::make_exception_ptr(TimeoutError("too slow")); }

TEST(WithinTimeLimit, YieldsTheResultRethrowsTheErrorOrTimesOut) {
    auto finished = std::make_shared<bool>(false);
    EXPECT_EQ(runCoro(withinTimeLimit<int>(valueAfter(10ms, 7, finished), 5s, timedOut)), 7);
    // The limit of 5 s is far above the 10 ms delay, so what arrives must be the operation's own
    // SocketError and not the TimeoutError from `timedOut`.
    EXPECT_THROW(runCoro(withinTimeLimit<int>(failureAfter(10ms), 5s, timedOut)), SocketError);

    *finished = false;
    try {
        // 400 ms of work against a 50 ms limit leaves a wide gap, so the flag is still false when
        // the time-out is caught. Bringing the two numbers close together would make that check
        // depend on scheduling.
        runCoro(withinTimeLimit<int>(valueAfter(400ms, 9, finished), 50ms, timedOut));
        ADD_FAILURE() << "no time-out";
    } catch (const TimeoutError &e) {
        EXPECT_EQ(e.message(), "too slow");
        EXPECT_FALSE(*finished);
    }
    // The slow operation was not cancelled; it ends later and its result goes nowhere.
    EXPECT_TRUE(waitUntil([&] { return *finished; }));
}

}  // namespace
}  // namespace tavvel::test
