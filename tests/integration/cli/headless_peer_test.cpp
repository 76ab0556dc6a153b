// The headless peer end to end: `serve` in one process, the one-shot commands in others,
// talking over loopback with their own data and receive folders.

#include "canned_http_server.h"
#include "cli_process.h"
#include "closed_port.h"
#include "domain/connection_payload.h"
#include "domain/device_identity.h"
#include "loopback_socket.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavvel::test {
namespace {

// The generator is seeded anew on each call, so a run can be repeated exactly and a shorter result
// is the beginning of a longer one: randomBytes(5) equals the first five bytes of randomBytes(6).
// Files that must be told apart by content therefore need different sizes.
QByteArray randomBytes(qsizetype size) {
    // The array starts with undefined content and the loop fills each byte with 0 to 255. A size
    // of 0 skips the loop and gives an empty array.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(20240611);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = char(generator.bounded(256));
    }
    return bytes;
}

// at() throws when the name is absent, so this is for events already known to carry a transfer.
QString fileOf(const Json &transfer) { return toQString(transfer.at("fileName").get<std::string>()); }

// One HTTP exchange on a new loopback connection, as a peer outside Tavvel would make it;
// the whole answer, or nothing when the connection failed.
QByteArray httpExchange(int port, const QByteArray &method, const QByteArray &path, const QByteArray &body,
                        const QByteArray &contentType = "application/json") {
    // The empty result makes a caller's check for "HTTP/1.1 200" fail, so no separate error path
    // is needed.
    const int fd = connectLoopback(port);
    if (fd < 0) {
        return QByteArray();
    }
    // The limit of 30 seconds applies to each recv, not to the whole exchange. Without it, a peer
    // that keeps the connection open and silent would hang the test.
    const timeval limit{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    // "Connection: close" is what lets the loop below read until the peer closes, without parsing
    // the length of the answer. Content-Length counts the bytes of the body, so binary uploads
    // work as well as JSON.
    const QByteArray request = method + ' ' + path +
                               " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: " + contentType +
                               "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
    QByteArray answer;
    // MSG_NOSIGNAL turns a connection closed by the peer into an error result; otherwise SIGPIPE
    // would end the whole test program. A request that was not sent in full is not followed by a
    // read.
    if (::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL) == ssize_t(request.size())) {
        char buffer[4096];
        // recv gives 0 once the peer has closed and a negative value on an error or when the time
        // limit passes. Both end the loop with what was read so far in answer.
        for (ssize_t got = 0; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
            answer.append(buffer, qsizetype(got));
        }
    }
    ::close(fd);
    return answer;
}

// `serve` in text mode, as a person watches it; its whole output is kept.
struct TextServe {
    // Plain files are turned down by --accept none, so an offer shows up as a "Rejected" line
    // without anyone having to answer. Extra arguments come after the folders.
    explicit TextServe(const QStringList &extra = {}) {
        process.start(QStringLiteral(TAVVEL_CLI_PATH),
                      QStringList{QStringLiteral("serve"), QStringLiteral("--no-discovery"), QStringLiteral("--accept"),
                                  QStringLiteral("none"), QStringLiteral("--name"), QStringLiteral("Watcher")} +
                          folders.arguments() + extra);
        // Closing the channel gives the child an end of input instead of a pipe that stays open.
        process.closeWriteChannel();
    }
    // Tests do not stop this process themselves, so it is killed here and waited for, up to 10
    // seconds, before its folders go away.
    ~TextServe() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    // Waits until `text` was printed.
    bool waitFor(const QByteArray &text) {
        // Output is gathered before the state is looked at, and a process that has ended stops the
        // wait early instead of using up 30 seconds. The second contains() then decides: an ended
        // process counts as success only if the text was printed. Text from earlier calls is still
        // in the buffer, so asking for it again returns at once.
        return waitUntil(
                   [&] {
                       output += process.readAllStandardOutput();
                       return output.contains(text) || process.state() == QProcess::NotRunning;
                   },
                   std::chrono::seconds(30)) &&
               output.contains(text);
    }
    int port() const {
        const qsizetype at = output.indexOf("Address: ");
        const qsizetype end = output.indexOf('\n', at);
        return at < 0 ? 0 : output.mid(at, end - at).split(':').last().toInt();
    }

    // Members are destroyed in reverse order, so the folders must stay declared before the process
    // that uses them.
    PeerFolders folders;
    QProcess process;
    QByteArray output;
};

TEST(HeadlessPeer, SentFilesArriveByteForByteAndServeReportsThem) {
    ServeProcess serve(QStringLiteral("Receiver"), QStringLiteral("all"));
    ASSERT_TRUE(serve.waitOnline()) << serve.process.readAllStandardError().toStdString();

    struct Case {
        QString name;
        qsizetype size;
    };
    // Several network reads, an empty file, and a name that needs care on the wire.
    const Case cases[] = {{QStringLiteral("payload.bin"), 3 * 1024 * 1024 + 7},
                          {QStringLiteral("empty.txt"), 0},
                          {QStringLiteral("notes été 1.txt"), 1000}};
    PeerFolders sender;
    // The name given here is the deviceName that serve's transfer events are checked for below.
    QStringList arguments{QStringLiteral("send"), QStringLiteral("--to"), serve.address(), QStringLiteral("--name"),
                          QStringLiteral("Sender")};
    arguments += sender.arguments();
    std::map<QString, QByteArray> contents;
    for (const Case &c : cases) {
        // The bytes are kept by file name, since the finished transfers are looked up by name and
        // not by the order they were sent in.
        contents[c.name] = randomBytes(c.size);
        arguments << sender.data.write(QStringLiteral("out/") + c.name, contents[c.name]);
    }

    const CliResult sent = runCli(arguments);
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    for (const Case &c : cases) {
        EXPECT_TRUE(sent.out.contains(QStringLiteral("Sent ") + c.name)) << sent.out.toStdString();
        // Each file is waited for on its own, because the command's end does not mean that serve's
        // events have been read here yet.
        const auto finished = serve.waitFor([&](const Json &e) {
            return e.value("event", "") == "transferFinished" && fileOf(e.at("transfer")) == c.name;
        });
        ASSERT_TRUE(finished) << c.name.toStdString();
        const Json &transfer = finished->at("transfer");
        EXPECT_EQ(transfer.at("status"), "completed");
        EXPECT_EQ(transfer.at("deviceName"), "Sender");
        // For the empty file this expects 0 bytes together with the status "completed": nothing to
        // transfer is still a transfer that finishes.
        EXPECT_EQ(transfer.at("transferredBytes").get<qint64>(), c.size);
        const QString path = toQString(transfer.at("localPath").get<std::string>());
        // Comparing the parent folder shows that a single file lands directly in the receive
        // folder, with no folder made for it.
        EXPECT_EQ(QFileInfo(path).absolutePath(), QFileInfo(serve.folders.received.path()).absoluteFilePath());
        EXPECT_EQ(serve.folders.received.read(path), contents[c.name]) << c.name.toStdString();
    }
    // One decision for each file, the empty one included, so no file skips the offer.
    EXPECT_EQ(serve.all("offerDecision").size(), std::size(cases));
    // The sender's history holds its finished transfers once it has ended.
    const QByteArray history = sender.data.read(QStringLiteral("transfers.json"));
    EXPECT_EQ(parseJson(history).size(), std::size(cases));
    EXPECT_TRUE(history.contains("\"completed\""));

    // The stop has to come before the check for the "stopped" event, which belongs to the end of
    // the process.
    EXPECT_EQ(serve.terminate(), 0);
    EXPECT_TRUE(serve.badLines.isEmpty()) << serve.badLines.join('\n').toStdString();
    EXPECT_FALSE(serve.all("stopped").empty());
}

