// The headless peer's keys: the fingerprint it prints, what its events say of each device's
// encryption, plain peers refused on request, trust from the command line, and a damaged key
// pair that stops the start instead of being replaced.

#include "cli_process.h"
#include "domain/key_fingerprint.h"

#include <QFile>

#include <gtest/gtest.h>

namespace tavvel::test {
namespace {

// Joined to the message, trust, untrust and groups commands below, which name their peer by
// address or need none.
const QStringList kQuiet{QStringLiteral("--no-discovery")};

// Callers must have waited for serve to come online before they ask for its address. The extra
// arguments go last, which is how a caller adds --no-tls.
QStringList messageTo(const ServeProcess &serve, const PeerFolders &sender, const QString &text,
                      const QStringList &extra = {}) {
    return QStringList{QStringLiteral("message"), QStringLiteral("--to"), serve.address(), text} + kQuiet +
           sender.arguments() + extra;
}

TEST(HeadlessKeys, ServeShowsItsKeyAndEveryEventSaysHowTheSenderIsSecured) {
    ServeProcess serve(QStringLiteral("Keyed"), QStringLiteral("all"));
    ASSERT_TRUE(serve.waitOnline());
    // front() needs a non-empty list, so the status is read only after the online wait has
    // succeeded.
    const Json status = serve.all("status").front();
    EXPECT_TRUE(status.at("tls").get<bool>());
    // The expected value is computed from the public key in serve's own identity, so the test ties
    // the printed fingerprint to the key instead of to a fixed text.
    EXPECT_EQ(toQString(status.at("fingerprint").get<std::string>()),
              keyFingerprint(toQString(serve.identity.at("publicKey").get<std::string>())));
    EXPECT_TRUE(serve.connectionCode.endsWith(QStringLiteral("&tls=1")));

    const CliResult identity = runCli({QStringLiteral("identity"), QStringLiteral("--json"), serve.address()});
    ASSERT_EQ(identity.exitCode, 0) << identity.err.toStdString();
    const Json looked = parseJsonObject(identity.out.trimmed().toUtf8());
    EXPECT_TRUE(looked.at("encrypted").get<bool>());
    EXPECT_TRUE(looked.at("verified").get<bool>());

    // A keyed sender, then one that speaks plain HTTP only.
    PeerFolders keyed;
    // Each sender gets folders of its own and so appears to serve as a separate device, which the
    // count of two deviceSeen events relies on.
    PeerFolders plain;
    ASSERT_EQ(runCli(messageTo(serve, keyed, QStringLiteral("sealed"))).exitCode, 0);
    ASSERT_EQ(runCli(messageTo(serve, plain, QStringLiteral("open"), {QStringLiteral("--no-tls")})).exitCode, 0);
    // One flag stands for both checks: the message sent with a key must be encrypted and verified,
    // the one sent with --no-tls neither.
    for (const auto &[text, secured] : {std::pair{"sealed", true}, std::pair{"open", false}}) {
        SCOPED_TRACE(text);
        // value() with a default lets an event without the key fail to match instead of throwing.
        const auto message = serve.waitFor([&](const Json &e) {
            return e.value("event", "") == "message" && e.at("message").value("content", "") == text;
        });
        ASSERT_TRUE(message.has_value());
        EXPECT_EQ(message->at("encrypted").get<bool>(), secured);
        EXPECT_EQ(message->at("verified").get<bool>(), secured);
    }
    const auto seen = serve.all("deviceSeen");
    ASSERT_EQ(seen.size(), 2U);
    // No order is assumed here: two booleans that differ mean one device is verified and the other
    // is not.
    EXPECT_NE(seen[0].at("device").at("verified").get<bool>(), seen[1].at("device").at("verified").get<bool>());
}

TEST(HeadlessKeys, EncryptedOnlyRefusesPlainSendersAndTrustIsSetFromTheCommandLine) {
    ServeProcess serve(QStringLiteral("Strict"), QStringLiteral("none"), {QStringLiteral("--encrypted-only")});
    ASSERT_TRUE(serve.waitOnline());
    EXPECT_TRUE(serve.all("status").front().at("encryptedOnly").get<bool>());
    PeerFolders plain;
    const CliResult refused = runCli(messageTo(serve, plain, QStringLiteral("open"), {QStringLiteral("--no-tls")}));
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_TRUE(refused.err.contains(QStringLiteral("accepts encrypted connections only")))
        << refused.err.toStdString();
    PeerFolders keyed;
    ASSERT_EQ(runCli(messageTo(serve, keyed, QStringLiteral("sealed"))).exitCode, 0);
    // The plain message was refused, so the first message event comes from the keyed sender and
    // carries the id that the trust command needs.
    const QString keyedId = toQString(serve.waitFor([](const Json &e) { return e.value("event", "") == "message"; })
                                          ->at("message")
                                          .at("deviceId")
                                          .get<std::string>());

    // Trust is changed only while no serve holds the data folder.
    const QStringList trust =
        QStringList{QStringLiteral("trust"), keyedId, QStringLiteral("--auto-accept"), QStringLiteral("--json")} +
        kQuiet + serve.folders.arguments();
    // The same arguments run twice, before and after serve ends, so the running serve is the only
    // thing that can explain the first failure.
    const CliResult whileServing = runCli(trust);
    EXPECT_EQ(whileServing.exitCode, 1);
    EXPECT_TRUE(whileServing.err.contains(QStringLiteral("is running"))) << whileServing.err.toStdString();
    ASSERT_EQ(serve.terminate(), 0);
    const CliResult trusted = runCli(trust);
    ASSERT_EQ(trusted.exitCode, 0) << trusted.err.toStdString();
    // autoAcceptOffers follows from --auto-accept, while verified reflects how the device was met:
    // its message came over an encrypted connection.
    const Json event = parseJsonObject(trusted.out.trimmed().toUtf8());
    EXPECT_TRUE(event.at("trusted").get<bool>());
    EXPECT_TRUE(event.at("autoAcceptOffers").get<bool>());
    EXPECT_TRUE(event.at("verified").get<bool>());
    const CliResult untrusted = runCli(QStringList{QStringLiteral("untrust"), keyedId, QStringLiteral("--json")} +
                                       kQuiet + serve.folders.arguments());
    ASSERT_EQ(untrusted.exitCode, 0) << untrusted.err.toStdString();
    EXPECT_FALSE(parseJsonObject(untrusted.out.trimmed().toUtf8()).at("trusted").get<bool>());
    // No device in the folder has this id, so the command must fail rather than report success.
    const CliResult unknown =
        runCli(QStringList{QStringLiteral("trust"), QStringLiteral("nobody")} + kQuiet + serve.folders.arguments());
    EXPECT_EQ(unknown.exitCode, 1);
}

TEST(HeadlessKeys, ADamagedKeyStopsTheStartWithItsReasonAndIsKept) {
    PeerFolders folders;
    // A first run on the fresh folder has to succeed, so that the later failure can be put down to
    // the overwritten key.
    ASSERT_EQ(runCli(QStringList{QStringLiteral("groups")} + kQuiet + folders.arguments()).exitCode, 0);
    const QString keyFile = folders.data.filePath(QStringLiteral("identity_default.key.pem"));
    folders.data.write(QStringLiteral("identity_default.key.pem"), "damaged");
    const CliResult started = runCli(QStringList{QStringLiteral("groups")} + kQuiet + folders.arguments());
    EXPECT_EQ(started.exitCode, 1);
    EXPECT_TRUE(started.err.contains(QStringLiteral("private key cannot be read"))) << started.err.toStdString();
    // The bytes are read back from disk because the error text alone would not show that the
    // failed start left the file as it was.
    QFile key(keyFile);
    ASSERT_TRUE(key.open(QIODevice::ReadOnly));
    EXPECT_EQ(key.readAll(), "damaged");
}

}  // namespace
}  // namespace tavvel::test
