/*
 * Drives the history, identity and settings stores against real files in temporary folders and
 * checks both what they return and what is left on disk. The history tests build their records
 * with the fixture functions below, save them through a store, then compare raw bytes or load them
 * back through a second store. The load tests go the other way: they plant file content first and
 * expect either a value or a FormatError. A missing file counts as a first start and not as an
 * error. Store calls run to completion inside runCoro, except in the overlapping-saves test, which
 * starts them without waiting.
 */
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/transfer_history_store.h"

#include "domain/errors.h"

#include "coro_test.h"
#include "storage_test_support.h"
#include "temp_dirs.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <optional>

namespace tavvel {
namespace {

using test::entriesOf;
using test::runCoro;
using test::TempDir;

// Six fractional digits, so a store that kept only milliseconds would write a different receivedAt
// or createdAt than the exact-format test expects.
const DateTime kAt = DateTime::parse(QStringLiteral("2024-05-06T07:08:09.123456"));

// A message with its group fields filled in, so that a lost field shows up when saved and loaded.
// The accented, Chinese, emoji and quoted texts exercise UTF-8 output and escaping. The member's
// avatarEmoji is left unset, so the 👤 in the expected file is the default. Other fixtures copy
// this record and change parts of it; the exact-format test depends on these values.
IncomingMessage groupMessage() {
    IncomingMessage m;
    m.id = QStringLiteral("00112233aabbccdd");
    m.deviceId = QStringLiteral("group-0011223344556677");
    m.deviceName = QStringLiteral("Équipe 🚀");
    m.kind = MessageKind::image;
    m.content = QStringLiteral("/tmp/photo.png");
    m.receivedAt = kAt;
    m.isOutbound = true;
    m.groupId = QStringLiteral("group-0011223344556677");
    m.groupName = QStringLiteral("Équipe 🚀");
    GroupMember member;
    member.id = QStringLiteral("peer");
    member.name = QStringLiteral("李雷");
    member.platform = QStringLiteral("macos");
    member.host = QStringLiteral("192.168.1.4");
    member.port = 5000;
    m.groupMembers = {member};
    m.imageNote = QStringLiteral("note \"quoted\"");
    return m;
}

// 5000000000 bytes is above the 32-bit limit of 4294967296, so a narrowed size would come back
// wrong. errorMessage, groupId and groupName stay unset and are expected in the file as null. The
// counts do not follow `status`: a completed transfer still says 10 bytes, and the store must
// write that as given.
FileTransferTask transfer(const QString &id, FileTransferStatus status) {
    FileTransferTask t;
    t.id = id;
    t.direction = FileTransferDirection::receive;
    t.deviceId = QStringLiteral("peer");
    t.deviceName = QStringLiteral("Peer");
    t.fileName = QStringLiteral("report.pdf");
    t.totalBytes = 5000000000;
    t.transferredBytes = 10;
    t.status = status;
    t.createdAt = kAt;
    t.localPath = QStringLiteral("/home/u/Downloads/Tavvel/report.pdf");
    return t;
}

// updatedAt lies 60 seconds after createdAt, so the two times can be told apart.
GroupConversation group(const QString &id) {
    GroupConversation g;
    g.id = id;
    g.name = QStringLiteral("Friends");
    g.members = groupMessage().groupMembers;
    g.createdAt = kAt;
    g.updatedAt = kAt.addSeconds(60);
    return g;
}

// The exact bytes of a history file: two-space indentation, non-ASCII as itself, key order fixed.
TEST(FileTransferHistoryStoreTest, WritesTheExactFileFormat) {
    TempDir dir;
    FileTransferHistoryStore store(dir.path());
    runCoro(store.saveMessages({groupMessage()}));
    // The raw string ends right after the closing bracket, so a trailing newline in the file would
    // fail the comparison. It goes through QStringLiteral and toUtf8 because it holds non-ASCII
    // text; the transfers text below is plain ASCII and needs neither.
    const QByteArray expected = QStringLiteral(R"([
  {
    "id": "00112233aabbccdd",
    "deviceId": "group-0011223344556677",
    "deviceName": "Équipe 🚀",
    "kind": "image",
    "content": "/tmp/photo.png",
    "receivedAt": "2024-05-06T07:08:09.123456",
    "isOutbound": true,
    "groupId": "group-0011223344556677",
    "groupName": "Équipe 🚀",
    "groupMembers": [
      {
        "id": "peer",
        "name": "李雷",
        "platform": "macos",
        "host": "192.168.1.4",
        "port": 5000,
        "publicKey": "",
        "avatarEmoji": "👤"
      }
    ],
    "imageNote": "note \"quoted\""
  }
])")
                                    .toUtf8();
    EXPECT_EQ(dir.read(QStringLiteral("messages.json")), expected);