TEST(HeadlessPeer, ABatchKeepsSeveralFilesInFlightAndReportsExactlyWhichArrived) {
    // A receiver that answers each offer after a while and turns one file down.
    CannedHttpServer receiver;
    const DeviceIdentity identity = DeviceIdentity::create();
    // An upload's path carries only the task id, so the offer has to record which file name the id
    // belongs to.
    std::map<QString, QString> fileOfTask;
    std::map<QString, QByteArray> uploaded;
    int offersBeforeFirstUpload = 0;
    receiver.setHandler([&](const RecordedRequest &request) {
        CannedReply reply;
        if (request.target == "/identity") {
            reply.body = toCompactJson(identity.toJson());
        } else if (request.target == "/transfer/offer") {
            const Json offer = parseJsonObject(request.body);
            const QString name = toQString(offer.at("fileName").get<std::string>());
            fileOfTask[toQString(offer.at("taskId").get<std::string>())] = name;
            // Counts the offers that arrive while nothing has been uploaded. A sender working
            // strictly one file at a time would reach only 1, since its second offer would follow
            // the first upload.
            offersBeforeFirstUpload += uploaded.empty() ? 1 : 0;
            reply.body = name == QLatin1String("refused.bin") ? R"({"status":"rejected"})" : R"({"status":"accepted"})";
            // The wait keeps the first answers back long enough for overlapping offers to arrive;
            // with instant answers an upload could slip in before them and lower the count.
            reply.delay = std::chrono::milliseconds(150);
        } else if (request.target.startsWith("/transfer/upload/")) {
            // "/transfer/upload/" is 17 characters long, so mid(17) leaves the task id. Changing
            // the route means changing this number too.
            uploaded[fileOfTask[QString::fromUtf8(request.target.mid(17))]] = request.body;
        }
        return reply;
    });
    PeerFolders sender;
    QStringList arguments{QStringLiteral("send"), QStringLiteral("--json"), QStringLiteral("--to"),
                          receiver.endpoint()};
    arguments += sender.arguments();
    std::map<QString, QByteArray> contents;
    for (const char *name : {"a.bin", "b.bin", "refused.bin", "c.bin", "d.bin", "e.bin", "f.bin"}) {
        const QString file = QString::fromLatin1(name);
        // The right side is evaluated before contents[file] adds its entry, so the sizes run from
        // 3000 for the first file to 9000 for the seventh. Different sizes give different
        // contents, which exposes bytes stored under the wrong name.
        contents[file] = randomBytes(3000 + qsizetype(contents.size()) * 1000);
        arguments << sender.data.write(QStringLiteral("out/") + file, contents[file]);
    }

    // The receiver lives in this test process, so it has to go on answering while the command
    // runs; a call that only waited for the command would leave its requests unanswered.
    const CliResult sent = runCliWhileServing(arguments);
    // One refused file is enough for exit code 1, although the other six arrive.
    EXPECT_EQ(sent.exitCode, 1);
    EXPECT_TRUE(sent.err.contains(QStringLiteral("refused.bin: The receiver rejected the file.")))
        << sent.err.toStdString();
    std::map<QString, std::string> reported;
    // With --json the output holds one object per line. Events other than transferFinished are
    // skipped, and the final status is kept for each file.
    for (const QString &line : sent.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const Json event = parseJsonObject(line.toUtf8());
        if (event.value("event", "") == "transferFinished") {
            reported[fileOf(event.at("transfer"))] = event.at("transfer").at("status").get<std::string>();
        }
    }
    std::map<QString, std::string> expected;
    std::map<QString, QByteArray> arrived;
    // Both expectations come from the same list: the refused file is expected as "rejected" in the
    // report and is left out of the uploads.
    for (const auto &[file, bytes] : contents) {
        const bool refused = file == QLatin1String("refused.bin");
        expected[file] = refused ? "rejected" : "completed";
        if (!refused) {
            arrived[file] = bytes;
        }
    }
    EXPECT_EQ(reported, expected);
    // Comparing the whole maps also fails when bytes of the refused file were sent, or when an
    // upload had no matching offer.
    EXPECT_EQ(uploaded, arrived);
    // Offers overlap: several were made before the first answer came back.
    EXPECT_GE(offersBeforeFirstUpload, 3);
}

TEST(HeadlessPeer, AFolderArrivesWithItsStructureAndAClashMovesTheWholeBatch) {
    ServeProcess serve(QStringLiteral("Receiver"), QStringLiteral("all"));
    ASSERT_TRUE(serve.waitOnline()) << serve.process.readAllStandardError().toStdString();
    PeerFolders sender;
    // Nested folders, an empty file, hidden entries, and names a file system or Windows treats
    // specially (made safe as file names are).
    const std::map<QString, QByteArray> tree = {
        {QStringLiteral("top.txt"), randomBytes(1500)},
        {QStringLiteral("empty.bin"), QByteArray()},
        {QStringLiteral("sub/inner.bin"), randomBytes(70000)},
        {QStringLiteral("sub/deeper/notes été.txt"), randomBytes(10)},
        {QStringLiteral(".hidden/.profile"), randomBytes(20)},
        {QStringLiteral("sub/con"), randomBytes(30)},
        {QStringLiteral("odd\u202Ename/x.txt"), randomBytes(40)},
    };
    for (const auto &[path, bytes] : tree) {
        sender.data.write(QStringLiteral("Album/") + path, bytes);
    }
    QStringList arguments{QStringLiteral("send"), QStringLiteral("--to"), serve.address()};
    arguments += sender.arguments();
    // The folder itself is the argument, not its files, so its own name becomes the top of the
    // stored paths.
    arguments << sender.data.filePath(QStringLiteral("Album"));

    std::map<QString, QByteArray> expected;
    // The same command runs twice while expected keeps growing: it holds 7 paths after the first
    // round and 14 after the second.
    for (const QString &folder : {QStringLiteral("Album"), QStringLiteral("Album (1)")}) {
        const CliResult sent = runCli(arguments);
        ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
        for (const auto &[path, bytes] : tree) {
            // Turns a sent path into the stored one. "sub/con" becomes "sub/_con", because CON is
            // a reserved device name on Windows, and the text direction character U+202E is
            // dropped, so the odd folder is stored as "oddname".
            QString stored = folder + QLatin1Char('/') + path;
            stored.replace(QStringLiteral("sub/con"), QStringLiteral("sub/_con"));
            stored.remove(QChar(0x202E));
            expected[stored] = bytes;
        }
        // The first batch has to be complete before the second is sent, so that the clash is with
        // a finished folder and not with one still being filled.
        ASSERT_TRUE(waitUntil([&] { return serve.all("transferFinished").size() == expected.size(); }));
    }
    // The second sending found "Album" taken: all of its files went to one "Album (1)".
    QStringList files;
    // Files of the first round are checked again after the second, which shows that the clash
    // overwrote none of them.
    for (const auto &[path, bytes] : expected) {
        files << path;
        EXPECT_EQ(serve.folders.received.read(path), bytes) << path.toStdString();
    }
    files.sort();
    // The complete list is compared, so a file stored under an additional name fails the test as
    // well.
    EXPECT_EQ(serve.folders.received.files(), files);
    EXPECT_EQ(serve.terminate(), 0);
}

