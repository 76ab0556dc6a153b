/*
 * Keeps one record per device id in memory, judges each key seen for a device against it, and
 * stores the records in peer_keys.json. load() must succeed before save() will write, and changes
 * made by observe() and the setters stay in memory until save() is called. A differing key is held
 * as pending beside the pinned one until acceptPendingKey() or blockPendingKey() settles it. The
 * state sits behind a shared pointer, so a queued write can still read it when its turn comes.
 */
#include "infrastructure/storage/peer_key_store.h"

#include "domain/errors.h"
#include "infrastructure/storage/json_file.h"

#include <QFileInfo>

#include <utility>

namespace tavvel {

namespace {

const QString peerKeysFileName = QStringLiteral("peer_keys.json");

// An absent flag reads as false, so a file without it still loads.
bool flag(const Json &object, const char *key) { return optionalBool(object, key).value_or(false); }

// Nothing vouches for the key: it may be forgotten to make room.
bool unvouched(const PinnedPeerKey &entry) {
    // Pending and blocked keys count as well: with the entry gone, a key the user refused would be
    // pinned as a first use the next time it is seen.
    return !entry.tls && !entry.verifiedByUser && !entry.trusted && !entry.pendingKey && entry.blockedKeys.isEmpty();
}

}  // namespace

Json PinnedPeerKey::toJson() const {
    Json json = Json::object();
    json["deviceId"] = jsonString(deviceId);
    json["publicKey"] = jsonString(publicKey);
    json["pinnedAt"] = jsonString(pinnedAt.toText());
    json["tls"] = tls;
    json["verifiedByUser"] = verifiedByUser;
    json["trusted"] = trusted;
    json["autoAcceptOffers"] = autoAcceptOffers;
    // Written only when there is one; fromJson takes a missing and a null "pendingKey" alike as
    // none.
    if (pendingKey) {
        Json pending = Json::object();
        pending["publicKey"] = jsonString(pendingKey->publicKey);
        pending["tlsProven"] = pendingKey->tlsProven;
        pending["fromUserCode"] = pendingKey->fromUserCode;
        json["pendingKey"] = std::move(pending);
    }
    Json blocked = Json::array();
    for (const QString &key : blockedKeys) {
        blocked.push_back(jsonString(key));
    }
    json["blockedKeys"] = std::move(blocked);
    return json;
}

PinnedPeerKey PinnedPeerKey::fromJson(const Json &json) {
    requireObject(json, "a pinned key");
    PinnedPeerKey entry;
    entry.deviceId = requiredString(json, "deviceId");
    entry.publicKey = requiredString(json, "publicKey");
    if (const auto pinnedAt = optionalString(json, "pinnedAt")) {
        entry.pinnedAt = DateTime::parse(*pinnedAt);
    }
    entry.tls = flag(json, "tls");
    entry.verifiedByUser = flag(json, "verifiedByUser");
    entry.trusted = flag(json, "trusted");
    entry.autoAcceptOffers = flag(json, "autoAcceptOffers");
    if (const auto pending = json.find("pendingKey"); pending != json.end() && !pending->is_null()) {
        requireObject(*pending, "a pending key");
        entry.pendingKey = PendingPeerKey{requiredString(*pending, "publicKey"), flag(*pending, "tlsProven"),
                                          flag(*pending, "fromUserCode")};
    }
    if (const Json *blocked = optionalArray(json, "blockedKeys")) {
        for (const Json &key : *blocked) {
            if (!key.is_string()) {
                throw FormatError(QStringLiteral("Expected only texts in blockedKeys, found %1.")
                                      .arg(QString::fromUtf8(key.type_name())));
            }
            entry.blockedKeys.append(toQString(key.get<std::string>()));
        }
    }
    return entry;
}

// The file path is built from m_directory because the argument has been moved from by then. This
// relies on m_directory being declared before m_writer.
FilePeerKeyStore::FilePeerKeyStore(QString directory)
    : m_directory(std::move(directory)),
      m_writer(SafeFileWriter::forFile(m_directory + u'/' + peerKeysFileName)),
      m_state(std::make_shared<State>()) {}

QCoro::Task<void> FilePeerKeyStore::load() {
    auto reading = readFileInBackground(m_writer->path());
    const auto bytes = co_await std::move(reading);
    // The file is read into locals and handed over only at the end, so an exception on the way
    // leaves the state, including `loaded`, as it was.
    QMap<QString, PinnedPeerKey> devices;
    bool encryptedOnly = false;
    if (bytes) {
        const Json value = parseJsonObject(*bytes);
        encryptedOnly = flag(value, "encryptedOnly");
        const Json *entries = optionalArray(value, "devices");
        if (!entries) {
            throw FormatError(QStringLiteral("Expected a devices array in %1.").arg(peerKeysFileName));
        }
        for (const Json &element : *entries) {
            PinnedPeerKey entry = PinnedPeerKey::fromJson(element);
            // If the file lists a device twice, the later entry replaces the earlier one.
            devices.insert(entry.deviceId, std::move(entry));
        }
    }
    m_state->devices = std::move(devices);
    m_state->encryptedOnly = encryptedOnly;
    m_state->loaded = true;
}

std::optional<PinnedPeerKey> FilePeerKeyStore::find(const QString &deviceId) const {
    const auto found = m_state->devices.constFind(deviceId);
    if (found == m_state->devices.constEnd()) {
        return std::nullopt;
    }
    // The caller gets a copy: later changes in the store do not show in it, and changes to it do
    // not reach the store.
    return *found;
}

// Points into the map for changing an entry in place. The non-const find first separates the map
// from any copy a write still holds, so an edit does not alter that snapshot. Use the pointer at
// once: removing the entry or copying the map again can make it stale.
PinnedPeerKey *FilePeerKeyStore::_entry(const QString &deviceId) {
    const auto found = m_state->devices.find(deviceId);
    return found == m_state->devices.end() ? nullptr : &*found;
}

bool FilePeerKeyStore::_makeRoom() {
    QMap<QString, PinnedPeerKey> &devices = m_state->devices;
    // With 4095 devices there is room. With 4096 one entry has to go first, so the count does not
    // pass the limit through observe().
    if (devices.size() < kMaxDevices) {
        return true;
    }
    auto oldest = devices.end();
    for (auto it = devices.begin(); it != devices.end(); ++it) {
        // The end iterator stands for "none found yet". Of entries pinned at the same moment the
        // first in id order goes, since only a strictly earlier time replaces the candidate.
        if (unvouched(*it) && (oldest == devices.end() || it->pinnedAt < oldest->pinnedAt)) {
            oldest = it;
        }
    }
    if (oldest == devices.end()) {
        return false;
    }
    devices.erase(oldest);
    return true;
}

// The order of the checks decides the verdict. With key A pinned, seeing B answers `changed` and
// makes B pending; seeing C then replaces B as pending. Seeing A again answers `matches` but
// leaves C pending, so automatic acceptance stays off until the user decides.
PeerKeyVerdict FilePeerKeyStore::observe(const QString &deviceId, const QString &publicKey, PeerKeyEvidence evidence) {
    if (publicKey.isEmpty()) {
        return PeerKeyVerdict::noKey;
    }
    PinnedPeerKey *entry = _entry(deviceId);
    if (!entry) {
        if (_makeRoom()) {
            PinnedPeerKey pinned;
            pinned.deviceId = deviceId;
            pinned.publicKey = publicKey;
            pinned.pinnedAt = DateTime::now();
            pinned.tls = evidence.tlsProven;
            pinned.verifiedByUser = evidence.fromUserCode;
            m_state->devices.insert(deviceId, std::move(pinned));
        }
        return PeerKeyVerdict::firstUse;
    }
    // Tested before the pending step, or a refused key would become pending again and the user
    // would be asked once more.
    if (entry->blockedKeys.contains(publicKey)) {
        return PeerKeyVerdict::blocked;
    }
    if (entry->publicKey == publicKey) {
        // Evidence only adds up: a later sighting without TLS does not take back an earlier proof.
        entry->tls = entry->tls || evidence.tlsProven;
        entry->verifiedByUser = entry->verifiedByUser || evidence.fromUserCode;
        return PeerKeyVerdict::matches;
    }
    if (entry->pendingKey && entry->pendingKey->publicKey == publicKey) {
        entry->pendingKey->tlsProven = entry->pendingKey->tlsProven || evidence.tlsProven;
        entry->pendingKey->fromUserCode = entry->pendingKey->fromUserCode || evidence.fromUserCode;
    } else {
        // Another key starts with its own evidence alone, so what was proven for the previous
        // pending key is not credited to it.
        entry->pendingKey = PendingPeerKey{publicKey, evidence.tlsProven, evidence.fromUserCode};
    }
    return PeerKeyVerdict::changed;
}

bool FilePeerKeyStore::acceptPendingKey(const QString &deviceId) {
    PinnedPeerKey *entry = _entry(deviceId);
    if (!entry || !entry->pendingKey) {
        return false;
    }
    // Takes the pending key out and clears it in one step, so the entry never holds the same key
    // as both pinned and pending.
    const PendingPeerKey pending = *std::exchange(entry->pendingKey, std::nullopt);
    entry->publicKey = pending.publicKey;
    entry->pinnedAt = DateTime::now();
    entry->tls = pending.tlsProven;
    entry->verifiedByUser = pending.fromUserCode;
    return true;
}

bool FilePeerKeyStore::blockPendingKey(const QString &deviceId) {
    PinnedPeerKey *entry = _entry(deviceId);
    if (!entry || !entry->pendingKey) {
        return false;
    }
    // No duplicates arise here, since observe() answers `blocked` before a refused key could
    // become pending again. Appending keeps the oldest first, so a 17th refusal drops the first.
    entry->blockedKeys.append(std::exchange(entry->pendingKey, std::nullopt)->publicKey);
    while (entry->blockedKeys.size() > kMaxBlockedKeysPerDevice) {
        entry->blockedKeys.removeFirst();
    }
    return true;
}

bool FilePeerKeyStore::setTrusted(const QString &deviceId, bool trusted) {
    PinnedPeerKey *entry = _entry(deviceId);
    if (!entry) {
        return false;
    }
    entry->trusted = trusted;
    // Trusting again must not bring back an earlier auto-acceptance unasked.
    entry->autoAcceptOffers = entry->autoAcceptOffers && trusted;
    return true;
}

bool FilePeerKeyStore::setAutoAcceptOffers(const QString &deviceId, bool autoAccept) {
    PinnedPeerKey *entry = _entry(deviceId);
    // Turning it off works for any known device; only turning it on requires trust.
    if (!entry || (autoAccept && !entry->trusted)) {
        return false;
    }
    entry->autoAcceptOffers = autoAccept;
    return true;
}

bool FilePeerKeyStore::markVerifiedByUser(const QString &deviceId) {
    PinnedPeerKey *entry = _entry(deviceId);
    if (!entry) {
        return false;
    }
    entry->verifiedByUser = true;
    return true;
}

QCoro::Task<void> FilePeerKeyStore::save() {
    // Without this check, a save after a failed load would replace the stored pins with an empty
    // list.
    if (!m_state->loaded) {
        throw FileSystemError(QStringLiteral("%1 was not read, so it is left as it is.").arg(peerKeysFileName),
                              m_writer->path());
    }
    // A share of its own keeps the writer alive through the wait, even if the store is destroyed
    // meanwhile.
    auto writer = m_writer;
    // co_await takes names only: see "Coroutines and g++ 12" in README.md.
    SafeFileWriter::Snapshot snapshot = [state = m_state]() -> SafeFileWriter::Producer {
        // The outer function copies the state when it is called, cheaply, as QMap shares its data
        // until one side changes. The inner one builds the text from that copy alone, so changes
        // made meanwhile cannot mix into it.
        return [devices = state->devices, encryptedOnly = state->encryptedOnly] {
            Json entries = Json::array();
            // QMap runs in key order, so the devices are written sorted by id, whatever order they
            // were pinned in.
            for (const PinnedPeerKey &entry : devices) {
                entries.push_back(entry.toJson());
            }
            Json file = Json::object();
            file["encryptedOnly"] = encryptedOnly;
            file["devices"] = std::move(entries);
            return toIndentedJson(file);
        };
    };
    co_await writer->writeLatest(std::move(snapshot));
}

}  // namespace tavvel
