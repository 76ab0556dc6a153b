// The history files at start and while saving: one damaged file costs only itself and is kept
// aside, a start never waits on a file that cannot be read, saves that fail are shown and
// tried again, and nothing a peer was told arrived is missed while the start finishes.

#include "controller_peer.h"
#include "transfer_app_controller_test_access.h"

#include <QDir>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace tavvel::test {
namespace {

using Access = TransferAppControllerTestAccess;

GroupMember peerMember() {
    GroupMember member;
    member.id = QStringLiteral("peer");
    member.name = QStringLiteral("Peer");
    member.host = QStringLiteral("127.0.0.1");
    member.port = 9;
    return member;
}

IncomingMessage messageRecord(const QString &id, std::optional<QString> groupId = std::nullopt) {
    IncomingMessage message;
    message.id = id;
    message.deviceId = QStringLiteral("peer");
    message.deviceName = QStringLiteral("Peer");
    message.content = QStringLiteral("text ") + id;
    message.receivedAt = DateTime::now();
    if (groupId) {
        message.groupId = groupId;
        message.groupName = QStringLiteral("Group ") + *groupId;
        message.groupMembers = {peerMember()};
    }
    return message;
}

GroupConversation groupRecord(const QString &id) {
    GroupConversation group;
    group.id = id;
    group.name = QStringLiteral("Group ") + id;
    group.members = {peerMember()};
    group.createdAt = DateTime::now();
    group.updatedAt = group.createdAt;
    return group;
}

// Eight messages, three transfers and two groups, as a previous run saved them.
void writeHistory(ControllerPeer &peer) {
    QList<IncomingMessage> messages;
    for (int i = 0; i < 8; ++i) {
        messages.append(messageRecord(QStringLiteral("m%1").arg(i)));
    }
    runCoro(peer.history->saveMessages(messages));
    runCoro(peer.history->saveTransfers({receivedTransfer("t0"), receivedTransfer("t1"), receivedTransfer("t2")}));
    runCoro(peer.history->saveGroups({groupRecord("g0"), groupRecord("g1")}));
}

// The files that `name` was moved aside to.
QStringList keptCopies(ControllerPeer &peer, const QString &name) {
    return QDir(peer.data.path()).entryList({name + QStringLiteral(".damaged-*")}, QDir::AllEntries | QDir::System);
}

size_t recordsIn(ControllerPeer &peer, const char *name) { return peer.readDataJson(QString::fromLatin1(name)).size(); }

struct DamageCase {
    const char *name;
    const char *file;
    std::function<QByteArray(const QByteArray &)> damage;
};

void PrintTo(const DamageCase &c, std::ostream *out) { *out << c.name; }

class ControllerHistoryDamage : public ::testing::TestWithParam<DamageCase> {};

TEST_P(ControllerHistoryDamage, OneDamagedFileIsKeptAsideAndTheOthersLoadAndGrow) {
    const DamageCase &c = GetParam();
    const QString file = QString::fromLatin1(c.file);
    ControllerPeer peer;
    writeHistory(peer);
    const QByteArray damaged = c.damage(peer.readDataFile(file));
    peer.data.write(file, damaged);

    peer.start();
    // The intact files load in full; the damaged one counts as empty.
    EXPECT_EQ(peer->messages().size(), file == "messages.json" ? 0 : 8);
    EXPECT_EQ(peer->transfers().size(), file == "transfers.json" ? 0 : 3);
    EXPECT_EQ(peer->groups().size(), file == "groups.json" ? 0 : 2);

    // The damaged file is kept, byte for byte, under a name no save replaces.
    const QStringList kept = keptCopies(peer, file);
    ASSERT_EQ(kept.size(), 1) << kept.join(' ').toStdString();
    EXPECT_EQ(peer.readDataFile(kept.first()), damaged);
    EXPECT_FALSE(QFileInfo::exists(peer.dataFile(file)));

    // The warning names the file and where it was kept, and outlasts the status line.
    const QString warning = peer->historyWarning();
    EXPECT_TRUE(warning.startsWith("History could not be loaded: " + file)) << warning.toStdString();
    EXPECT_TRUE(warning.contains(kept.first())) << warning.toStdString();
    EXPECT_TRUE(peer->statusText().startsWith("Local network ready. Listening on port "));

    // New events add to what was loaded; no intact file shrinks.
    Access::rememberMessage(*peer, messageRecord("new", QStringLiteral("g-new")));
    Access::rememberTransfer(*peer, receivedTransfer("t-new"));
    ASSERT_TRUE(waitUntil([&] {
        return recordsIn(peer, "messages.json") == (file == "messages.json" ? 1u : 9u) &&
               recordsIn(peer, "transfers.json") == (file == "transfers.json" ? 1u : 4u) &&
               recordsIn(peer, "groups.json") == (file == "groups.json" ? 1u : 3u);
    })) << recordsIn(peer, "messages.json")
        << " " << recordsIn(peer, "transfers.json") << " " << recordsIn(peer, "groups.json");
    EXPECT_EQ(peer.readDataFile(kept.first()), damaged);
    EXPECT_EQ(peer->historyWarning(), warning);

    int notifications = 0;
    peer->addListener([&] { ++notifications; });
    peer->dismissHistoryWarning();
    EXPECT_EQ(peer->historyWarning(), "");
    EXPECT_EQ(notifications, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControllerHistoryDamage,
                         ::testing::Values(DamageCase{"CutMessages", "messages.json",
                                                      [](const QByteArray &bytes) {
                                                          return bytes.left(bytes.size() / 2);
                                                      }},
                                           DamageCase{"GroupWithoutCreatedAt", "groups.json",
                                                      [](const QByteArray &bytes) {
                                                          Json groups = parseJson(bytes);
                                                          groups[1].erase("createdAt");
                                                          return toIndentedJson(groups);
                                                      }},
                                           DamageCase{"TransfersNotAnArray", "transfers.json",
                                                      [](const QByteArray &) { return QByteArray("{}"); }}),
                         [](const ::testing::TestParamInfo<DamageCase> &info) { return std::string(info.param.name); });

TEST(ControllerHistory, APipeAsTheMessageFileNeitherHoldsUpTheStartNorLosesTheOtherFiles) {
    ControllerPeer peer([](TransferAppController::Options &o) { o.startupStepTimeout = 2s; });
    writeHistory(peer);
    const QString fifo = peer.dataFile("messages.json");
    QFile::remove(fifo);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A reader that opened the pipe waits for a writer; this one comes late, so that a start
    // stuck in that wait ends (and fails here) instead of hanging the test.
    std::atomic<bool> done = false;
    std::thread lateWriter([&] {
        const auto until = std::chrono::steady_clock::now() + 5s;
        while (!done && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(50ms);
        }
        while (!done) {
            struct stat info {};
            if (::stat(QFile::encodeName(fifo).constData(), &info) == 0 && S_ISFIFO(info.st_mode)) {
                const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    ::close(fd);
                }
            }
            std::this_thread::sleep_for(50ms);
        }
    });

    runCoro(peer->start(), 20s);
    const bool online = peer->isOnline();
    const QStringList kept = keptCopies(peer, "messages.json");
    done = true;
    lateWriter.join();

    ASSERT_TRUE(online) << peer->statusText().toStdString();
    EXPECT_EQ(peer->transfers().size(), 3);
    EXPECT_EQ(peer->groups().size(), 2);
    ASSERT_EQ(kept.size(), 1);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(peer.dataFile(kept.first())).constData(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));  // the pipe itself, moved aside
    EXPECT_TRUE(peer->historyWarning().contains("messages.json")) << peer->historyWarning().toStdString();
}

