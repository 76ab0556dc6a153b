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

class TransferClient {
public:
    // How long a call waits for its connection; once connected it waits as long as the peer takes.
    static constexpr std::chrono::milliseconds kConnectTimeout{3000};

    // Looks up the peer at a typed or carried endpoint ("host:port" or a URL with a port).
    QCoro::Task<RemoteDevice> fetchIdentity(QString endpoint) const;

    // Delivers a chat message; returns once the peer answered with success.
    QCoro::Task<void> sendMessage(RemoteDevice device, QString content, MessageKind kind,
                                  DeviceIdentity identity, std::optional<QString> senderEndpoint,
                                  std::optional<GroupConversation> group = std::nullopt) const;

    // Offers `file` and uploads it once accepted. `onProgress` gets the running total of bytes
    // sent after every chunk. Throws FileTransferRejectedException when the receiver refuses.
    QCoro::Task<void> sendFile(RemoteDevice device, QString file, std::function<void(qint64)> onProgress,
                               DeviceIdentity identity, std::optional<QString> senderEndpoint,
                               QString taskId, std::optional<GroupConversation> group = std::nullopt,
                               QString imageNote = QString(),
                               std::optional<MessageKind> messageKind = std::nullopt) const;

private:
    static std::optional<QString> _cleanEndpoint(const std::optional<QString> &endpoint);
};

}  // namespace tavvel
