#pragma once
// The public keys of other devices, pinned by device id in peer_keys.json of the application data
// directory: the first key seen for a device is kept (trust on first use), and a different key
// seen later waits for the user instead of replacing it.

#include "domain/date_time.h"
#include "domain/json.h"
#include "infrastructure/storage/safe_file_writer.h"

#include <QCoro/QCoroTask>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tavvel {

// What backs a key when it is seen.
struct PeerKeyEvidence {
    bool tlsProven = false;     // the device proved the key in a TLS exchange
    bool fromUserCode = false;  // the key came from a connection code the user scanned or pasted
};

// A key seen for a pinned device that differs from its pinned key; it waits for the user.
struct PendingPeerKey {
    QString publicKey;
    bool tlsProven = false;
    bool fromUserCode = false;

    bool operator==(const PendingPeerKey &) const = default;
};

struct PinnedPeerKey {
    QString deviceId;
    QString publicKey;
    DateTime pinnedAt;
    bool tls = false;             // a TLS exchange proved this key; the device is never reached in plain again
    bool verifiedByUser = false;  // from a user's code, or the user compared the safety number
    bool trusted = false;
    bool autoAcceptOffers = false;  // set only while trusted
    std::optional<PendingPeerKey> pendingKey;
    QStringList blockedKeys;  // keys the user refused for this device, oldest first

    // Offers from this device may be accepted without asking. The caller still checks that the
    // offer itself came over TLS with this key.
    bool acceptsOffersAutomatically() const { return trusted && autoAcceptOffers && !pendingKey; }

    Json toJson() const;
    // "deviceId" and "publicKey" are required strings, the flags optional booleans, "pendingKey"
    // an optional object, "blockedKeys" an optional array of strings; anything else is a
    // FormatError.
    static PinnedPeerKey fromJson(const Json &json);

    bool operator==(const PinnedPeerKey &) const = default;
};

enum class PeerKeyVerdict {
    firstUse,  // no key was pinned for the device: this one is now
    matches,   // the pinned key
    changed,   // another key: it is the device's pending key now, and the device must not be used
    blocked,   // a key the user blocked for this device
    noKey,     // an empty key: nothing is pinned or compared, and the device is not proven
};

class FilePeerKeyStore {
public:
    // Devices remembered at once. Past it, a new device replaces the earliest pinned one that
    // nothing vouches for (no TLS proof, no user verification, not trusted, nothing pending or
    // blocked); when there is none, the new device is not remembered.
    static constexpr int kMaxDevices = 4096;
    static constexpr int kMaxBlockedKeysPerDevice = 16;

    explicit FilePeerKeyStore(QString directory);

    QString directory() const { return m_directory; }
    QString path() const { return m_writer->path(); }

    // Reads the file; no file means no pins. Throws FormatError for a file that does not hold
    // the pins, FileSystemError when it cannot be read: the file is then left as it is and
    // save() refuses to replace it. Until a load succeeded, save() refuses as well.
    QCoro::Task<void> load();
    bool isLoaded() const { return m_state->loaded; }

    std::optional<PinnedPeerKey> find(const QString &deviceId) const;
    int deviceCount() const { return int(m_state->devices.size()); }

    // Compares `publicKey` with the device's pinned key and records what it learns: the first
    // key is pinned, evidence for the pinned (or pending) key is added to it, and another key
    // becomes the pending key.
    PeerKeyVerdict observe(const QString &deviceId, const QString &publicKey, PeerKeyEvidence evidence = {});
    // The pending key becomes the pinned one, with only its own evidence: `tls` and
    // `verifiedByUser` hold only when that key was proven that way. False without a pending key.
    bool acceptPendingKey(const QString &deviceId);
    // The pending key is refused for good: seeing it again answers `blocked`. False without one.
    bool blockPendingKey(const QString &deviceId);
    // Untrusting also turns auto-acceptance off, and only a trusted device can have it turned
    // on. Each is false for an unknown device and for a change it refuses.
    bool setTrusted(const QString &deviceId, bool trusted);
    bool setAutoAcceptOffers(const QString &deviceId, bool autoAccept);
    bool markVerifiedByUser(const QString &deviceId);

    // The user's setting that plain peers are refused; kept in the same file, as it decides
    // what these keys are for.
    bool encryptedOnly() const { return m_state->encryptedOnly; }
    void setEncryptedOnly(bool encryptedOnly) { m_state->encryptedOnly = encryptedOnly; }

    // Writes the pins as they are when the write starts; saves requested while one is written
    // collapse into one. Throws FileSystemError, also when the file could not be loaded.
    QCoro::Task<void> save();

    // Counts the writes of peer_keys.json (benchmarks, tests).
    const SafeFileWriter &writer() const { return *m_writer; }

private:
    struct State {
        QMap<QString, PinnedPeerKey> devices;
        bool encryptedOnly = false;
        bool loaded = false;
    };

    PinnedPeerKey *_entry(const QString &deviceId);
    // Makes room for one more device; false when no entry may go.
    bool _makeRoom();

    QString m_directory;
    std::shared_ptr<SafeFileWriter> m_writer;
    // Shared with writes under way, which read it when they start.
    std::shared_ptr<State> m_state;
};

}  // namespace tavvel
