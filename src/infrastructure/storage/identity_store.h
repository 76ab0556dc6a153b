#pragma once
// The local identity, one file per profile in the application data directory.

#include "domain/device_identity.h"
#include "infrastructure/storage/peer_credentials.h"
#include "infrastructure/storage/safe_file_writer.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <memory>

namespace tavvel {

class FileDeviceIdentityStore {
public:
    explicit FileDeviceIdentityStore(QString directory, QString profile = QStringLiteral("default"));

    QString directory() const { return m_directory; }
    QString profile() const { return m_profile; }

    // The stored identity; on first use a new one, written before it is yielded. Its key pair
    // (credentials()) is read or made at the same time, and its publicKey is the key pair's,
    // so an identity stored before it had one takes the new key's.
    // Throws FileSystemError when a file cannot be read or written, FormatError when the
    // identity file does not hold an identity (the file is then left as it is).
    QCoro::Task<DeviceIdentity> loadOrCreate();
    // The key pair of the identity loadOrCreate() yielded; empty before.
    const PeerCredentials &credentials() const { return m_credentials; }
    // Replaces the stored identity. Throws FileSystemError.
    QCoro::Task<void> save(DeviceIdentity identity);

    // Counts the writes of the identity file (benchmarks, tests).
    const SafeFileWriter &writer() const { return *m_writer; }

private:
    // <directory>/identity_<profile><suffix>, the profile reduced to [A-Za-z0-9_-].
    QString _profileFile(const QString &suffix) const;
    // identity_<profile>.json
    QString _identityFile() const;
    // <directory>/identity_<profile>.key.pem and .cert.pem.
    QString _keyFile() const;
    QString _certificateFile() const;

    QString m_directory;
    QString m_profile;
    std::shared_ptr<SafeFileWriter> m_writer;
    PeerCredentials m_credentials;
};

}  // namespace tavvel