// The data folder turns into a file while the test runs, and back again.
class FolderReplacedByFile {
public:
    explicit FolderReplacedByFile(const QString &folder)
        : m_folder(folder),
          m_away(folder + QStringLiteral(".away")) {
        m_replaced = QDir().rename(m_folder, m_away);
        if (m_replaced) {
            QFile file(m_folder);
            m_replaced = file.open(QIODevice::WriteOnly);
        }
    }
    ~FolderReplacedByFile() { restore(); }
    bool replaced() const { return m_replaced; }
    void restore() {
        if (std::exchange(m_replaced, false)) {
            QFile::remove(m_folder);
            QDir().rename(m_away, m_folder);
        }
    }

private:
    QString m_folder;
    QString m_away;
    bool m_replaced = false;
};

TEST(ControllerHistory, SavesThatFailAreShownUntilARetrySucceeds) {
    ControllerPeer peer([](TransferAppController::Options &o) { o.historySaveRetryInterval = 200ms; });
    peer.start();
    EXPECT_EQ(peer->historySaveError(), "");

    FolderReplacedByFile broken(peer.data.path());
    ASSERT_TRUE(broken.replaced());
    int notifications = 0;
    peer->addListener([&] { ++notifications; });
    Access::rememberMessage(*peer, messageRecord("while-broken"));
    ASSERT_TRUE(waitUntil([&] { return !peer->historySaveError().isEmpty(); }));
    EXPECT_TRUE(peer->historySaveError().startsWith("History cannot be saved: "))
        << peer->historySaveError().toStdString();
    // The message itself is shown as usual.
    EXPECT_EQ(peer->messages().first().id, "while-broken");

    // The state holds while the retries keep failing, and listeners heard of it once.
    spinFor(700ms);
    EXPECT_FALSE(peer->historySaveError().isEmpty());
    const int afterFailure = notifications;
    EXPECT_EQ(afterFailure, 2);  // the message, then the failure

    // Once the folder is back, a retry saves without any new change and the state clears.
    broken.restore();
    ASSERT_TRUE(waitUntil([&] { return peer->historySaveError().isEmpty(); }, 10s));
    EXPECT_EQ(notifications, afterFailure + 1);
    const Json saved = peer.readDataJson("messages.json");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].at("id"), "while-broken");
}

TEST(ControllerHistory, AMessageTheServerTakesBeforeTheStartEndsIsKept) {
    const auto early = std::make_shared<EarlyMessage>();
    ControllerPeer peer(messageInLastStartupStep(QStringLiteral("early"), early));
    peer.start();
    ASSERT_EQ(early->told, QString());  // the peer was told it arrived
    ASSERT_EQ(peer->messages().size(), 1);
    EXPECT_EQ(peer->messages().first().content, "early");
    EXPECT_TRUE(waitUntil([&] { return peer.readDataJson("messages.json").size() == 1u; }));
}

}  // namespace
}  // namespace tavvel::test