// A sender chooses the folder names: none may lead out of the receive folder or into the folder
// of partial files.
// The answer to a folder's first file goes for the whole folder, and serve says for each file
// what decided it.
TEST(HeadlessPeer, AFolderTakesTheAnswerGivenForItsFirstFile) {
    ServeProcess serve(QStringLiteral("Receiver"), QStringLiteral("none"));
    ASSERT_TRUE(serve.waitOnline()) << serve.process.readAllStandardError().toStdString();
    PeerFolders sender;
    // Has to be larger than the number of offers the sender keeps open at once. Otherwise all of
    // them could be waiting at the first answer, and none would be left to take the folder's
    // answer.
    constexpr int kFiles = 12;
    for (int i = 0; i < kFiles; ++i) {
        sender.data.write(QStringLiteral("Album/f%1.bin").arg(i), randomBytes(100));
    }
    QStringList arguments{QStringLiteral("send"), QStringLiteral("--to"), serve.address()};
    arguments += sender.arguments();
    arguments << sender.data.filePath(QStringLiteral("Album"));
    const CliResult sent = runCli(arguments);
    EXPECT_EQ(sent.exitCode, 1);
    // The command may end before serve's last events have been read, so the count is waited for.
    ASSERT_TRUE(waitUntil([&] { return serve.all("offerDecision").size() == kFiles; }))
        << serve.all("offerDecision").size();
    int byPolicy = 0;
    for (const Json &decision : serve.all("offerDecision")) {
        EXPECT_EQ(decision.at("decision"), "rejected");
        const std::string by = decision.at("by").get<std::string>();
        EXPECT_TRUE(by == "--accept none" || by == "the answer for its folder") << by;
        // Counts the files decided directly by the policy; the remaining ones took the folder's
        // earlier answer.
        byPolicy += by == "--accept none" ? 1 : 0;
    }
    // Files offered before the first answer are decided with it; the later ones never wait.
    EXPECT_GE(byPolicy, 1);
    EXPECT_LT(byPolicy, kFiles);
    // AllEntries includes folders, so an empty "Album" left behind by a rejected batch would fail
    // here too.
    EXPECT_TRUE(QDir(serve.folders.received.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(serve.terminate(), 0);
}

// The offers are written by hand over plain HTTP, because the send command builds relative paths
// from real folders and could not produce paths like these. Each case makes an offer, uploads
// under the same task id and then looks for the file where it should have been placed.
TEST(HeadlessPeer, AFolderPlacementNeverLeavesTheReceiveFolder) {
    ServeProcess serve(QStringLiteral("Receiver"), QStringLiteral("all"));
    ASSERT_TRUE(serve.waitOnline());
    struct Case {
        const char *relativePath;
        const char *stored;
    };
    // Each ".." segment is replaced by "received-file", so "../../escape/x.bin" stays two levels
    // deeper instead of climbing. A leading slash is dropped, and the name of the partial folder
    // gets an underscore in front. In the last case the first segment contains backslashes, and
    // only its piece "b" remains.
    const Case cases[] = {
        {"../../escape/x.bin", "received-file/received-file/escape/x.bin"},
        {"/etc/cron.d/x.bin", "etc/cron.d/x.bin"},
        {".tavvel-partial/x.bin", "_.tavvel-partial/x.bin"},
        {"a\\..\\b/x.bin", "b/x.bin"},  // a segment keeps its last piece, as a file name does
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.relativePath);
        // index is still the old value here and goes up on the next line, so the first case sends
        // 100 bytes as "placed-1" and the fourth 103 bytes as "placed-4". The different sizes tell
        // the contents apart.
        const QByteArray bytes = randomBytes(100 + index);
        const std::string taskId = "placed-" + std::to_string(++index);
        Json offer = Json::object();
        offer["sender"] = DeviceIdentity::create().toJson();
        offer["taskId"] = taskId;
        offer["fileName"] = "x.bin";
        offer["size"] = qint64(bytes.size());
        offer["relativePath"] = c.relativePath;
        // Each case is a batch of its own, so the folder chosen for one cannot carry over to the
        // next.
        offer["batchId"] = taskId;
        // The offer has to be answered first: it is what makes the task id in the upload's path
        // known to serve.
        const QByteArray answer = httpExchange(serve.port, "POST", "/transfer/offer", toCompactJson(offer));
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
        const QByteArray uploaded = httpExchange(serve.port, "PUT", QByteArray("/transfer/upload/") + taskId.c_str(),
                                                 bytes, "application/octet-stream");
        ASSERT_TRUE(uploaded.startsWith("HTTP/1.1 200")) << uploaded.toStdString();
        EXPECT_EQ(serve.folders.received.read(QString::fromLatin1(c.stored)), bytes);
    }
    QStringList expected;
    for (const Case &c : cases) {
        expected << QString::fromLatin1(c.stored);
    }
    expected.sort();
    // Besides the four expected places nothing else may exist in the receive folder, so a second
    // copy elsewhere in it would show.
    EXPECT_EQ(serve.folders.received.files(), expected);
    EXPECT_EQ(serve.terminate(), 0);
}

// A receiver that knows nothing of folders reads the offer it always did: the file's own name.
TEST(HeadlessPeer, AFolderOfferNamesEachFileForAPlainReceiver) {
    CannedHttpServer receiver;
    const DeviceIdentity identity = DeviceIdentity::create();
    std::vector<Json> offers;
    receiver.setHandler([&](const RecordedRequest &request) {
        CannedReply reply;
        if (request.target == "/identity") {
            reply.body = toCompactJson(identity.toJson());
        } else if (request.target == "/transfer/offer") {
            // The offers are only stored here and are checked after the command has ended. An
            // upload matches neither branch and gets the default reply, which the sender takes as
            // success, as its exit code shows.
            offers.push_back(parseJsonObject(request.body));
            reply.body = R"({"status":"accepted"})";
        }
        return reply;
    });
    PeerFolders sender;
    sender.data.write(QStringLiteral("Docs/a.txt"), randomBytes(5));
    sender.data.write(QStringLiteral("Docs/more/b.txt"), randomBytes(6));
    QStringList arguments{QStringLiteral("send"), QStringLiteral("--to"), receiver.endpoint()};
    arguments += sender.arguments();
    arguments << sender.data.filePath(QStringLiteral("Docs"));
    const CliResult sent = runCliWhileServing(arguments);
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    // Two files give two offers; neither "Docs" nor "more" is offered as an item of its own.
    ASSERT_EQ(offers.size(), 2u);
    std::map<std::string, std::string> pathOf;
    for (const Json &offer : offers) {
        pathOf[offer.at("fileName").get<std::string>()] = offer.at("relativePath").get<std::string>();
        // The shared batch id is what marks the files as one sending.
        EXPECT_EQ(offer.at("batchId"), offers.front().at("batchId"));
        // The sizes 5 and 6 show that each name was paired with its own file.
        EXPECT_EQ(offer.at("size"), offer.at("fileName") == "a.txt" ? 5 : 6);
    }
    // fileName stays without any folder, while relativePath starts with the name of the folder
    // that was sent and keeps the levels below it.
    EXPECT_EQ(pathOf, (std::map<std::string, std::string>{{"a.txt", "Docs/a.txt"}, {"b.txt", "Docs/more/b.txt"}}));
}

TEST(HeadlessPeer, MessagesReachServeThroughEveryAddressForm) {
    ServeProcess serve(QStringLiteral("Receiver"), QStringLiteral("none"));
    ASSERT_TRUE(serve.waitOnline()) << serve.process.readAllStandardError().toStdString();
    PeerFolders sender;

    // Three spellings of one endpoint: the bare address, an HTTP URL and an encoded connection
    // code. All have to lead to the same serve.
    const QString forms[] = {serve.address(), QStringLiteral("http://") + serve.address(),
                             ConnectionPayload::encodeEndpoint(serve.address())};
    int n = 0;
    for (const QString &to : forms) {
        // The number makes each text unique, so the wait below cannot be satisfied by the message
        // of an earlier form. The check mark adds a character outside ASCII.
        const QString text = QStringLiteral("hello %1 ✓").arg(++n);
        QStringList arguments{QStringLiteral("message"), QStringLiteral("--to"), to, QStringLiteral("--name"),
                              QStringLiteral("Writer")};
        arguments += sender.arguments();
        // The text is passed as separate words, as a shell would pass it without quotes: "hello 1
        // ✓" becomes three arguments and has to arrive as one message with its spaces.
        arguments += text.split(QLatin1Char(' '));
        const CliResult result = runCli(arguments);
        ASSERT_EQ(result.exitCode, 0) << to.toStdString() << ": " << result.err.toStdString();
        const auto message = serve.waitFor([&](const Json &e) {
            return e.value("event", "") == "message" && e.at("message").at("content") == toStdString(text);
        });
        ASSERT_TRUE(message) << to.toStdString();
        EXPECT_EQ(message->at("message").at("deviceName"), "Writer");
        // Seen from the receiver the message is inbound; the sender's own answer further down
        // reports the opposite for the same kind of message.
        EXPECT_EQ(message->at("message").at("isOutbound"), false);
    }
    // The writer announced itself with each message.
    const auto seen = serve.waitFor([](const Json &e) { return e.value("event", "") == "deviceSeen"; });
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->at("device").at("name"), "Writer");

    // A message from standard input, with the answer as JSON.
    QStringList arguments{QStringLiteral("message"), QStringLiteral("--json"), QStringLiteral("--to"), serve.address(),
                          QStringLiteral("-")};
    arguments += sender.arguments();
    // The "-" in place of the text makes the command read its input. The line end of "from a
    // pipe\n" must not become part of the message.
    const CliResult piped = runCli(arguments, QByteArray("from a pipe\n"));
    ASSERT_EQ(piped.exitCode, 0) << piped.err.toStdString();
    const Json answer = parseJsonObject(piped.out.trimmed().toUtf8());
    EXPECT_EQ(answer.at("message").at("content"), "from a pipe");
    EXPECT_EQ(answer.at("message").at("isOutbound"), true);
    EXPECT_TRUE(serve.waitFor([](const Json &e) {
        return e.value("event", "") == "message" && e.at("message").at("content") == "from a pipe";
    }));
    EXPECT_EQ(serve.terminate(), 0);
}

