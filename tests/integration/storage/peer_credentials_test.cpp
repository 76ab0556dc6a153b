// The device's key pair: made once, kept owner-only beside the identity, and its certificate's key
// digest is the identity's publicKey. The digest is checked against the openssl tool's.
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/peer_credentials.h"

#include "domain/errors.h"
#include "domain/json.h"

#include "coro_test.h"
#include "temp_dirs.h"

#include <QProcess>
#include <QRegularExpression>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

namespace tavvel {
namespace {

using test::runCoro;
using test::TempDir;

// The SHA-256 of the certificate's SubjectPublicKeyInfo, as the openssl tool computes it.
QString opensslKeyDigest(const QString &certificateFile) {
    QProcess tool;
    tool.start(QStringLiteral("sh"), {QStringLiteral("-c"),
                                      QStringLiteral("openssl x509 -in \"$1\" -pubkey -noout | "
                                                     "openssl pkey -pubin -outform DER | sha256sum"),
                                      QStringLiteral("sh"), certificateFile});
    tool.waitForFinished(30000);
    return QString::fromLatin1(tool.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

mode_t modeOf(const QString &path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 0777 : 0777;
}

TEST(PeerCredentialsTest, FirstStartMakesAnOwnerOnlyKeyPairWhoseDigestIsThePublicKey) {
    TempDir dir;
    FileDeviceIdentityStore store(dir.path());
    const DeviceIdentity identity = runCoro(store.loadOrCreate());
    const QString keyFile = dir.filePath(QStringLiteral("identity_default.key.pem"));
    const QString certificateFile = dir.filePath(QStringLiteral("identity_default.cert.pem"));

    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(identity.publicKey).hasMatch());
    EXPECT_EQ(identity.publicKey, opensslKeyDigest(certificateFile));
    EXPECT_EQ(store.credentials().publicKey, identity.publicKey);
    EXPECT_EQ(dir.read(keyFile), store.credentials().privateKeyPem);
    EXPECT_TRUE(store.credentials().privateKeyPem.startsWith("-----BEGIN PRIVATE KEY-----"));
    EXPECT_EQ(modeOf(keyFile), mode_t(0600));
    EXPECT_EQ(modeOf(certificateFile), mode_t(0600));
    // The stored identity names the same key.
    EXPECT_EQ(DeviceIdentity::fromJson(parseJsonObject(dir.read(QStringLiteral("identity_default.json")))).publicKey,
              identity.publicKey);

    // A later start reads the same pair and writes nothing.
    const QByteArray keyBefore = dir.read(keyFile);
    const int identityWrites = store.writer().writeCount();
    FileDeviceIdentityStore again(dir.path());
    EXPECT_EQ(runCoro(again.loadOrCreate()), identity);
    EXPECT_EQ(dir.read(keyFile), keyBefore);
    EXPECT_EQ(again.writer().writeCount(), identityWrites);
}

TEST(PeerCredentialsTest, AnIdentityFromBeforeKeysTakesItsNewKeyAndKeepsTheRest) {
    TempDir dir;
    const QByteArray stored = R"({"id": "00112233445566778899aabbccddeeff", "name": "Büro", "platform": "linux",
        "publicKey": "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",
        "createdAt": "2024-01-02T03:04:05.000000", "avatarEmoji": "🐼"})";
    dir.write(QStringLiteral("identity_default.json"), stored);
    const DeviceIdentity before = DeviceIdentity::fromJson(parseJsonObject(stored));

    const DeviceIdentity loaded = runCoro(FileDeviceIdentityStore(dir.path()).loadOrCreate());
    EXPECT_NE(loaded.publicKey, before.publicKey);
    EXPECT_EQ(loaded.publicKey, opensslKeyDigest(dir.filePath(QStringLiteral("identity_default.cert.pem"))));
    DeviceIdentity expected = before;
    expected.publicKey = loaded.publicKey;
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(dir.read(QStringLiteral("identity_default.json")), deviceIdentityToJsonString(expected).toUtf8());
}

TEST(PeerCredentialsTest, ADamagedKeyPairStopsStartUpWithoutTouchingAFile) {
    TempDir other;
    const PeerCredentials foreign = loadOrCreatePeerCredentials(
        other.filePath(QStringLiteral("k.pem")), other.filePath(QStringLiteral("c.pem")), QStringLiteral("other"));
    const QString keyFile = QStringLiteral("identity_default.key.pem");
    const QString certificateFile = QStringLiteral("identity_default.cert.pem");
    const struct {
        const char *name;
        std::function<void(const TempDir &)> damage;
        const char *problem;
    } cases[] = {
        {"garbage key", [&](const TempDir &d) { d.write(keyFile, "not a key"); }, "cannot be read"},
        {"certificate of another key", [&](const TempDir &d) { d.write(certificateFile, foreign.certificatePem); },
         "not the one of its key"},
        {"garbage certificate", [&](const TempDir &d) { d.write(certificateFile, "-----BEGIN CERTIFICATE-----"); },
         "not the one of its key"},
        {"key gone, certificate left", [&](const TempDir &d) { QFile::remove(d.filePath(keyFile)); },
         "private key is missing"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        runCoro(FileDeviceIdentityStore(dir.path()).loadOrCreate());
        c.damage(dir);
        const QByteArray key = dir.read(keyFile);
        const QByteArray certificate = dir.read(certificateFile);
        const QByteArray identity = dir.read(QStringLiteral("identity_default.json"));
        try {
            runCoro(FileDeviceIdentityStore(dir.path()).loadOrCreate());
            ADD_FAILURE() << "started with a damaged key pair";
        } catch (const FileSystemError &error) {
            EXPECT_THAT(error.text().toStdString(), ::testing::HasSubstr(c.problem));
            EXPECT_THAT(error.text().toStdString(), ::testing::HasSubstr("left as it is"));
        }
        EXPECT_EQ(dir.read(keyFile), key);
        EXPECT_EQ(dir.read(certificateFile), certificate);
        EXPECT_EQ(dir.read(QStringLiteral("identity_default.json")), identity);
    }
}

TEST(PeerCredentialsTest, AKeyWhoseCertificateIsGoneKeepsItsPublicKey) {
    TempDir dir;
    const DeviceIdentity first = runCoro(FileDeviceIdentityStore(dir.path()).loadOrCreate());
    const QByteArray key = dir.read(QStringLiteral("identity_default.key.pem"));
    ASSERT_TRUE(QFile::remove(dir.filePath(QStringLiteral("identity_default.cert.pem"))));
    const DeviceIdentity second = runCoro(FileDeviceIdentityStore(dir.path()).loadOrCreate());
    EXPECT_EQ(second, first);
    EXPECT_EQ(dir.read(QStringLiteral("identity_default.key.pem")), key);
    EXPECT_EQ(opensslKeyDigest(dir.filePath(QStringLiteral("identity_default.cert.pem"))), first.publicKey);
}

}  // namespace
}  // namespace tavvel
