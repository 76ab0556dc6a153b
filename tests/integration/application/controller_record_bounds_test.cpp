// The transfer history that peers can make grow: changes made while the history is written
// hold no copy of it, the list stays bounded without losing what a restart shows, and the
// last state reaches the file even when the controller goes first.

#include "../../stress/stress_support.h"
#include "controller_peer.h"
#include "transfer_app_controller_test_access.h"

namespace tavvel::test {
namespace {

using namespace std::chrono_literals;

TEST(ControllerRecords, OffersArrivingWhileTheHistoryIsWrittenHoldNoCopyOfIt) {
    ControllerPeer peer;
    peer.start();
    constexpr int kOffers = 1500;
    const qint64 before = memoryKiB("VmRSS");
    // Nothing below returns to the event loop, so no write can finish meanwhile.
    for (int n = 0; n < kOffers; ++n) {
        TransferAppControllerTestAccess::rememberTransfer(
            *peer.controller,
            receivedTransfer(QStringLiteral("offer-%1").arg(n), FileTransferStatus::awaitingDecision));
    }
    const qint64 growthMiB = (memoryKiB("VmRSS") - before) / 1024;
    if (kResidentMemoryIsMeaningful) {
        // One copy of the list per change would be about 300 MiB here.
        EXPECT_LT(growthMiB, 48) << growthMiB << " MiB";
    }
    EXPECT_LE(peer.history->transfersWriter().requestCount(), 3);

    // The controller goes while a save still waits: the file ends with the last state.
    peer.controller.reset();
    ASSERT_TRUE(waitUntil([&] { return peer.readDataJson(QStringLiteral("transfers.json")).size() == kOffers; }, 30s));
    EXPECT_EQ(idsIn(peer.readDataJson(QStringLiteral("transfers.json"))).first(),
              QStringLiteral("offer-%1").arg(kOffers - 1));
}

TEST(ControllerRecords, HistoryKeepsAThousandFinishedTransfersAndAllThatAreUnderWay) {
    ControllerPeer peer;
    peer.start();
    const FileTransferStatus underWay[] = {FileTransferStatus::awaitingDecision, FileTransferStatus::waitingForReceiver,
                                           FileTransferStatus::transferring};
    for (const FileTransferStatus status : underWay) {
        TransferAppControllerTestAccess::rememberTransfer(
            *peer.controller, receivedTransfer(QStringLiteral("open-%1").arg(int(status)), status));
    }
    for (int n = 0; n < 1200; ++n) {
        const FileTransferStatus status = n % 3 == 0   ? FileTransferStatus::completed
                                          : n % 3 == 1 ? FileTransferStatus::failed
                                                       : FileTransferStatus::rejected;
        TransferAppControllerTestAccess::rememberTransfer(*peer.controller,
                                                          receivedTransfer(QStringLiteral("done-%1").arg(n), status));
    }
    const QList<FileTransferTask> kept = peer->transfers();
    ASSERT_EQ(kept.size(), 1000);
    EXPECT_EQ(kept.first().id, QStringLiteral("done-1199"));
    QStringList ids;
    for (const FileTransferTask &task : kept) {
        ids.append(task.id);
    }
    for (const FileTransferStatus status : underWay) {
        EXPECT_TRUE(ids.contains(QStringLiteral("open-%1").arg(int(status))));
    }
    EXPECT_TRUE(ids.contains(QStringLiteral("done-203")));  // the 997 newest finished ones
    EXPECT_FALSE(ids.contains(QStringLiteral("done-202")));

    // The file holds the same list, so a restart shows what it showed before.
    ASSERT_TRUE(waitUntil([&] { return idsIn(peer.readDataJson(QStringLiteral("transfers.json"))) == ids; }, 30s));
    peer.restart();
    peer.start();
    QStringList restored;
    for (const FileTransferTask &task : peer->transfers()) {
        restored.append(task.id);
    }
    EXPECT_EQ(restored, ids);
}

}  // namespace
}  // namespace tavvel::test
