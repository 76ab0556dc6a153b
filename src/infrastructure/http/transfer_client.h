#pragma once
// The calling side of the peer interface: identity look-ups, chat messages and file transfers.

#include "domain/device_identity.h"
#include "domain/file_transfer_task.h"
#include "domain/group_conversation.h"
#include "domain/incoming_message.h"
#include "domain/remote_device.h"
#include "infrastructure/storage/peer_credentials.h"

#include <QString>

#include <QCoro/QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace tavvel {

// How long a call waits. A connected call ends with a TimeoutError once no byte has moved for
// its idle limit, so a peer that went silent or vanished never holds a call for ever.
struct TransferClientLimits {
    std::chrono::milliseconds connect{3000};
    // Identity look-ups and messages: a peer answers these at once.
    std::chrono::milliseconds reply{15000};
    // An offer waits while the receiver's user decides (a peer holds it up to 120 s), plus a margin.
    std::chrono::milliseconds offer{150000};
    // An upload, between pieces and while the receiver finishes the file.
    std::chrono::milliseconds upload{60000};
};

// A device whose encrypted() is true is always called over TLS 1.3 with its publicKey pinned: a
// call to it that returned went to the holder of that key (its record is verified), and one to
// a device presenting another key, or answering without TLS, fails with a PeerSecurityError
// before anything is sent. Plain devices are called in plain HTTP, as the wire format describes.
class TransferClient {
public:
    using Limits = TransferClientLimits;
    static constexpr std::chrono::milliseconds kConnectTimeout = TransferClientLimits{}.connect;

    explicit TransferClient(Limits limits = Limits())
        : m_limits(limits) {}

    const Limits &limits() const { return m_limits; }

    // Our certificate, presented on every TLS call so the peer can prove who sends.
    void setCredentials(std::optional<PeerCredentials> credentials);
    // When set, every call to a device that does not use TLS fails at once with a PeerSecurityError.
    void setEncryptedOnly(bool encryptedOnly);
    bool encryptedOnly() const { return m_encryptedOnly; }
    // Off: a plain answer that announces TLS is taken as it is (a copy that behaves as a peer
    // without keys); devices known to use TLS are still reached over it.
    void setUpgradesToTls(bool upgrades);

    // Looks up the peer at a typed or carried endpoint ("host:port" or a URL with a port).
    // With `pinnedKey` (a key the user took from a connection code) or an https endpoint the
    // look-up goes over TLS, pinned when the key is known, and the answered publicKey must be the
    // key the certificate proved. A plain answer that announces TLS (header "Tavvel-TLS: 1") with
    // a well-formed publicKey is asked again over TLS, pinned to that key. A device found over TLS
    // has scheme "https" and is verified; a failed proof is a PeerSecurityError.
    QCoro::Task<RemoteDevice> fetchIdentity(QString endpoint, std::optional<QString> pinnedKey = std::nullopt) const;

    // Delivers a chat message; returns once the peer answered with success.
    QCoro::Task<void> sendMessage(RemoteDevice device, QString content, MessageKind kind, DeviceIdentity identity,
                                  std::optional<QString> senderEndpoint,
                                  std::optional<GroupConversation> group = std::nullopt) const;

    // Offers `file` and uploads it once accepted. `onProgress` gets the running total of the
    // file's bytes that are with the receiver after every chunk. Throws
    // FileTransferRejectedException when the receiver refuses.
    //
    // With `resume`, the offer (under the id of a transfer that broke) also gives the file's
    // SHA-256: a receiver that still holds the start of it names where to go on and what it
    // holds, and when that is this file's start only the rest is uploaded; otherwise the whole.
    QCoro::Task<void> sendFile(RemoteDevice device, QString file, std::function<void(qint64)> onProgress,
                               DeviceIdentity identity, std::optional<QString> senderEndpoint, QString taskId,
                               std::optional<GroupConversation> group = std::nullopt, QString imageNote = QString(),
                               std::optional<MessageKind> messageKind = std::nullopt,
                               std::optional<FolderPlacement> placement = std::nullopt, bool resume = false) const;

private:
    static std::optional<QString> _cleanEndpoint(const std::optional<QString> &endpoint);

    Limits m_limits;
    std::optional<PeerCredentials> m_credentials;
    bool m_encryptedOnly = false;
    bool m_upgradesToTls = true;
};

}  // namespace tavvel