    runCoro(store.saveTransfers({transfer(QStringLiteral("t1"), FileTransferStatus::completed)}));
    const QByteArray expectedTransfers = QByteArray(R"([
  {
    "id": "t1",
    "direction": "receive",
    "deviceId": "peer",
    "deviceName": "Peer",
    "fileName": "report.pdf",
    "totalBytes": 5000000000,
    "transferredBytes": 10,
    "status": "completed",
    "createdAt": "2024-05-06T07:08:09.123456",
    "localPath": "/home/u/Downloads/Tavvel/report.pdf",
    "errorMessage": null,
    "groupId": null,
    "groupName": null
  }
])");
    EXPECT_EQ(dir.read(QStringLiteral("transfers.json")), expectedTransfers);
}

TEST(FileTransferHistoryStoreTest, EmptyListsAreWrittenAsEmptyArrays) {
    TempDir dir;
    // None of these three nested folders exists yet, so the first save has to create the whole
    // path.
    FileTransferHistoryStore store(dir.path() + QStringLiteral("/not/yet/there"));
    runCoro(store.saveMessages({}));
    runCoro(store.saveTransfers({}));
    runCoro(store.saveGroups({}));
    for (const char *file : {"messages.json", "transfers.json", "groups.json"}) {
        EXPECT_EQ(dir.read(QStringLiteral("not/yet/there/") + QLatin1String(file)), QByteArray("[]")) << file;
    }
    EXPECT_TRUE(runCoro(store.loadMessages()).isEmpty());
}

TEST(FileTransferHistoryStoreTest, RoundTripKeepsRecordsAndOrder) {
    TempDir dir;
    FileTransferHistoryStore store(dir.path());
    // The counterpart of the full record: the optional group fields are reset, which checks that
    // an absent value comes back absent and not as some default text.
    IncomingMessage plain = groupMessage();
    plain.id = QStringLiteral("ffeeddccbbaa9988");
    plain.kind = MessageKind::text;
    plain.groupId.reset();
    plain.groupName.reset();
    plain.groupMembers.clear();
    plain.imageNote.clear();
    // The lists are deliberately not sorted by id (t2 before t1, group-b before group-a), so a
    // store that sorted on save or load would fail.
    const QList<IncomingMessage> messages{groupMessage(), plain};
    FileTransferTask failed = transfer(QStringLiteral("t2"), FileTransferStatus::failed);
    failed.errorMessage = QStringLiteral("Connection refused");
    failed.groupId = QStringLiteral("group-1");
    failed.groupName = QStringLiteral("G");
    const QList<FileTransferTask> transfers{failed, transfer(QStringLiteral("t1"), FileTransferStatus::transferring)};
    const QList<GroupConversation> groups{group(QStringLiteral("group-b")), group(QStringLiteral("group-a"))};

    runCoro(store.saveMessages(messages));
    runCoro(store.saveTransfers(transfers));
    runCoro(store.saveGroups(groups));

    // A second store has nothing in memory from the saves, so the records it returns must come
    // from the files.
    FileTransferHistoryStore reader(dir.path());
    EXPECT_EQ(runCoro(reader.loadMessages()), messages);
    EXPECT_EQ(runCoro(reader.loadTransfers()), transfers);
    EXPECT_EQ(runCoro(reader.loadGroups()), groups);
}

