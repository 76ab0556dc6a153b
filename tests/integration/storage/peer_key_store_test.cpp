// Pinned device keys: trust on first use, changed keys held back for the user, and the file they
// live in.

#include "infrastructure/storage/peer_key_store.h"

#include "domain/clock.h"
#include "domain/errors.h"

#include "coro_test.h"
#include "storage_test_support.h"
#include "temp_dirs.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace tavvel {

void PrintTo(const PinnedPeerKey &entry, std::ostream *out) { *out << entry.toJson().dump(); }

namespace {

using test::entriesOf;
using test::runCoro;
using test::TempDir;

const QString kKeyA = QString(64, QLatin1Char('a'));
const QString kKeyB = QString(64, QLatin1Char('b'));
const QString kKeyC = QString(64, QLatin1Char('c'));
const QString kPinnedDevice = QStringLiteral("00112233445566778899aabbccddeeff");
const DateTime kPinnedAt = DateTime::parse(QStringLiteral("2024-05-06T07:08:09.123456"));

constexpr PeerKeyEvidence kJustSeen{};
constexpr PeerKeyEvidence kOverTls{.tlsProven = true};
constexpr PeerKeyEvidence kFromCode{.fromUserCode = true};

// A store that loaded an empty folder, its clock fixed at kPinnedAt.
class PeerKeyStoreTest : public ::testing::Test {
protected:
    PeerKeyStoreTest() {
        setClockForTesting([] { return kPinnedAt; });
        runCoro(store.load());
    }
    ~PeerKeyStoreTest() override { setClockForTesting({}); }

    PinnedPeerKey entry() const { return store.find(kPinnedDevice).value_or(PinnedPeerKey{}); }

    TempDir dir;
    FilePeerKeyStore store{dir.path()};
};

TEST_F(PeerKeyStoreTest, FirstKeyIsPinnedAndAnotherOneWaitsForTheUser) {
    struct Step {
        QString key;
        PeerKeyEvidence evidence;
        PeerKeyVerdict verdict;
        bool tls;
        bool verifiedByUser;
        std::optional<PendingPeerKey> pending;
    };
    const Step steps[] = {
        {QString(), kOverTls, PeerKeyVerdict::noKey, false, false, std::nullopt},
        {kKeyA, kJustSeen, PeerKeyVerdict::firstUse, false, false, std::nullopt},
        {QString(), kJustSeen, PeerKeyVerdict::noKey, false, false, std::nullopt},
        {kKeyA, kJustSeen, PeerKeyVerdict::matches, false, false, std::nullopt},
        {kKeyA, kOverTls, PeerKeyVerdict::matches, true, false, std::nullopt},
        {kKeyA, kJustSeen, PeerKeyVerdict::matches, true, false, std::nullopt},  // proof is never taken back
        {kKeyB, kJustSeen, PeerKeyVerdict::changed, true, false, PendingPeerKey{kKeyB, false, false}},
        {kKeyB, kOverTls, PeerKeyVerdict::changed, true, false, PendingPeerKey{kKeyB, true, false}},
        {kKeyA, kFromCode, PeerKeyVerdict::matches, true, true, PendingPeerKey{kKeyB, true, false}},
        {kKeyB.toUpper(), kJustSeen, PeerKeyVerdict::changed, true, true,
         PendingPeerKey{kKeyB.toUpper(), false, false}},
        {kKeyC, kFromCode, PeerKeyVerdict::changed, true, true, PendingPeerKey{kKeyC, false, true}},
    };
    int index = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(index++);
        EXPECT_EQ(store.observe(kPinnedDevice, step.key, step.evidence), step.verdict);
        if (step.verdict == PeerKeyVerdict::noKey && !store.find(kPinnedDevice)) {
            continue;
        }
        const PinnedPeerKey pinned = entry();
        EXPECT_EQ(pinned.publicKey, kKeyA);
        EXPECT_EQ(pinned.pinnedAt, kPinnedAt);
        EXPECT_EQ(pinned.tls, step.tls);
        EXPECT_EQ(pinned.verifiedByUser, step.verifiedByUser);
        EXPECT_EQ(pinned.pendingKey, step.pending);
    }
    EXPECT_EQ(store.deviceCount(), 1);

    // Evidence given with the first sight counts at once.
    EXPECT_EQ(store.observe(QStringLiteral("coded"), kKeyB, kFromCode), PeerKeyVerdict::firstUse);
    EXPECT_TRUE(store.find(QStringLiteral("coded"))->verifiedByUser);
    EXPECT_FALSE(store.find(QStringLiteral("coded"))->tls);
    EXPECT_EQ(store.observe(QStringLiteral("proven"), kKeyB, kOverTls), PeerKeyVerdict::firstUse);
    EXPECT_TRUE(store.find(QStringLiteral("proven"))->tls);
    EXPECT_EQ(store.find(QStringLiteral("unknown")), std::nullopt);
}