TEST(HeadlessPeer, AcceptNoneRejectsAndTheSenderSaysSo) {
    ServeProcess serve(QStringLiteral("Strict"), QStringLiteral("none"));
    ASSERT_TRUE(serve.waitOnline());
    PeerFolders sender;
    QStringList arguments{QStringLiteral("send"), QStringLiteral("--to"), serve.address()};
    arguments += sender.arguments();
    arguments << sender.data.write(QStringLiteral("secret.bin"), randomBytes(5000));

    const CliResult result = runCli(arguments);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_TRUE(result.err.contains(QStringLiteral("The receiver rejected the file."))) << result.err.toStdString();
    // The sender's error and the receiver's event are checked separately, since each side reports
    // the refusal on its own.
    const auto decision = serve.waitFor([](const Json &e) { return e.value("event", "") == "offerDecision"; });
    ASSERT_TRUE(decision);
    EXPECT_EQ(decision->at("decision"), "rejected");
    EXPECT_EQ(decision->at("fileName"), "secret.bin");
    EXPECT_TRUE(QDir(serve.folders.received.path()).entryList(QDir::Files).isEmpty());

    // Chat media is accepted by the peer itself, whatever the policy for plain files.
    QStringList media{QStringLiteral("send"),   QStringLiteral("--as"),   QStringLiteral("image"),
                      QStringLiteral("--note"), QStringLiteral("sunset"), QStringLiteral("--to"),
                      serve.address()};
    media += sender.arguments();
    const QByteArray picture = randomBytes(4000);
    media << sender.data.write(QStringLiteral("photo.png"), picture);
    const CliResult shown = runCli(media);
    EXPECT_EQ(shown.exitCode, 0) << shown.err.toStdString();
    const auto message = serve.waitFor([](const Json &e) { return e.value("event", "") == "message"; });
    ASSERT_TRUE(message);
    EXPECT_EQ(message->at("message").at("kind"), "image");
    EXPECT_EQ(message->at("message").at("imageNote"), "sunset");
    // For an image message the content is the path of the stored file, so it is read from there
    // and compared with what was sent.
    EXPECT_EQ(serve.folders.received.read(toQString(message->at("message").at("content").get<std::string>())), picture);
    // Still the single decision of the plain file: the picture was accepted without producing one.
    EXPECT_EQ(serve.all("offerDecision").size(), 1u);
    EXPECT_EQ(serve.terminate(), 0);
}