// No tolerance per record: anything unreadable fails the whole load and leaves the file alone.
TEST(FileTransferHistoryStoreTest, LoadFailsWholeOnAnyBadContent) {
    struct Case {
        const char *file;
        QByteArray content;
        std::optional<int> count;  // nothing: the load must fail with FormatError
    };
    // Leaves out kind, isOutbound and the group fields, so the row that expects 2 also shows that
    // a record loads without them.
    const QByteArray validMessage =
        R"({"id": "1", "deviceId": "d", "deviceName": "n", "content": "hi", "receivedAt": "2024-01-02T03:04:05.000"})";
    const QByteArray validTransfer =
        R"({"id": "t", "direction": "send", "deviceId": "d", "deviceName": "n", "fileName": "f",
            "totalBytes": 1, "transferredBytes": 0, "status": "completed", "createdAt": "2024-01-02T03:04:05.000"})";
    // Rows differ in where the content breaks: invalid JSON, an invalid UTF-8 byte, valid JSON
    // that is not an array, or an array with one bad record. One good message followed by 7 must
    // fail and not load as 1. The same message twice counts as 2, because equal ids are not
    // merged. A group needs neither a name nor members.
    const Case cases[] = {
        {"messages.json", "[]", 0},
        {"messages.json", "[" + validMessage + "," + validMessage + "]", 2},
        {"messages.json", R"([{"id": "1", "deviceId": "d", "deviceName": "n", "content": "hi"}])", std::nullopt},
        {"messages.json", "[" + validMessage + ", 7]", std::nullopt},
        {"messages.json", "{}", std::nullopt},
        {"messages.json", "not json", std::nullopt},
        {"messages.json", "", std::nullopt},
        {"messages.json", "[\"\xff\"]", std::nullopt},
        {"transfers.json", "[" + validTransfer + "]", 1},
        {"transfers.json", R"([{"id": "t", "totalBytes": "1"}])", std::nullopt},
        {"groups.json",
         R"([{"id": "group-1", "createdAt": "2024-01-02T03:04:05", "updatedAt": "2024-01-02T03:04:05"}])", 1},
        {"groups.json", R"([{"id": "group-1", "createdAt": "yesterday", "updatedAt": "2024-01-02T03:04:05"}])",
         std::nullopt},
        {"groups.json", "null", std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.file) + ": " + c.content.toStdString());
        TempDir dir;
        dir.write(QLatin1String(c.file), c.content);
        FileTransferHistoryStore store(dir.path());
        // Reduces the three loaders, which return different list types, to a record count, so that
        // one loop can check them all.
        const auto load = [&]() -> int {
            const QString file = QLatin1String(c.file);
            if (file == QLatin1String("messages.json")) {
                return int(runCoro(store.loadMessages()).size());
            }
            if (file == QLatin1String("transfers.json")) {
                return int(runCoro(store.loadTransfers()).size());
            }
            return int(runCoro(store.loadGroups()).size());
        };
        if (c.count) {
            EXPECT_EQ(load(), *c.count);
        } else {
            EXPECT_THROW(load(), FormatError);
        }
        // Checked after successful and failed loads alike: reading must not repair, rewrite or
        // empty the file.
        EXPECT_EQ(dir.read(QLatin1String(c.file)), c.content);
    }
}

TEST(FileTransferHistoryStoreTest, MissingFilesLoadEmptyAndUnreadableOnesFail) {
    TempDir dir;
    FileTransferHistoryStore store(dir.path());
    EXPECT_TRUE(runCoro(store.loadMessages()).isEmpty());
    EXPECT_TRUE(runCoro(store.loadTransfers()).isEmpty());
    EXPECT_TRUE(runCoro(store.loadGroups()).isEmpty());
    // Loading from an empty folder must not create files either.
    EXPECT_TRUE(entriesOf(dir.path()).isEmpty());

    // A folder under the file's name cannot be read as a file, even by root, so this fails the
    // same way without changing any permissions.
    QDir(dir.path()).mkdir(QStringLiteral("groups.json"));
    // Caught by hand and not with EXPECT_THROW because the path inside the error is checked too.
    // An exception of another type leaves the test body and fails the test.
    try {
        runCoro(store.loadGroups());
        ADD_FAILURE() << "a folder in place of the file must not load";
    } catch (const FileSystemError &error) {
        EXPECT_EQ(error.path(), dir.filePath(QStringLiteral("groups.json")));
    }
}