TEST_F(PeerKeyStoreTest, AcceptingTakesOnlyThePendingKeysOwnEvidence) {
    const struct {
        PeerKeyEvidence pendingEvidence;
        bool tls;
        bool verifiedByUser;
    } cases[] = {
        {kJustSeen, false, false},
        {kOverTls, true, false},
        {kFromCode, false, true},
        {PeerKeyEvidence{true, true}, true, true},
    };
    for (const auto &c : cases) {
        const QString device = QStringLiteral("d%1%2").arg(c.tls).arg(c.verifiedByUser);
        store.observe(device, kKeyA, PeerKeyEvidence{true, true});
        ASSERT_TRUE(store.setTrusted(device, true));
        EXPECT_FALSE(store.acceptPendingKey(device));  // nothing pending
        const DateTime later = kPinnedAt.addSeconds(60);
        setClockForTesting([later] { return later; });
        EXPECT_EQ(store.observe(device, kKeyB, c.pendingEvidence), PeerKeyVerdict::changed);
        EXPECT_TRUE(store.acceptPendingKey(device));
        const PinnedPeerKey pinned = *store.find(device);
        EXPECT_EQ(pinned.publicKey, kKeyB);
        EXPECT_EQ(pinned.pinnedAt, later);
        EXPECT_EQ(pinned.tls, c.tls);
        EXPECT_EQ(pinned.verifiedByUser, c.verifiedByUser);
        EXPECT_TRUE(pinned.trusted);
        EXPECT_EQ(pinned.pendingKey, std::nullopt);
        EXPECT_EQ(store.observe(device, kKeyB), PeerKeyVerdict::matches);
        // The old key is now just another key.
        EXPECT_EQ(store.observe(device, kKeyA), PeerKeyVerdict::changed);
        setClockForTesting([] { return kPinnedAt; });
    }
}

TEST_F(PeerKeyStoreTest, ABlockedKeyStaysBlockedAndThePinnedOneStays) {
    store.observe(kPinnedDevice, kKeyA, kOverTls);
    EXPECT_FALSE(store.blockPendingKey(kPinnedDevice));
    store.observe(kPinnedDevice, kKeyB, kOverTls);
    EXPECT_TRUE(store.blockPendingKey(kPinnedDevice));
    EXPECT_EQ(entry().publicKey, kKeyA);
    EXPECT_TRUE(entry().tls);
    EXPECT_EQ(entry().pendingKey, std::nullopt);
    EXPECT_EQ(entry().blockedKeys, QStringList{kKeyB});
    EXPECT_EQ(store.observe(kPinnedDevice, kKeyB, PeerKeyEvidence{true, true}), PeerKeyVerdict::blocked);
    EXPECT_EQ(entry().pendingKey, std::nullopt);
    EXPECT_EQ(store.observe(kPinnedDevice, kKeyA), PeerKeyVerdict::matches);
    EXPECT_FALSE(store.acceptPendingKey(kPinnedDevice));

    // Only the latest keys are kept blocked.
    QStringList blocked{kKeyB};
    for (int i = 0; i < FilePeerKeyStore::kMaxBlockedKeysPerDevice + 3; ++i) {
        const QString key = QStringLiteral("%1").arg(i, 64, 10, QLatin1Char('0'));
        EXPECT_EQ(store.observe(kPinnedDevice, key), PeerKeyVerdict::changed);
        EXPECT_TRUE(store.blockPendingKey(kPinnedDevice));
        blocked.append(key);
    }
    EXPECT_EQ(entry().blockedKeys, blocked.mid(blocked.size() - FilePeerKeyStore::kMaxBlockedKeysPerDevice));
    EXPECT_EQ(store.observe(kPinnedDevice, blocked.last()), PeerKeyVerdict::blocked);
    EXPECT_EQ(store.observe(kPinnedDevice, kKeyB), PeerKeyVerdict::changed);
}

