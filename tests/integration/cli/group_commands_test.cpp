// `tavvel-cli groups`: lists the groups a peer holds and deletes one with its messages,
// never behind the back of a `serve` running with the same data folder.

#include "cli_process.h"
#include "domain/group_conversation.h"
#include "infrastructure/http/transfer_client.h"

#include <gtest/gtest.h>

namespace tavvel::test {
namespace {

// The copy taken by value is extended with the `--data-dir` and `--receive-dir` pairs, so a
// one-shot command opens the same folders as the `serve` process whose `folders` are passed in.
QStringList withFolders(QStringList arguments, const PeerFolders &folders) { return arguments + folders.arguments(); }

// One scenario in a fixed order, each step resting on what the last one left on disk: two messages
// arrive, a delete is refused, the peer stops, then the group is listed, deleted and found gone.
TEST(HeadlessPeerGroups, ListsAndDeletesAGroupWithItsMessages) {
    ServeProcess serve(QStringLiteral("Member"), QStringLiteral("none"));
    ASSERT_TRUE(serve.waitOnline()) << serve.process.readAllStandardError().toStdString();

    // A peer writes to a group that names the serving peer, then directly.
    DeviceIdentity writer = DeviceIdentity::create();
    writer.name = QStringLiteral("Writer");
    RemoteDevice target;
    // The id and port come from the status line, so `waitOnline()` must have succeeded first;
    // before that `port` is 0 and `identity` is null.
    target.id = toQString(serve.identity.at("id").get<std::string>());
    target.host = QStringLiteral("127.0.0.1");
    target.port = serve.port;
    GroupConversation group;
    group.id = GroupConversation::newId();
    group.name = QStringLiteral("Book club");
    // The serving peer goes in first and the writer is prepended below, giving the order writer,
    // Member and the count that the text listing later shows as "(2 members)".
    group.members = {GroupMember::fromRemoteDevice(target)};
    GroupMember self;
    self.id = writer.id;
    self.name = writer.name;
    self.platform = writer.platform;
    group.members.prepend(self);
    group.createdAt = DateTime::now();
    group.updatedAt = group.createdAt;
    const TransferClient client;
    // Only this call passes the group. The next one omits it, which leaves one message that must
    // survive the deletion.
    runCoro(client.sendMessage(target, QStringLiteral("chapter one"), MessageKind::text, writer, std::nullopt, group));
    runCoro(client.sendMessage(target, QStringLiteral("just you"), MessageKind::text, writer, std::nullopt));
    // Both messages have to be reported before the peer is stopped, or the later check of
    // `messages.json` could run against an incomplete history.
    ASSERT_TRUE(waitUntil([&] { return serve.all("message").size() == 2; }, std::chrono::seconds(30)));

    // While the peer runs it would write the group back: refused, nothing changes.
    const QStringList deleteIt{QStringLiteral("groups"), QStringLiteral("--json"), QStringLiteral("--delete"),
                               group.id};
    const CliResult refused = runCli(withFolders(deleteIt, serve.folders));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("is running"))) << refused.err.toStdString();
    // Zero means the peer handled SIGTERM and exited by itself; `terminate()` yields -1 if it had
    // to be killed. From here on no process holds the data folder.
    ASSERT_EQ(serve.terminate(), 0);

    const CliResult listed = runCli(withFolders({QStringLiteral("groups"), QStringLiteral("--json")}, serve.folders));
    ASSERT_EQ(listed.exitCode, 0) << listed.err.toStdString();
    const QStringList lines = listed.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 1) << listed.out.toStdString();
    const Json event = parseJsonObject(lines.first().toUtf8());
    EXPECT_EQ(event.at("event"), "group");
    EXPECT_EQ(toQString(event.at("group").at("id").get<std::string>()), group.id);
    EXPECT_EQ(event.at("group").at("name"), "Book club");
    const CliResult text = runCli(withFolders({QStringLiteral("groups")}, serve.folders));
    EXPECT_EQ(text.out.trimmed(), group.id + QStringLiteral("  Book club (2 members)"));

    const CliResult deleted = runCli(withFolders(deleteIt, serve.folders));
    ASSERT_EQ(deleted.exitCode, 0) << deleted.err.toStdString();
    const Json done = parseJsonObject(deleted.out.trimmed().toUtf8());
    EXPECT_EQ(done.at("event"), "groupDeleted");
    EXPECT_EQ(toQString(done.at("groupId").get<std::string>()), group.id);
    // Both files are rewritten: no group, and only the direct message.
    const Json groups = parseJson(serve.folders.data.read(QStringLiteral("groups.json")));
    EXPECT_TRUE(groups.is_array() && groups.empty()) << groups.dump();
    const Json messages = parseJson(serve.folders.data.read(QStringLiteral("messages.json")));
    ASSERT_TRUE(messages.is_array() && messages.size() == 1) << messages.dump();
    EXPECT_EQ(messages[0].at("content"), "just you");

    // Repeating the same arguments shows that an unknown id is an error, not a silent success.
    const CliResult again = runCli(withFolders(deleteIt, serve.folders));
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_TRUE(again.err.contains(QStringLiteral("no group ") + group.id)) << again.err.toStdString();
    const CliResult empty = runCli(withFolders({QStringLiteral("groups")}, serve.folders));
    EXPECT_EQ(empty.exitCode, 0);
    EXPECT_EQ(empty.out, QString());
    // The notice goes to standard error, so standard output stays empty when there is nothing to
    // list.
    EXPECT_EQ(empty.err.trimmed(), QStringLiteral("No groups."));
}

}  // namespace
}  // namespace tavvel::test
