#pragma once
// The local identity, one file per profile in the application data directory.

#include "domain/device_identity.h"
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

    // The stored identity; on first use a new one, written before it is yielded.
    // Throws FileSystemError when the file cannot be read or written, FormatError when it
    // does not hold an identity (the file is then left as it is).
    QCoro::Task<DeviceIdentity> loadOrCreate();
    // Replaces the stored identity. Throws FileSystemError.
    QCoro::Task<void> save(DeviceIdentity identity);

    // Counts the writes of the identity file (benchmarks, tests).
    const SafeFileWriter &writer() const { return *m_writer; }

private:
    // <directory>/identity_<profile>.json, the profile reduced to [A-Za-z0-9_-].
    QString _identityFile() const;

    QString m_directory;
    QString m_profile;
    std::shared_ptr<SafeFileWriter> m_writer;
};

}  // namespace tavvel