TEST_F(PeerKeyStoreTest, TrustAndAutoAcceptanceArePerDeviceAndGoTogether) {
    EXPECT_FALSE(store.setTrusted(kPinnedDevice, true));
    EXPECT_FALSE(store.markVerifiedByUser(kPinnedDevice));
    store.observe(kPinnedDevice, kKeyA, kOverTls);
    store.observe(QStringLiteral("other"), kKeyB, kOverTls);

    EXPECT_FALSE(store.setAutoAcceptOffers(kPinnedDevice, true));  // not trusted yet
    EXPECT_FALSE(entry().autoAcceptOffers);
    EXPECT_TRUE(store.setTrusted(kPinnedDevice, true));
    EXPECT_TRUE(store.setAutoAcceptOffers(kPinnedDevice, true));
    EXPECT_TRUE(entry().acceptsOffersAutomatically());
    EXPECT_FALSE(store.find(QStringLiteral("other"))->acceptsOffersAutomatically());

    // A changed key holds auto-acceptance back until the user decided.
    store.observe(kPinnedDevice, kKeyB);
    EXPECT_FALSE(entry().acceptsOffersAutomatically());
    store.blockPendingKey(kPinnedDevice);
    EXPECT_TRUE(entry().acceptsOffersAutomatically());

    EXPECT_TRUE(store.setTrusted(kPinnedDevice, false));
    EXPECT_FALSE(entry().autoAcceptOffers);
    EXPECT_TRUE(store.setTrusted(kPinnedDevice, true));
    EXPECT_FALSE(entry().acceptsOffersAutomatically());

    EXPECT_FALSE(entry().verifiedByUser);
    EXPECT_TRUE(store.markVerifiedByUser(kPinnedDevice));
    EXPECT_TRUE(entry().verifiedByUser);
}

TEST_F(PeerKeyStoreTest, WritesTheExactFileAndReadsItBack) {
    store.observe(kPinnedDevice, kKeyA, kOverTls);
    store.setTrusted(kPinnedDevice, true);
    store.setAutoAcceptOffers(kPinnedDevice, true);
    store.observe(kPinnedDevice, kKeyB, kFromCode);
    store.observe(kPinnedDevice, kKeyC);
    store.blockPendingKey(kPinnedDevice);
    store.observe(kPinnedDevice, kKeyB, kFromCode);
    store.observe(QStringLiteral("plain"), kKeyC);
    store.setEncryptedOnly(true);
    runCoro(store.save());

    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("peer_keys.json")});
    const QString at = kPinnedAt.toText();
    EXPECT_EQ(QString::fromUtf8(dir.read(QStringLiteral("peer_keys.json"))),
              QStringLiteral("{\n"
                             "  \"encryptedOnly\": true,\n"
                             "  \"devices\": [\n"
                             "    {\n"
                             "      \"deviceId\": \"%5\",\n"
                             "      \"publicKey\": \"%1\",\n"
                             "      \"pinnedAt\": \"%4\",\n"
                             "      \"tls\": true,\n"
                             "      \"verifiedByUser\": false,\n"
                             "      \"trusted\": true,\n"
                             "      \"autoAcceptOffers\": true,\n"
                             "      \"pendingKey\": {\n"
                             "        \"publicKey\": \"%2\",\n"
                             "        \"tlsProven\": false,\n"
                             "        \"fromUserCode\": true\n"
                             "      },\n"
                             "      \"blockedKeys\": [\n"
                             "        \"%3\"\n"
                             "      ]\n"
                             "    },\n"
                             "    {\n"
                             "      \"deviceId\": \"plain\",\n"
                             "      \"publicKey\": \"%3\",\n"
                             "      \"pinnedAt\": \"%4\",\n"
                             "      \"tls\": false,\n"
                             "      \"verifiedByUser\": false,\n"
                             "      \"trusted\": false,\n"
                             "      \"autoAcceptOffers\": false,\n"
                             "      \"blockedKeys\": []\n"
                             "    }\n"
                             "  ]\n"
                             "}")
                  .arg(kKeyA, kKeyB, kKeyC, at, kPinnedDevice));

    FilePeerKeyStore again(dir.path());
    runCoro(again.load());
    EXPECT_EQ(again.deviceCount(), 2);
    EXPECT_TRUE(again.encryptedOnly());
    EXPECT_EQ(again.find(kPinnedDevice), store.find(kPinnedDevice));
    EXPECT_EQ(again.find(QStringLiteral("plain")), store.find(QStringLiteral("plain")));
    EXPECT_EQ(again.observe(kPinnedDevice, kKeyC), PeerKeyVerdict::blocked);
}

