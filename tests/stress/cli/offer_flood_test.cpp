// A headless peer (`tavvel-cli serve`, its own process) flooded with chat media offers from
// thousands of forged senders on twenty hosts, none of which ever uploads: it holds a bounded number, refuses
// the rest with a clear text, keeps its memory small and keeps answering who it is.

#include "../../integration/cli/cli_process.h"
#include "../../integration/http/local_http_server_fixture.h"
#include "../stress_support.h"
#include "forged_offers.h"

#include <cstdio>

namespace tavvel::test {
namespace {

TEST(OfferFlood, ForgedSendersCannotMakeAPeerHoldMoreThanItsCap) {
    constexpr int kOffers = 2000;
    ServeProcess receiver(QStringLiteral("Receiver"), QStringLiteral("all"));
    ASSERT_TRUE(receiver.waitOnline());
    const qint64 pid = receiver.process.processId();
    const qint64 startKiB = memoryKiB("VmRSS", pid);

    IdentityProber prober(receiver.port);
    FloodConnections connections(receiver.port);
    int accepted = 0;
    int refused = 0;
    std::string refusal;
    qint64 longestUnanswered = 0;
    for (int n = 0; n < kOffers; ++n) {
        const Json body = forgedPictureOffer(n);
        RawConnection &connection = connections.forOffer(n);
        connection.send(rawRequest("POST", "/transfer/offer", compact(body), "Content-Type: application/json\r\n"));
        const auto response = connection.read(30s);
        ASSERT_TRUE(response) << "offer " << n << " was not answered";
        if (response->status == 200) {
            ++accepted;
        } else {
            ASSERT_EQ(response->status, 409) << response->body.toStdString();
            EXPECT_EQ(response->json().value("status", ""), "rejected");
            refusal = response->json().value("error", "");
            ++refused;
        }
        longestUnanswered = std::max(longestUnanswered, prober.oldestOutstandingMs());
    }
    const bool probesAnswered = prober.finish();
    ASSERT_EQ(receiver.process.state(), QProcess::Running);

    EXPECT_EQ(accepted, LocalHttpServer::kMaxOffers);
    EXPECT_EQ(refused, kOffers - LocalHttpServer::kMaxOffers);
    EXPECT_NE(refusal.find("Too many offers"), std::string::npos) << refusal;
    EXPECT_TRUE(probesAnswered) << prober.answered() << " of " << prober.sent() << " probes answered";
    EXPECT_LT(longestUnanswered, 5000) << "a GET /identity waited more than 5 s";

    const qint64 peakKiB = memoryKiB("VmHWM", pid);
    std::printf("serve: %lld KiB at start, %lld KiB at its peak\n", static_cast<long long>(startKiB),
                static_cast<long long>(peakKiB));
    if (kResidentMemoryIsMeaningful) {
        EXPECT_LT(peakKiB - startKiB, 96 * 1024) << "grew from " << startKiB << " KiB to " << peakKiB << " KiB";
    }
}

}  // namespace
}  // namespace tavvel::test