TEST(FileTransferHistoryStoreTest, SetAsideKeepsEachDamagedFileUnderANameOfItsOwn) {
    TempDir dir;
    FileTransferHistoryStore store(dir.path());
    QStringList kept;
    // Both rounds normally fall within the same second and so get the same timestamp. The second
    // name then needs the optional numeric suffix that the pattern allows; without it the first
    // copy would be overwritten.
    for (const QByteArray &content : {QByteArray("[{\"cut"), QByteArray("{}")}) {
        dir.write(QStringLiteral("messages.json"), content);
        const QString moved = FileTransferHistoryStore::setAside(store.messagesPath());
        EXPECT_TRUE(QRegularExpression(QStringLiteral("/messages\\.json\\.damaged-\\d{8}-\\d{6}(-\\d+)?$"))
                        .match(moved)
                        .hasMatch())
            << moved.toStdString();
        EXPECT_EQ(dir.read(moved), content);
        kept.append(QFileInfo(moved).fileName());
    }
    EXPECT_NE(kept.at(0), kept.at(1));
    EXPECT_EQ(entriesOf(dir.path()).size(), 2);  // both copies, and no messages.json
    // The file has already been moved away, so there is nothing left to set aside and the call
    // must throw.
    EXPECT_THROW(FileTransferHistoryStore::setAside(store.messagesPath()), FileSystemError);
}

// Saves started without waiting, as the controller makes them: the file ends with the last list.
TEST(FileTransferHistoryStoreTest, OverlappingSavesEndWithTheLatestList) {
    TempDir dir;
    FileTransferHistoryStore store(dir.path());
    QList<FileTransferTask> transfers;
    constexpr int saves = 30;
    // Each pass puts a new transfer in front, so every requested list differs from the one before
    // and the final file shows which save won: it must start with t29 and end with t0.
    for (int i = 0; i < saves; ++i) {
        transfers.prepend(transfer(QStringLiteral("t%1").arg(i), FileTransferStatus::transferring));
        store.saveTransfers(transfers);
    }
    // The saves were not awaited, so the file may be read only once the writer is idle.
    ASSERT_TRUE(test::waitUntil([&] { return store.transfersWriter().isIdle(); }));
    EXPECT_EQ(runCoro(store.loadTransfers()), transfers);
    EXPECT_EQ(store.transfersWriter().requestCount(), saves);
    // Fewer writes than the 30 requests means that waiting lists were replaced by newer ones and
    // not each written out.
    EXPECT_LT(store.transfersWriter().writeCount(), saves);
    // No temporary file may remain beside the finished one.
    EXPECT_EQ(entriesOf(dir.path()), QStringList{QStringLiteral("transfers.json")});
}