TEST(PeerKeyStoreFileTest, ADamagedFileFailsTheLoadAndIsNeverReplaced) {
    const QByteArray cases[] = {
        "not json",
        "[]",
        "{}",
        R"({"devices": {}})",
        R"({"encryptedOnly": "yes", "devices": []})",
        R"({"devices": [5]})",
        R"({"devices": [{"publicKey": "k"}]})",
        R"({"devices": [{"deviceId": "d", "publicKey": 7}]})",
        R"({"devices": [{"deviceId": "d", "publicKey": "k", "tls": "yes"}]})",
        R"({"devices": [{"deviceId": "d", "publicKey": "k", "pinnedAt": "soon"}]})",
        R"({"devices": [{"deviceId": "d", "publicKey": "k", "pendingKey": "k2"}]})",
        R"({"devices": [{"deviceId": "d", "publicKey": "k", "pendingKey": {"tlsProven": true}}]})",
        R"({"devices": [{"deviceId": "d", "publicKey": "k", "blockedKeys": [1]}]})",
        "{\"devices\": [{\"deviceId\": \"\xff\", \"publicKey\": \"k\"}]}",
    };
    for (const QByteArray &content : cases) {
        SCOPED_TRACE(content.constData());
        TempDir dir;
        dir.write(QStringLiteral("peer_keys.json"), content);
        FilePeerKeyStore store(dir.path());
        EXPECT_THROW(runCoro(store.load()), FormatError);
        EXPECT_FALSE(store.isLoaded());
        EXPECT_EQ(store.observe(kPinnedDevice, kKeyA), PeerKeyVerdict::firstUse);
        EXPECT_THROW(runCoro(store.save()), FileSystemError);
        EXPECT_EQ(dir.read(QStringLiteral("peer_keys.json")), content);
        EXPECT_EQ(store.writer().requestCount(), 0);
    }

    // A file that cannot be read is not replaced either.
    TempDir dir;
    QDir(dir.path()).mkdir(QStringLiteral("peer_keys.json"));
    FilePeerKeyStore store(dir.path());
    EXPECT_THROW(runCoro(store.load()), FileSystemError);
    EXPECT_THROW(runCoro(store.save()), FileSystemError);
    EXPECT_TRUE(QFileInfo(dir.filePath(QStringLiteral("peer_keys.json"))).isDir());

    // Nor one that was never read.
    TempDir fresh;
    FilePeerKeyStore unread(fresh.path());
    EXPECT_THROW(runCoro(unread.save()), FileSystemError);
    EXPECT_EQ(entriesOf(fresh.path()), QStringList());

    // A minimal file reads with every flag off.
    TempDir minimal;
    minimal.write(QStringLiteral("peer_keys.json"), R"({"devices": [{"deviceId": "d", "publicKey": "k"}]})");
    FilePeerKeyStore small(minimal.path());
    runCoro(small.load());
    EXPECT_EQ(small.find(QStringLiteral("d")), (PinnedPeerKey{.deviceId = "d", .publicKey = "k"}));
}

// Saves started without waiting, as the controller makes them: the file ends with the last state.
TEST_F(PeerKeyStoreTest, OverlappingSavesCollapseAndEndWithTheLatestState) {
    constexpr int saves = 40;
    for (int i = 0; i < saves; ++i) {
        store.observe(QStringLiteral("device-%1").arg(i), kKeyA);
        store.save();
    }
    ASSERT_TRUE(test::waitUntil([&] { return store.writer().isIdle(); }));
    EXPECT_EQ(store.writer().requestCount(), saves);
    EXPECT_LT(store.writer().writeCount(), saves);
    FilePeerKeyStore again(dir.path());
    runCoro(again.load());
    EXPECT_EQ(again.deviceCount(), saves);
    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("peer_keys.json")});
}

// A flood of made-up device ids cannot grow the file without end, nor push out a key that
// something vouches for.
TEST_F(PeerKeyStoreTest, AFullStoreForgetsOnlyTheEarliestUnvouchedKey) {
    const auto id = [](int i) { return QStringLiteral("flood-%1").arg(i); };
    for (int i = 0; i < FilePeerKeyStore::kMaxDevices; ++i) {
        const DateTime at = kPinnedAt.addSeconds(i);
        setClockForTesting([at] { return at; });
        const QString device = i == 0 ? kPinnedDevice : id(i);
        store.observe(device, kKeyA, i % 2 == 0 ? kOverTls : kJustSeen);
    }
    EXPECT_EQ(store.deviceCount(), FilePeerKeyStore::kMaxDevices);
    EXPECT_EQ(store.observe(QStringLiteral("new"), kKeyB), PeerKeyVerdict::firstUse);
    EXPECT_EQ(store.deviceCount(), FilePeerKeyStore::kMaxDevices);
    EXPECT_TRUE(store.find(kPinnedDevice).has_value());  // proven over TLS, the earliest
    EXPECT_EQ(store.find(id(1)), std::nullopt);          // the earliest unvouched one
    EXPECT_TRUE(store.find(id(3)).has_value());
    EXPECT_TRUE(store.find(QStringLiteral("new")).has_value());

    // Once every key is vouched for, a newcomer is not remembered.
    for (int i = 2; i < FilePeerKeyStore::kMaxDevices; ++i) {
        store.setTrusted(id(i), true);
    }
    store.setTrusted(QStringLiteral("new"), true);
    EXPECT_EQ(store.observe(QStringLiteral("newer"), kKeyB), PeerKeyVerdict::firstUse);
    EXPECT_EQ(store.find(QStringLiteral("newer")), std::nullopt);
    EXPECT_EQ(store.deviceCount(), FilePeerKeyStore::kMaxDevices);
}

}  // namespace
}  // namespace tavvel