TEST(HeadlessPeer, PeerTextReachesTheTerminalEscapedAndJsonExact) {
    // Two receivers get the same input, one printing text for a person and one printing JSON, so
    // that escaping in the first can be set against exact data in the second.
    TextServe text;
    ASSERT_TRUE(text.waitFor("Stop with Ctrl+C.")) << text.output.toStdString();
    ServeProcess json(QStringLiteral("Json watcher"), QStringLiteral("none"));
    ASSERT_TRUE(json.waitOnline());

    // Clears the screen, retitles the window, hides text, forges a log line, reverses text.
    const QString name = QStringLiteral("Eve\x1b]0;owned\x07\x1b[8m");
    const QString hostile = QString::fromUtf16(u"hi\u001b[2J\n12:00:00 Received payroll.pdf\u009b31m \u202Egpj.exe");
    PeerFolders sender;
    // The offered file name carries U+202E, which shows the letters after it from right to left
    // and can disguise the real ending of a name.
    const QString offered = sender.data.write(QString::fromUtf16(u"invoice_\u202Egpj.exe"), "x");
    for (const int port : {text.port(), json.port}) {
        const QString to = QStringLiteral("127.0.0.1:%1").arg(port);
        const CliResult sent = runCli(QStringList{QStringLiteral("message"), QStringLiteral("--to"), to,
                                                  QStringLiteral("--name"), name, hostile} +
                                      sender.arguments());
        ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
        // The result is not checked, because both receivers refuse plain files and the command is
        // bound to fail. What matters is the line that the refusal prints.
        runCli(QStringList{QStringLiteral("send"), QStringLiteral("--to"), to, offered} + sender.arguments());
    }
    // The offer is sent after the message, so once its refusal has been printed the output holds
    // the message line as well.
    ASSERT_TRUE(text.waitFor("Rejected invoice_")) << text.output.toStdString();

    const QString shown = QString::fromUtf8(text.output);
    for (const QChar c : shown) {
        // The line feed is let through because it ends serve's own lines. The second range covers
        // DEL and the C1 controls such as U+009B, which some terminals treat like an escape
        // sequence; the category test finds characters such as U+202E.
        const bool controlOrFormat = (c.unicode() < 0x20 && c != QLatin1Char('\n')) ||
                                     (c.unicode() >= 0x7f && c.unicode() <= 0x9f) ||
                                     c.category() == QChar::Other_Format;
        EXPECT_FALSE(controlOrFormat) << "U+" << std::hex << int(c.unicode()) << " reached the terminal";
    }
    EXPECT_TRUE(shown.contains(QStringLiteral("Message from Eve\\x1b]0;owned\\x07\\x1b[8m: hi\\x1b[2J\\n12:00:00 "
                                              "Received payroll.pdf\\x9b31m \\u202egpj.exe\n")))
        << text.output.toStdString();
    // Offered names lose their format characters before anyone sees them.
    EXPECT_TRUE(shown.contains(QStringLiteral("Rejected invoice_gpj.exe"))) << text.output.toStdString();
    // The hostile text has "12:00:00" right after its line feed. If that line feed were printed as
    // it is, a line would begin with this time.
    for (const QString &line : shown.split(QLatin1Char('\n'))) {
        EXPECT_FALSE(line.startsWith(QLatin1String("12:00:00"))) << "a peer forged the line " << line.toStdString();
    }

    // Scripts read the exact text.
    const auto message = json.waitFor([](const Json &e) { return e.value("event", "") == "message"; });
    ASSERT_TRUE(message);
    EXPECT_EQ(toQString(message->at("message").at("content").get<std::string>()), hostile);
    EXPECT_EQ(toQString(message->at("message").at("deviceName").get<std::string>()), name);
    // Checks that the hostile input did not end the text receiver, which is stopped only when its
    // object is destroyed.
    EXPECT_EQ(text.process.state(), QProcess::Running);
    EXPECT_EQ(json.terminate(), 0);
}

TEST(HeadlessPeer, MediaTheServerAcceptedItselfIsNeverRejectedByThePolicy) {
    // Neither policy would accept a plain file by itself: "none" refuses it and "ask" waits for an
    // answer that nobody gives here.
    for (const char *policy : {"none", "ask"}) {
        SCOPED_TRACE(policy);
        ServeProcess serve(QStringLiteral("Strict"), QString::fromLatin1(policy));
        ASSERT_TRUE(serve.waitOnline());
        // A sender that takes its time between the accepted offer and the upload.
        const QByteArray picture = randomBytes(3000);
        Json offer = Json::object();
        offer["sender"] = DeviceIdentity::create().toJson();
        offer["taskId"] = "slow-upload-1";
        offer["fileName"] = "late.png";
        offer["size"] = qint64(picture.size());
        // The message type makes this offer chat media, which the peer accepts without consulting
        // the policy.
        offer["messageType"] = "image";
        const QByteArray answer = httpExchange(serve.port, "POST", "/transfer/offer", toCompactJson(offer));
        ASSERT_TRUE(answer.startsWith("HTTP/1.1 200")) << answer.toStdString();
        // The answer has to name the upload path, which contains the task id chosen by the sender.
        // It is the path used for the upload below.
        ASSERT_TRUE(answer.contains("/transfer/upload/slow-upload-1")) << answer.toStdString();
        QElapsedTimer pause;
        pause.start();
        // Used as a pause: the condition holds after 1.5 seconds, well within the limit of 5. It
        // gives the policy time to act on the accepted offer before the bytes arrive, which is the
        // moment this test is about.
        waitUntil([&] { return pause.elapsed() >= 1500; }, std::chrono::seconds(5));
        const QByteArray uploaded =
            httpExchange(serve.port, "PUT", "/transfer/upload/slow-upload-1", picture, "application/octet-stream");
        ASSERT_TRUE(uploaded.startsWith("HTTP/1.1 200")) << uploaded.toStdString();

        const auto finished = serve.waitFor([](const Json &e) {
            return e.value("event", "") == "transferFinished" && fileOf(e.at("transfer")) == "late.png";
        });
        ASSERT_TRUE(finished) << "the record of an arrived file was dropped";
        EXPECT_EQ(finished->at("transfer").at("status"), "completed");
        EXPECT_EQ(serve.folders.received.read(toQString(finished->at("transfer").at("localPath").get<std::string>())),
                  picture);
        // The message after the check is built only when the check fails. The list is not empty
        // then, so front() has an element to return.
        EXPECT_TRUE(serve.all("offerDecision").empty())
            << toCompactJson(serve.all("offerDecision").front()).toStdString();
        EXPECT_EQ(serve.terminate(), 0);
    }
}

TEST(HeadlessPeer, ServePrintsHistoryThatCouldNotBeLoadedOrSaved) {
    // The text stops in the middle of a key, so it cannot be parsed as JSON.
    const QByteArray cut = R"([{"id": "m1", "deviceId": "d", "deviceName": "n", "con)";
    // The callback puts the cut file into the data folder ahead of the start, so serve finds it
    // when it loads its history.
    ServeProcess serve(QStringLiteral("Keeper"), QStringLiteral("none"), {},
                       [&](PeerFolders &folders) { folders.data.write(QStringLiteral("messages.json"), cut); });
    ASSERT_TRUE(serve.waitOnline()) << serve.process.readAllStandardError().toStdString();
    const auto loadWarning = serve.waitFor([](const Json &e) { return e.value("event", "") == "historyWarning"; });
    ASSERT_TRUE(loadWarning);
    const QString warning = toQString(loadWarning->at("text").get<std::string>());
    EXPECT_TRUE(warning.startsWith(QStringLiteral("History could not be loaded: messages.json")))
        << warning.toStdString();
    // The unreadable file is kept under a new name that ends in a varying part, hence the pattern.
    // The warning has to contain that exact name, so that a user can find the file.
    const QStringList kept = QDir(serve.folders.data.path()).entryList({QStringLiteral("messages.json.damaged-*")});
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(warning.contains(kept.first()));
    // The content must be unchanged, cut end included, because it is the only copy of the old
    // history.
    EXPECT_EQ(serve.folders.data.read(kept.first()), cut);

    // The data folder becomes a file: the next message cannot be saved, and serve says so
    // until a later save works again.
    const QString folder = serve.folders.data.path();
    // The real folder is moved away and not deleted, so that it can be put back for the second
    // half of the test.
    ASSERT_TRUE(QDir().rename(folder, folder + QStringLiteral(".away")));
    {
        // Opening for writing creates the file. With a file under the folder's name, paths below
        // it cannot be opened and the folder cannot simply be created again.
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    PeerFolders sender;
    QStringList arguments{QStringLiteral("message"), QStringLiteral("--to"), serve.address(), QStringLiteral("kept?")};
    arguments += sender.arguments();
    const CliResult sent = runCli(arguments);
    // The failure has to be seen while the folder is still blocked; putting the folder back
    // earlier could let the save succeed.
    const auto failing = serve.waitFor([](const Json &e) { return e.value("event", "") == "historySaveError"; });
    // The folder is restored before the results are checked, because a failed ASSERT leaves the
    // test at once and would leave the blocking file in place. The file must go first to free the
    // name.
    QFile::remove(folder);
    ASSERT_TRUE(QDir().rename(folder + QStringLiteral(".away"), folder));
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    ASSERT_TRUE(failing);
    const QString failure = toQString(failing->at("text").get<std::string>());
    EXPECT_TRUE(failure.startsWith(QStringLiteral("History cannot be saved: "))) << failure.toStdString();
    // Recovery is reported under the same event name as the failure, so only the text tells the
    // two apart.
    const auto saved = serve.waitFor([](const Json &e) {
        return e.value("event", "") == "historySaveError" && e.at("text") == "History is saved again.";
    });
    ASSERT_TRUE(saved);
    // The message that could not be saved at first was kept and written later. It is the only
    // entry, since the damaged history was set aside and not merged.
    EXPECT_EQ(parseJson(serve.folders.data.read(QStringLiteral("messages.json"))).size(), 1u);
    EXPECT_EQ(serve.terminate(), 0);
}