// A save re-serialises only the records that changed since the last one; the file must still hold
// exactly the whole list indented, whatever changed, moved, left or came twice.
TEST(FileTransferHistoryStoreTest, SuccessiveSavesWriteTheWholeListAsIfSerialisedAnew) {
    TempDir dir;
    FileTransferHistoryStore store(dir.path());
    IncomingMessage a = groupMessage();
    IncomingMessage b = groupMessage();
    b.id = QStringLiteral("b");
    // Line breaks, quotes and tabs inside a text must stay escaped, and indenting the record must
    // not alter them.
    b.content = QStringLiteral("two\nlines \"and\" a tab\t");
    b.groupMembers.append(b.groupMembers.first());
    IncomingMessage c = groupMessage();
    c.id = QStringLiteral("c");
    c.groupMembers.clear();
    IncomingMessage changedB = b;
    changedB.content = QStringLiteral("changed");
    IncomingMessage sameIdAsA = c;
    // Same id as `a` but other content. Reusing serialised text by id alone would write the wrong
    // record when the two stand side by side or swap places.
    sameIdAsA.id = a.id;
    // In order: a first save, one record changed, one removed with the rest reordered, two records
    // sharing an id, those two swapped, an empty list, `b` back with its original content after
    // changedB, and a list that grows in front and behind.
    const QList<QList<IncomingMessage>> saves{{a, b, c}, {a, changedB, c}, {c, a}, {a, sameIdAsA}, {sameIdAsA, a}, {},
                                              {b},       {b, a, c}};
    // One store serves all the saves, since what it remembers from the previous list is what could
    // go wrong. The expected bytes are built afresh from toJson each time.
    for (const QList<IncomingMessage> &messages : saves) {
        runCoro(store.saveMessages(messages));
        Json array = Json::array();
        for (const IncomingMessage &message : messages) {
            array.push_back(message.toJson());
        }
        EXPECT_EQ(dir.read(QStringLiteral("messages.json")), toIndentedJson(array)) << messages.size() << " records";
    }
}

TEST(FileTransferHistoryStoreTest, WriteFailureReachesTheCaller) {
    TempDir dir;
    // A regular file stands where the store needs its folder, so the save fails whatever the
    // user's permissions, root included.
    const QString blocker = dir.write(QStringLiteral("data"), "a file where the folder should be");
    FileTransferHistoryStore store(blocker);
    EXPECT_THROW(runCoro(store.saveMessages({groupMessage()})), FileSystemError);
    EXPECT_EQ(dir.read(blocker), QByteArray("a file where the folder should be"));
}

TEST(FileDeviceIdentityStoreTest, FirstStartCreatesTheIdentityFileAndLaterStartsReadIt) {
    TempDir dir;
    const QString data = dir.filePath(QStringLiteral("support/tavvel"));
    FileDeviceIdentityStore store(data);
    const DeviceIdentity created = runCoro(store.loadOrCreate());
    // entriesOf sorts by name, hence cert, json, key. An exact match also rules out leftover
    // temporary files.
    EXPECT_EQ(entriesOf(data),
              (QStringList{QStringLiteral("identity_default.cert.pem"), QStringLiteral("identity_default.json"),
                           QStringLiteral("identity_default.key.pem")}));
    EXPECT_EQ(dir.read(data + QStringLiteral("/identity_default.json")), deviceIdentityToJsonString(created).toUtf8());
    EXPECT_EQ(created.id.size(), 32);

    // A new store on the same folder must return the saved identity and not generate another.
    EXPECT_EQ(runCoro(FileDeviceIdentityStore(data).loadOrCreate()), created);

    const DeviceIdentity renamed = created.copyWith(QStringLiteral("Büro 🖥"), QStringLiteral("🐼"));
    runCoro(store.save(renamed));
    EXPECT_EQ(runCoro(FileDeviceIdentityStore(data).loadOrCreate()), renamed);
    // One write for creating the identity and one for the rename. The loads went through other
    // store objects, and a load of an existing identity needs no write in any case.
    EXPECT_EQ(store.writer().writeCount(), 2);
}

TEST(FileDeviceIdentityStoreTest, ProfileNameIsReducedToSafeCharacters) {
    // Each character other than an ASCII letter, digit, hyphen or underscore becomes one
    // underscore. "../ü" has four such characters, which with the separator after "identity" makes
    // five; ü counts once, not once per UTF-8 byte.
    const struct {
        QString profile;
        QString file;
    } cases[] = {
        {QStringLiteral("a b/c"), QStringLiteral("identity_a_b_c")},
        {QStringLiteral("Work-2_x"), QStringLiteral("identity_Work-2_x")},
        {QStringLiteral("../ü"), QStringLiteral("identity_____")},
    };
    for (const auto &c : cases) {
        TempDir dir;
        runCoro(FileDeviceIdentityStore(dir.path(), c.profile).loadOrCreate());
        // Comparing the whole folder also shows that the slash in a profile name made no
        // subfolder.
        EXPECT_EQ(entriesOf(dir.path()),
                  (QStringList{c.file + QStringLiteral(".cert.pem"), c.file + QStringLiteral(".json"),
                               c.file + QStringLiteral(".key.pem")}))
            << c.profile.toStdString();
    }
}

