#pragma once
// The calling side of the peer interface: identity look-ups, chat messages and file transfers.

#include "domain/device_identity.h"
#include "domain/group_conversation.h"
#include "domain/incoming_message.h"
#include "domain/remote_device.h"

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

class TransferClient {
public:
    using Limits = TransferClientLimits;
    static constexpr std::chrono::milliseconds kConnectTimeout = TransferClientLimits{}.connect;

    explicit TransferClient(Limits limits = Limits())
        : m_limits(limits) {}

    const Limits &limits() const { return m_limits; }

    // Looks up the peer at a typed or carried endpoint ("host:port" or a URL with a port).
    QCoro::Task<RemoteDevice> fetchIdentity(QString endpoint) const;

    // Delivers a chat message; returns once the peer answered with success.
    QCoro::Task<void> sendMessage(RemoteDevice device, QString content, MessageKind kind, DeviceIdentity identity,
                                  std::optional<QString> senderEndpoint,
                                  std::optional<GroupConversation> group = std::nullopt) const;

    // Offers `file` and uploads it once accepted. `onProgress` gets the running total of bytes
    // sent after every chunk. Throws FileTransferRejectedException when the receiver refuses.
    QCoro::Task<void> sendFile(RemoteDevice device, QString file, std::function<void(qint64)> onProgress,
                               DeviceIdentity identity, std::optional<QString> senderEndpoint, QString taskId,
                               std::optional<GroupConversation> group = std::nullopt, QString imageNote = QString(),
                               std::optional<MessageKind> messageKind = std::nullopt) const;

private:
    static std::optional<QString> _cleanEndpoint(const std::optional<QString> &endpoint);

    Limits m_limits;
};

}  // namespace tavvel