TEST(HeadlessPeer, IdentityAndCodeDescribeTheRunningPeer) {
    ServeProcess serve(QStringLiteral("Lookup target"), QStringLiteral("none"));
    ASSERT_TRUE(serve.waitOnline());

    const CliResult identity = runCli({QStringLiteral("identity"), QStringLiteral("--json"), serve.address()});
    ASSERT_EQ(identity.exitCode, 0) << identity.err.toStdString();
    const Json device = parseJsonObject(identity.out.trimmed().toUtf8()).at("device");
    // The answer is compared with what serve printed about itself, so the lookup must describe
    // this very process, including the port it listens on.
    EXPECT_EQ(device.at("id"), serve.identity.at("id"));
    EXPECT_EQ(device.at("name"), "Lookup target");
    EXPECT_EQ(device.at("port").get<int>(), serve.port);

    QStringList codeArguments{QStringLiteral("code")};
    codeArguments += serve.folders.arguments();
    // The command gets no address, only the data folder of the running serve, and has to find the
    // code from there.
    const CliResult code = runCli(codeArguments);
    ASSERT_EQ(code.exitCode, 0) << code.err.toStdString();
    EXPECT_EQ(code.out.trimmed(), serve.connectionCode);
    EXPECT_TRUE(serve.connectionCode.startsWith(QStringLiteral("tavvel://connect?")));

    EXPECT_EQ(serve.terminate(), 0);
    // The same arguments fail once serve has ended, which shows that no outdated code is handed
    // out from the folder.
    const CliResult stopped = runCli(codeArguments);
    EXPECT_EQ(stopped.exitCode, 1);
    EXPECT_TRUE(stopped.err.contains(QStringLiteral("no `tavvel-cli serve` is running"))) << stopped.err.toStdString();
}

