#include "application/transfer_app_controller.h"

#include "application/transfer_app_controller_parts.h"
#include "domain/key_fingerprint.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/http/transfer_client.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/peer_key_store.h"

#include <QPointer>

// co_await takes names only: see "Coroutines and g++ 12" in README.md.

namespace tavvel {

using namespace controller_parts;

// ---------------------------------------------------------------------------------------------
// Keys: trust on first use, then pinning; no device is used with a key other than its pinned one,
// and a device that proved its key over TLS is never reached in plain again.

bool TransferAppController::_tlsOn() const {
    return m_options.tls && !m_identityStore->credentials().publicKey.isEmpty();
}

void TransferAppController::_rememberDevice(const RemoteDevice &device) { _admitDevice(device, false); }

void TransferAppController::_admitDevice(RemoteDevice device, bool fromUserCode) {
    if (!m_peerKeys->isLoaded()) {
        // Without the pins nothing can be compared, and nothing is pinned that the file, once
        // mended, would not hold: the device is shown without proof.
        _storeDevice(device);
        return;
    }
    const std::optional<PinnedPeerKey> before = m_peerKeys->find(device.id);
    PeerKeyVerdict verdict =
        m_peerKeys->observe(device.id, device.publicKey, PeerKeyEvidence{device.verified, fromUserCode});
    if (verdict == PeerKeyVerdict::changed && fromUserCode) {
        // The user's own code names the key: that is the user's decision.
        m_peerKeys->acceptPendingKey(device.id);
        verdict = PeerKeyVerdict::matches;
    }
    const std::optional<PinnedPeerKey> pinned = m_peerKeys->find(device.id);
    if (pinned != before) {
        _savePeerKeys();
    }
    const auto known = m_knownDevices.constFind(device.id);
    switch (verdict) {
    case PeerKeyVerdict::blocked: return;
    case PeerKeyVerdict::changed:
        // Shown with its warning, but not used: a device already known keeps its record.
        if (known == m_knownDevices.cend()) {
            _storeDevice(device);
        } else {
            m_deviceNotifications.request();
        }
        return;
    case PeerKeyVerdict::firstUse:
    case PeerKeyVerdict::matches:
    case PeerKeyVerdict::noKey: break;
    }
    if (pinned && pinned->tls) {
        // Proven once, always reached over TLS: an announcement without TLS is no reason to
        // fall back to plain.
        device.scheme = QStringLiteral("https");
        if (known != m_knownDevices.cend() && !device.verified &&
            (known->host != device.host || known->port != device.port)) {
            // Anyone can announce an address for it; the device is moved there only once it
            // proved its key at the new address.
            auto probing = _confirmMovedAddress(device);
            Q_UNUSED(probing);
            device.host = known->host;
            device.port = known->port;
        }
    }
    _storeDevice(device);
}

QCoro::Task<void> TransferAppController::_confirmMovedAddress(RemoteDevice reported) {
    if (m_addressProbes.contains(reported.id)) {
        co_return;
    }
    m_addressProbes.insert(reported.id);
    QPointer<TransferAppController> self(this);
    auto client = m_client;
    auto fetching =
        client->fetchIdentity(reported.uri(QStringLiteral("/")).toString(QUrl::RemovePath), reported.publicKey);
    std::optional<RemoteDevice> proven;
    try {
        proven = co_await std::move(fetching);
    } catch (...) {
        qCInfo(lcApp) << "An address announced for" << reported.id
                      << "did not prove its key:" << errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    m_addressProbes.remove(reported.id);
    if (proven && proven->id == reported.id && proven->verified) {
        proven->discovered = reported.discovered;
        _admitDevice(*proven, false);
    }
}

RemoteDevice TransferAppController::_deviceForSending(RemoteDevice device) const {
    const std::optional<PinnedPeerKey> pinned = m_peerKeys->find(device.id);
    if (!pinned) {
        return device;
    }
    device.publicKey = pinned->publicKey;
    // While another key waits for the user, whoever answers is asked over TLS for the key the
    // device is known by, which it cannot prove: nothing reaches it, and the send fails saying so.
    if (pinned->tls || pinned->pendingKey) {
        device.scheme = QStringLiteral("https");
    }
    return device;
}

void TransferAppController::_refuseChangedKey(const RemoteDevice &device) const {
    const std::optional<PinnedPeerKey> pinned = m_peerKeys->find(device.id);
    if (pinned && pinned->pendingKey) {
        throw StateError(
            QStringLiteral("The key of %1 changed. Accept or block the new key before sending.").arg(device.name));
    }
}

void TransferAppController::_keyProvenBySending(const RemoteDevice &device) {
    if (!device.encrypted() || !m_peerKeys->isLoaded()) {
        return;
    }
    const std::optional<PinnedPeerKey> before = m_peerKeys->find(device.id);
    m_peerKeys->observe(device.id, device.publicKey, PeerKeyEvidence{true, false});
    if (m_peerKeys->find(device.id) != before) {
        _savePeerKeys();
        _notify();
    }
}

void TransferAppController::_acceptIfTrusted(const FileTransferTask &task) {
    if (task.direction != FileTransferDirection::receive || task.status != FileTransferStatus::awaitingDecision ||
        !task.verified) {
        return;
    }
    const std::optional<PinnedPeerKey> pinned = m_peerKeys->find(task.deviceId);
    if (pinned && pinned->tls && pinned->acceptsOffersAutomatically() && awaitsDecision(task.id)) {
        acceptTransfer(task.id);
    }
}

void TransferAppController::_savePeerKeys() {
    if (!m_options.savesHistory) {
        return;
    }
    detachQuietly(m_peerKeys->save());
}

DeviceKeyState TransferAppController::deviceKeyState(const QString &deviceId) const {
    DeviceKeyState state;
    const auto known = m_knownDevices.constFind(deviceId);
    state.encrypted = known != m_knownDevices.cend() && known->encrypted();
    const std::optional<PinnedPeerKey> pinned = m_peerKeys->find(deviceId);
    if (!pinned) {
        return state;
    }
    state.encrypted = state.encrypted || pinned->tls;
    state.verified = pinned->tls;
    state.verifiedByUser = pinned->verifiedByUser;
    state.trusted = pinned->trusted;
    state.autoAcceptOffers = pinned->autoAcceptOffers;
    state.keyChanged = pinned->pendingKey.has_value();
    state.publicKey = pinned->publicKey;
    if (pinned->pendingKey) {
        state.pendingKey = pinned->pendingKey->publicKey;
    }
    if (m_identity) {
        state.ownKey = m_identity->publicKey;
    }
    return state;
}

QString TransferAppController::keyFingerprint() const {
    return m_identity ? tavvel::keyFingerprint(m_identity->publicKey) : QString();
}

bool TransferAppController::encryptedOnly() const { return m_options.encryptedOnly || m_peerKeys->encryptedOnly(); }

void TransferAppController::setEncryptedOnly(bool encryptedOnly) {
    if (!m_peerKeys->isLoaded() || m_peerKeys->encryptedOnly() == encryptedOnly) {
        return;
    }
    m_peerKeys->setEncryptedOnly(encryptedOnly);
    _applyEncryptedOnly();
    _savePeerKeys();
    _notify();
}

void TransferAppController::_applyEncryptedOnly() {
    const bool refusePlain = encryptedOnly() && _tlsOn();
    m_client->setEncryptedOnly(refusePlain);
    if (m_server) {
        m_server->setEncryptedOnly(refusePlain);
    }
}

bool TransferAppController::_keyRecordChanged(bool changed) {
    if (changed) {
        _savePeerKeys();
        _notify();
    }
    return changed;
}

bool TransferAppController::acceptNewKey(const QString &deviceId) {
    if (!m_peerKeys->acceptPendingKey(deviceId)) {
        return false;
    }
    // The record kept while the key was in doubt now stands for the new key.
    if (const auto known = m_knownDevices.constFind(deviceId); known != m_knownDevices.cend()) {
        RemoteDevice device = *known;
        device.publicKey = m_peerKeys->find(deviceId)->publicKey;
        device.verified = false;
        _storeDevice(device);
    }
    return _keyRecordChanged(true);
}

bool TransferAppController::blockNewKey(const QString &deviceId) {
    return _keyRecordChanged(m_peerKeys->blockPendingKey(deviceId));
}

bool TransferAppController::setDeviceTrusted(const QString &deviceId, bool trusted) {
    return _keyRecordChanged(m_peerKeys->setTrusted(deviceId, trusted));
}

bool TransferAppController::setAutoAcceptOffers(const QString &deviceId, bool autoAccept) {
    return _keyRecordChanged(m_peerKeys->setAutoAcceptOffers(deviceId, autoAccept));
}

bool TransferAppController::markKeyVerified(const QString &deviceId) {
    return _keyRecordChanged(m_peerKeys->markVerifiedByUser(deviceId));
}

}  // namespace tavvel