TEST(FileDeviceIdentityStoreTest, MalformedIdentityFailsAndIsKept) {
    const QByteArray cases[] = {
        "not json",
        "[]",
        R"({"id": "x", "name": "n", "platform": "macos", "createdAt": "2024-01-02T03:04:05"})",
        R"({"id": "x", "name": "n", "platform": "macos", "publicKey": "k", "createdAt": "soon"})",
    };
    for (const QByteArray &content : cases) {
        TempDir dir;
        dir.write(QStringLiteral("identity_default.json"), content);
        // A damaged identity must not be replaced by a new one, since the device would then appear
        // under a different id. The bytes are compared afterwards to show that the file was kept.
        EXPECT_THROW(runCoro(FileDeviceIdentityStore(dir.path()).loadOrCreate()), FormatError) << content.data();
        EXPECT_EQ(dir.read(QStringLiteral("identity_default.json")), content);
    }
}

TEST(FileAppSettingsStoreTest, LoadFollowsTheFileContent) {
    struct Case {
        std::optional<QByteArray> content;     // nothing: no file
        std::optional<QString> roomServerUrl;  // nothing: the load must fail with FormatError
    };
    // More lenient than the history files: valid JSON that is not an object loads as default
    // settings, and so does a null URL. A URL of the wrong type or broken JSON still fails. Spaces
    // around the URL are kept, so trimming is not the store's job.
    const Case cases[] = {
        {std::nullopt, QString()},
        {QByteArray("[]"), QString()},
        {QByteArray("42"), QString()},
        {QByteArray("\"text\""), QString()},
        {QByteArray("{}"), QString()},
        {QByteArray(R"({"roomServerUrl": null})"), QString()},
        {QByteArray(R"({"roomServerUrl": " https://room.example/ä "})"), QStringLiteral(" https://room.example/ä ")},
        {QByteArray(R"({"roomServerUrl": 5})"), std::nullopt},
        {QByteArray("not json"), std::nullopt},
        {QByteArray("{\"roomServerUrl\": "), std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content ? c.content->toStdString() : std::string("(no file)"));
        TempDir dir;
        if (c.content) {
            dir.write(QStringLiteral("settings.json"), *c.content);
        }
        FileAppSettingsStore store(dir.path());
        if (c.roomServerUrl) {
            EXPECT_EQ(runCoro(store.load()).roomServerUrl, *c.roomServerUrl);
        } else {
            EXPECT_THROW(runCoro(store.load()), FormatError);
        }
        // Loading creates no settings file when there was none, and adds nothing beside an
        // existing one.
        EXPECT_EQ(entriesOf(dir.path()).size(), c.content ? 1 : 0);
    }
}

TEST(FileAppSettingsStoreTest, SaveWritesTheExactFileAndLoadsBack) {
    TempDir dir;
    // The folder does not exist yet, so save has to create it.
    FileAppSettingsStore store(dir.path() + QStringLiteral("/new"));
    const AppSettings settings = AppSettings{}.copyWith(QStringLiteral("https://räum.example"));
    runCoro(store.save(settings));
    // Two-space indentation, ä written as itself and no newline at the end, as in the history
    // files.
    EXPECT_EQ(dir.read(QStringLiteral("new/settings.json")),
              QStringLiteral("{\n  \"roomServerUrl\": \"https://räum.example\"\n}").toUtf8());
    EXPECT_EQ(runCoro(FileAppSettingsStore(dir.path() + QStringLiteral("/new")).load()), settings);
}

}  // namespace
}  // namespace tavvel