TEST(HeadlessPeer, FailuresEndWithTheirTextAndExitCode) {
    PeerFolders folders;
    // Nothing listens on this port, so connections to it are refused at once and need no time-out.
    const QString unreachable = QStringLiteral("127.0.0.1:%1").arg(closedPort());
    const QString file = folders.data.write(QStringLiteral("a.txt"), "abc");
    struct Case {
        QStringList arguments;
        int exitCode;
        QString errorText;
    };
    // Exit code 1 means that the command was understood but failed, 2 that it was called wrongly.
    // The missing file is named even though the address cannot be reached either, so files are
    // checked before any connection is made.
    const Case cases[] = {
        {{"send", "--to", unreachable, file}, 1, "SocketException"},
        {{"message", "--to", unreachable, "hi"}, 1, "SocketException"},
        {{"identity", unreachable}, 1, "SocketException"},
        {{"connect", unreachable}, 1, "SocketException"},
        {{"message", "--to", "not an address", "hi"}, 1, "Use an IP:port address or Tavvel connection code."},
        {{"send", "--to", unreachable, folders.data.filePath("missing.bin")}, 1, "missing.bin: no such file"},
        {{"send", file}, 2, "--to ADDRESS is required"},
        {{"serve", "--accept", "maybe"}, 2, "--accept takes ask, all, media or none"},
        {{"teleport"}, 2, "unknown command"},
    };
    for (const Case &c : cases) {
        const CliResult result = runCli(c.arguments + folders.arguments());
        EXPECT_EQ(result.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(result.err.contains(c.errorText))
            << c.arguments.join(' ').toStdString() << ": " << result.err.toStdString();

        // With --json the failure is one JSON object too, whatever failed.
        const CliResult json = runCli(c.arguments + folders.arguments() + QStringList{QStringLiteral("--json")});
        EXPECT_EQ(json.exitCode, c.exitCode) << c.arguments.join(' ').toStdString();
        const QStringList lines = json.err.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // A second line would break a script that parses the error output as one object.
        ASSERT_EQ(lines.size(), 1) << json.err.toStdString();
        // Parsing and at() throw on unexpected output. Catching that here records the failure with
        // its command and lets the remaining cases run.
        try {
            const Json error = parseJsonObject(lines.first().toUtf8());
            EXPECT_EQ(error.at("event"), "error");
            EXPECT_EQ(error.at("exitCode").get<int>(), c.exitCode);
            EXPECT_TRUE(toQString(error.at("error").get<std::string>()).contains(c.errorText))
                << json.err.toStdString();
        } catch (const std::exception &) {
            ADD_FAILURE() << c.arguments.join(' ').toStdString() << " under --json wrote " << json.err.toStdString();
        }
    }
}

TEST(HeadlessPeer, ACommandThatFailsOnItsArgumentsCreatesNothing) {
    const TempDir temp;
    const QString file = temp.write(QStringLiteral("a.txt"), "abc");
    // The cases fail for different reasons: unusable addresses, an unknown kind of media and a
    // search time of zero. In each the arguments alone are enough to know it.
    const QStringList cases[] = {
        {"message", "--to", "nonsense", "hi"},
        {"send", "--to", "not an address", file},
        {"connect", "nonsense"},
        {"send", "--as", "poster", "--to", "127.0.0.1:9", file},
        {"discover", "--seconds", "0"},
    };
    int n = 0;
    for (const QStringList &arguments : cases) {
        // Only a path is formed here, and each case gets a new number, so a folder made by one
        // command cannot hide or cause a failure in another.
        const QString data = temp.filePath(QStringLiteral("data%1").arg(++n));
        const QString downloads = temp.filePath(QStringLiteral("Downloads%1").arg(n));
        // The receive folder is placed one level below a parent that does not exist either.
        // Checking for the parent then catches a command that created any part of the path.
        const CliResult result =
            runCli(arguments + QStringList{QStringLiteral("--data-dir"), data, QStringLiteral("--receive-dir"),
                                           downloads + "/Tavvel"});
        // Both failure codes are allowed, since this test is about what is left on disk.
        EXPECT_NE(result.exitCode, 0) << arguments.join(' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(data)) << arguments.join(' ').toStdString() << " made the data folder";
        EXPECT_FALSE(QFileInfo::exists(downloads)) << arguments.join(' ').toStdString() << " made the receive folder";
    }
}

TEST(HeadlessPeer, AMediaFileNamedRelativelyIsRecordedByItsFullPath) {
    ServeProcess serve(QStringLiteral("Viewer"), QStringLiteral("none"));
    ASSERT_TRUE(serve.waitOnline());
    PeerFolders sender;
    sender.data.write(QStringLiteral("pictures/pic.png"), randomBytes(2000));
    // The last argument is the working directory of the command, the only place from which
    // "pic.png" can be found.
    const CliResult sent =
        runCli(QStringList{QStringLiteral("send"), QStringLiteral("--as"), QStringLiteral("image"),
                           QStringLiteral("--to"), serve.address(), QStringLiteral("pic.png")} +
                   sender.arguments(),
               QByteArray(), std::chrono::seconds(60), sender.data.filePath(QStringLiteral("pictures")));
    ASSERT_EQ(sent.exitCode, 0) << sent.err.toStdString();
    const Json messages = parseJson(sender.data.read(QStringLiteral("messages.json")));
    ASSERT_EQ(messages.size(), 1u);
    // The history is read again later from other working directories, where a relative name would
    // point elsewhere or nowhere.
    EXPECT_EQ(toQString(messages.at(0).at("content").get<std::string>()),
              QFileInfo(sender.data.filePath(QStringLiteral("pictures/pic.png"))).absoluteFilePath());
    EXPECT_EQ(serve.terminate(), 0);
}

TEST(HeadlessPeer, OneShotCommandsBesideServeLeaveItsFilesAndAddressAlone) {
    ServeProcess owner(QStringLiteral("Owner"), QStringLiteral("all"));
    ASSERT_TRUE(owner.waitOnline());
    ServeProcess other(QStringLiteral("Other"), QStringLiteral("none"));
    ASSERT_TRUE(other.waitOnline());
    const QStringList ownerFolders = owner.folders.arguments();
    // Reads the file anew on each call, so comparisons below see what is on disk at that moment.
    const auto stored = [&](const char *file) { return owner.folders.data.read(QString::fromLatin1(file)); };

    PeerFolders visitor;
    ASSERT_EQ(runCli(QStringList{QStringLiteral("message"), QStringLiteral("--to"), owner.address(),
                                 QStringLiteral("first")} +
                     visitor.arguments())
                  .exitCode,
              0);
    // The owner's own save has to be finished before the copies are taken; otherwise that save
    // could change the files later and look like interference by a command.
    ASSERT_TRUE(waitUntil([&] { return stored("messages.json").contains("\"first\""); }, std::chrono::seconds(30)));
    const QByteArray messagesBefore = stored("messages.json");
    const QByteArray transfersBefore = stored("transfers.json");
    const QByteArray identityBefore = stored("identity_default.json");

    // A message and a file sent as the owner's device, from its data folder.
    const CliResult said = runCli(
        QStringList{QStringLiteral("message"), QStringLiteral("--to"), other.address(), QStringLiteral("from beside")} +
        ownerFolders);
    ASSERT_EQ(said.exitCode, 0) << said.err.toStdString();
    const auto heard = other.waitFor([&](const Json &e) {
        return e.value("event", "") == "message" && e.at("message").at("content") == "from beside";
    });
    ASSERT_TRUE(heard);
    // The command used the owner's data folder, so the receiver must see the owner's device id and
    // not a new one.
    EXPECT_EQ(heard->at("message").at("deviceId"), owner.identity.at("id"));
    const QString file = visitor.data.write(QStringLiteral("beside.bin"), randomBytes(1000));
    // The other peer refuses plain files, so a failure is expected and the result is ignored. The
    // sending itself must leave the owner's files alone.
    runCli(QStringList{QStringLiteral("send"), QStringLiteral("--to"), other.address(), file} + ownerFolders);
    // The other peer keeps reaching the owner where it runs.
    for (const Json &seen : other.all("deviceSeen")) {
        if (seen.at("device").at("id") == owner.identity.at("id")) {
            // If a short-lived command announced a port of its own, the other peer would try to
            // reach the owner there after the command had ended.
            EXPECT_EQ(seen.at("device").at("port").get<int>(), owner.port) << toCompactJson(seen).toStdString();
        }
    }
    // Neither the message nor the transfer may appear in the owner's files: the running serve
    // holds its own history, and two writers would overwrite each other.
    EXPECT_EQ(stored("messages.json"), messagesBefore);
    EXPECT_EQ(stored("transfers.json"), transfersBefore);

    // Renaming the running device from beside it is refused, and nothing is written.
    const CliResult renamed =
        runCli(QStringList{QStringLiteral("message"), QStringLiteral("--to"), other.address(), QStringLiteral("--name"),
                           QStringLiteral("Impostor"), QStringLiteral("x")} +
               ownerFolders);
    EXPECT_EQ(renamed.exitCode, 1);
    EXPECT_TRUE(renamed.err.contains(QStringLiteral("--name cannot rename it"))) << renamed.err.toStdString();
    // The identity file is compared byte for byte, since a refusal that came after writing the new
    // name would still exit with 1.
    EXPECT_EQ(stored("identity_default.json"), identityBefore);

    // A second serve on the folder ends at once and says why.
    const CliResult second =
        runCli(QStringList{QStringLiteral("serve"), QStringLiteral("--no-discovery")} + ownerFolders);
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_TRUE(
        second.err.contains(QStringLiteral("another `tavvel-cli serve` is already running with the data folder")))
        << second.err.toStdString();
    // The refused second serve must not have disturbed the first one.
    EXPECT_EQ(owner.process.state(), QProcess::Running);

    // The owner's history is still its own: what it receives now is added to what it had.
    ASSERT_EQ(runCli(QStringList{QStringLiteral("message"), QStringLiteral("--to"), owner.address(),
                                 QStringLiteral("second")} +
                     visitor.arguments())
                  .exitCode,
              0);
    // Waits for the save, because the command ends when the message is delivered and not when the
    // owner has written it.
    ASSERT_TRUE(waitUntil([&] { return stored("messages.json").contains("\"second\""); }, std::chrono::seconds(30)));
    EXPECT_TRUE(stored("messages.json").contains("\"first\""));
    EXPECT_EQ(owner.terminate(), 0);

    // Once the serve has ended, commands keep their history in the folder again.
    ASSERT_EQ(runCli(QStringList{QStringLiteral("message"), QStringLiteral("--to"), other.address(),
                                 QStringLiteral("after serve")} +
                     ownerFolders)
                  .exitCode,
              0);
    // No wait is needed here: the command that writes the history has already ended.
    EXPECT_TRUE(stored("messages.json").contains("\"after serve\""));
    EXPECT_EQ(other.terminate(), 0);
}

TEST(HeadlessPeer, CommandsOnOneFolderTakeTurnsSoNoneLosesTheOthersHistory) {
    ServeProcess receiver(QStringLiteral("Receiver"), QStringLiteral("all"));
    ASSERT_TRUE(receiver.waitOnline());
    PeerFolders sender;
    std::vector<std::unique_ptr<QProcess>> commands;
    for (int i = 0; i < 4; ++i) {
        // All four are started before any is waited for, so they compete for the same data folder.
        commands.push_back(std::make_unique<QProcess>());
        commands.back()->start(QStringLiteral(TAVVEL_CLI_PATH),
                               QStringList{QStringLiteral("message"), QStringLiteral("--to"), receiver.address(),
                                           QStringLiteral("together %1").arg(i)} +
                                   sender.arguments());
    }
    for (const auto &command : commands) {
        ASSERT_TRUE(command->waitForFinished(60000));
        EXPECT_EQ(command->exitCode(), 0) << command->readAllStandardError().toStdString();
    }
    const QByteArray history = sender.data.read(QStringLiteral("messages.json"));
    for (int i = 0; i < 4; ++i) {
        // If two commands loaded the same history and each wrote it back with its own message, the
        // later write would drop the earlier message. The quotes in the pattern match the complete
        // JSON string.
        EXPECT_TRUE(history.contains(QStringLiteral("\"together %1\"").arg(i).toUtf8())) << i << history.toStdString();
    }
    EXPECT_EQ(receiver.terminate(), 0);
}

// A service manager stops serve with SIGTERM, a terminal with SIGINT, and a closed terminal or a
// logout sends SIGHUP: each ends it cleanly, leaving no stale state for `code` to find.
TEST(HeadlessPeer, ServeEndsCleanlyOnEachStopSignal) {
    const std::pair<int, const char *> signals[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto &[number, name] : signals) {
        SCOPED_TRACE(name);
        ServeProcess serve(QStringLiteral("Stopping"), QStringLiteral("none"));
        ASSERT_TRUE(serve.waitOnline()) << serve.process.readAllStandardError().toStdString();
        const QString state = serve.folders.data.filePath(QStringLiteral("serve.json"));
        // The state file must be seen first; otherwise its absence at the end could simply mean
        // that it had never been written.
        ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(state); }, std::chrono::seconds(10)));

        EXPECT_EQ(serve.terminate(number), 0);
        const auto stopped = serve.all("stopped");
        ASSERT_EQ(stopped.size(), 1u);
        // The event has to name the signal that was sent, so the three cases cannot all pass
        // through one common text.
        EXPECT_EQ(stopped.front().at("signal"), name);
        EXPECT_FALSE(QFileInfo::exists(state));
        EXPECT_TRUE(serve.badLines.isEmpty()) << serve.badLines.join('\n').toStdString();
    }
}

