/*
 * Keeps a profile's identity in a JSON file beside its key and certificate, and makes the two
 * agree. loadOrCreate reads or creates the identity, obtains the credentials for its id, and saves
 * only if the identity is new or its publicKey differs. Until it has run, credentials() holds
 * nothing usable.
 */
#include "infrastructure/storage/identity_store.h"

#include "domain/json.h"
#include "infrastructure/storage/folders.h"
#include "infrastructure/storage/json_file.h"

namespace tavvel {

namespace {

// Replaces each UTF-16 unit outside the ASCII set with an underscore, so "Büro 1" becomes "B_ro_1"
// and no slash or dot from a profile reaches the file name.
QString safeProfileName(const QString &profile) {
    QString name = profile;
    for (QChar &c : name) {
        const char16_t u = c.unicode();
        const bool allowed =
            (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' || u == '-';
        if (!allowed) {
            c = QLatin1Char('_');
        }
    }
    return name;
}

}  // namespace

// _identityFile() reads m_directory and m_profile, so both must be declared before m_writer.
FileDeviceIdentityStore::FileDeviceIdentityStore(QString directory, QString profile)
    : m_directory(std::move(directory)),
      m_profile(std::move(profile)),
      m_writer(SafeFileWriter::forFile(_identityFile())) {}

QString FileDeviceIdentityStore::_profileFile(const QString &suffix) const {
    return m_directory + QStringLiteral("/identity_") + safeProfileName(m_profile) + suffix;
}

QString FileDeviceIdentityStore::_identityFile() const { return _profileFile(QStringLiteral(".json")); }

QString FileDeviceIdentityStore::_keyFile() const { return _profileFile(QStringLiteral(".key.pem")); }

QString FileDeviceIdentityStore::_certificateFile() const { return _profileFile(QStringLiteral(".cert.pem")); }

QCoro::Task<DeviceIdentity> FileDeviceIdentityStore::loadOrCreate() {
    createFolderOrThrow(m_directory, QStringLiteral("Could not create the folder"));
    auto reading = readFileInBackground(_identityFile());
    const auto bytes = co_await std::move(reading);
    // Read as bytes so that malformed UTF-8 is refused rather than silently replaced.
    DeviceIdentity identity = bytes ? DeviceIdentity::fromJson(parseJsonObject(*bytes)) : DeviceIdentity::create();
    // Comes after parsing, so a malformed identity file throws before any key is read or made, and
    // the id is already known.
    m_credentials = loadOrCreatePeerCredentials(_keyFile(), _certificateFile(), identity.id);
    // With a stored identity whose key matches, nothing is written.
    if (!bytes || identity.publicKey != m_credentials.publicKey) {
        identity.publicKey = m_credentials.publicKey;
        // Passes a copy, as the identity is still needed for the return; a failed write throws, so
        // no unsaved identity is yielded.
        co_await save(identity);
    }
    co_return identity;
}

QCoro::Task<void> FileDeviceIdentityStore::save(DeviceIdentity identity) {
    // Repeated here so that saving also works without an earlier loadOrCreate.
    createFolderOrThrow(m_directory, QStringLiteral("Could not create the folder"));
    auto writer = m_writer;
    // co_await takes names only: see "Coroutines and g++ 12" in README.md.
    SafeFileWriter::Producer produce = [identity = std::move(identity)] {
        return deviceIdentityToJsonString(identity).toUtf8();
    };
    co_await writer->write(std::move(produce));
}

}  // namespace tavvel