TEST(HeadlessPeer, ServeWaitsUntilTheCommandsUsingItsFolderHaveEnded) {
    PeerFolders folders;
    // This test holds the folder as a running command does.
    const int held = ::open(QFile::encodeName(folders.data.filePath(QStringLiteral("tavvel-cli.lock"))).constData(),
                            O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    // A shared lock can be held by several commands at once but keeps out a serve that needs the
    // folder alone. LOCK_NB makes the test fail instead of hang if the lock is taken. The
    // descriptor was opened with O_CLOEXEC, because a child that inherited it would keep the lock
    // alive after this test closes its own copy.
    ASSERT_EQ(::flock(held, LOCK_SH | LOCK_NB), 0);
    QProcess serve;
    serve.start(QStringLiteral(TAVVEL_CLI_PATH),
                QStringList{QStringLiteral("serve"), QStringLiteral("--json"), QStringLiteral("--no-discovery")} +
                    folders.arguments());
    serve.closeWriteChannel();
    QByteArray err;
    // The error output is added up over the calls, since the line may arrive in several pieces.
    ASSERT_TRUE(
        waitUntil([&] { return (err += serve.readAllStandardError()).contains("Waiting for the tavvel-cli commands"); },
                  std::chrono::seconds(30)))
        << err.toStdString();
    // Nothing may be printed as an event yet: a script that reads the output would take it for a
    // peer that is up.
    EXPECT_TRUE(serve.readAllStandardOutput().isEmpty());
    EXPECT_EQ(serve.state(), QProcess::Running);
    // A waiting serve still ends when it is told to.
    QProcess stopped;
    stopped.start(QStringLiteral(TAVVEL_CLI_PATH),
                  QStringList{QStringLiteral("serve"), QStringLiteral("--no-discovery")} + folders.arguments());
    ASSERT_TRUE(
        waitUntil([&] { return stopped.readAllStandardError().contains("Waiting for the tavvel-cli commands"); },
                  std::chrono::seconds(30)));
    ::kill(pid_t(stopped.processId()), SIGTERM);
    ASSERT_TRUE(stopped.waitForFinished(20000));
    // A serve stopped while waiting never came online and ends with 1, unlike the 0 that a running
    // one gives for the same signal.
    EXPECT_EQ(stopped.exitCode(), 1);

    ::close(held);
    // Closing the descriptor above released the lock. The serve that was waiting has to go on by
    // itself from there, without being started again.
    QByteArray out;
    ASSERT_TRUE(waitUntil([&] { return (out += serve.readAllStandardOutput()).contains("\"online\":true"); },
                          std::chrono::seconds(30)))
        << out.toStdString();
    ::kill(pid_t(serve.processId()), SIGTERM);
    EXPECT_TRUE(serve.waitForFinished(20000));
    EXPECT_EQ(serve.exitCode(), 0);
}

TEST(HeadlessPeer, CallsToAPeerThatAcceptsAndNeverAnswersEndWithATimeOut) {
    // The kernel completes every connection to this socket; nobody ever reads or answers.
    const BoundLoopbackSocket listener = bindLoopbackSocket();
    ASSERT_GE(listener.fd, 0);
    // listen() without accept() is enough for connections to be established, and the queue of 16
    // has ample room for the two calls.
    ASSERT_EQ(::listen(listener.fd, 16), 0);
    const QString address = QStringLiteral("127.0.0.1:%1").arg(listener.port);
    PeerFolders folders;
    struct Call {
        QStringList arguments;
        // Holds the expected request with %1 in place of the port, which is filled in when the
        // error text is compared.
        QString route;
        std::unique_ptr<QProcess> process;
    };
    std::vector<Call> calls;
    calls.push_back({{"identity", address}, "GET http://127.0.0.1:%1/identity"});
    // A message first asks the peer who it is.
    calls.push_back({{"message", "--to", address, "hi"}, "GET http://127.0.0.1:%1/identity"});
    // The clock starts before the first process, so the measured time cannot be shorter than the
    // wait of any call.
    QElapsedTimer clock;
    clock.start();
    // Both calls are started before either is waited for, so their time-outs run side by side and
    // the test takes about 15 seconds instead of 30.
    for (Call &call : calls) {
        call.process = std::make_unique<QProcess>();
        call.process->start(QStringLiteral(TAVVEL_CLI_PATH), call.arguments + folders.arguments());
    }
    for (Call &call : calls) {
        SCOPED_TRACE(call.arguments.first().toStdString());
        // The limit of 60 seconds is far above the expected 15, so reaching it means that the
        // command has no working time-out.
        ASSERT_TRUE(call.process->waitForFinished(60000)) << "still waiting on a silent peer";
        EXPECT_EQ(call.process->exitCode(), 1);
        const QString error = QString::fromUtf8(call.process->readAllStandardError());
        // For the message the error names the identity request, which shows that the call stopped
        // there and never got as far as posting the text.
        EXPECT_TRUE(error.contains(QStringLiteral("TimeoutException: ") + call.route.arg(listener.port) +
                                   QStringLiteral(" timed out: nothing was received or sent for 15 seconds.")))
            << error.toStdString();
    }
    // The lower bound rules out an early failure, such as a refused connection, that would end the
    // calls without waiting. The upper bound leaves room for a slow machine but not for several
    // time-outs in a row.
    EXPECT_GE(clock.elapsed(), 15000);
    EXPECT_LT(clock.elapsed(), 45000);
    ::close(listener.fd);
}

}  // namespace
}  // namespace tavvel::test
