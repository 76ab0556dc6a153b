#include "application/transfer_app_controller.h"

#include "application/transfer_app_controller_parts.h"
#include "infrastructure/discovery/ble_nearby_discovery_service.h"
#include "infrastructure/discovery/mdns_discovery_service.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/http/remote_room_client.h"
#include "infrastructure/storage/identity_store.h"

#include <QPointer>

#include <algorithm>

// co_await takes names only: see "Coroutines and g++ 12" in README.md.

namespace tavvel {

using namespace controller_parts;

// ---------------------------------------------------------------------------------------------
// Groups, connections and profile

GroupMember TransferAppController::_localGroupMember() const {
    const auto port = localPort();
    if (!_identity || !_hostAddress || !port) {
        throw StateError(kIdentityNotReady);
    }
    GroupMember member;
    member.id = _identity->id;
    member.name = _identity->name;
    member.platform = _identity->platform;
    member.publicKey = _identity->publicKey;
    member.avatarEmoji = _identity->avatarEmoji;
    member.host = *_hostAddress;
    member.port = *port;
    return member;
}

QCoro::Task<GroupConversation> TransferAppController::createGroup(QList<RemoteDevice> devices, QString name) {
    QList<GroupMember> members{_localGroupMember()};
    const DateTime createdAt = DateTime::now();
    for (const RemoteDevice &device : devices) {
        const GroupMember member = GroupMember::fromRemoteDevice(device);
        const auto present = std::find_if(members.begin(), members.end(),
                                          [&](const GroupMember &m) { return m.id == member.id; });
        if (present == members.end()) {
            members.append(member);
        } else {
            *present = member;
        }
    }
    if (members.size() > kGroupMemberLimit) {
        throw FormatError(QStringLiteral("A group holds at most %1 members.").arg(kGroupMemberLimit));
    }
    GroupConversation group;
    group.id = GroupConversation::newId();
    const QString trimmed = name.trimmed();
    group.name = trimmed.isEmpty() ? QStringLiteral("LAN group") : trimmed;
    group.members = members;
    group.createdAt = createdAt;
    group.updatedAt = createdAt;
    _rememberGroup(group);
    co_return group;
}

bool TransferAppController::deleteGroup(const QString &groupId) {
    const auto removed = _knownGroups.removeIf([&](const GroupConversation &group) { return group.id == groupId; });
    if (removed == 0) {
        return false;
    }
    _saveGroups();
    // A deleted conversation leaves nothing behind in the chat history; files received in it
    // stay in the file history and in the receive folder.
    if (_messageHistory.removeIf([&](const IncomingMessage &message) { return message.groupId == groupId; }) > 0) {
        _saveMessages();
    }
    _notify();
    return true;
}

QCoro::Task<std::optional<RemoteDevice>> TransferAppController::_tryFetchIdentity(QString endpoint) {
    auto client = _client;
    auto fetching = client->fetchIdentity(endpoint);
    std::optional<RemoteDevice> device;
    try {
        device = co_await std::move(fetching);
    } catch (...) {
        // An unreachable direct address leaves the room to try.
        qCWarning(lcApp) << "The identity of" << endpoint << "could not be fetched:"
                         << errorText(std::current_exception());
    }
    co_return device;
}

QCoro::Task<RemoteDevice> TransferAppController::_joinRemoteRoom(RemoteConnectionRoom room) {
    const DeviceIdentity identity = _requireIdentity();
    RemoteRoomClient roomClient{QUrl(room.serverUrl), *_client};
    auto joining = roomClient.joinRoom(room, identity, localEndpoint());
    co_return co_await std::move(joining);
}

QCoro::Task<RemoteDevice> TransferAppController::connectManually(QString input) {
    const std::optional<ConnectionOffer> offer = ConnectionPayload::decodeOffer(input);
    if (!offer) {
        throw FormatError(QStringLiteral("Use an IP:port address or Tavvel connection code."));
    }
    QPointer<TransferAppController> self(this);
    auto client = _client;
    std::optional<RemoteDevice> device;
    if (offer->endpoint) {
        if (!offer->room) {
            auto fetching = client->fetchIdentity(*offer->endpoint);
            device = co_await std::move(fetching);
        } else {
            auto fetching = _tryFetchIdentity(*offer->endpoint);
            device = co_await std::move(fetching);
        }
        if (!self) {
            throw StateError(QStringLiteral("The application is closing."));
        }
    }
    if (!device && offer->room) {
        auto joining = _joinRemoteRoom(*offer->room);
        device = co_await std::move(joining);
        if (!self) {
            throw StateError(QStringLiteral("The application is closing."));
        }
    }
    if (!device) {
        throw FormatError(QStringLiteral("Connection code did not include a reachable candidate."));
    }
    // Our own address or code answers with our own identity; it is no peer to talk to.
    if (_identity && device->id == _identity->id) {
        throw OwnDeviceError();
    }
    _connectedDeviceIds.insert(device->id);
    _rememberDevice(*device);
    co_return *device;
}

QCoro::Task<QString> TransferAppController::createRemoteConnectionPayload() {
    const DeviceIdentity identity = _requireIdentity();
    const QString serverUrl = roomServerUrl().trimmed();
    if (serverUrl.isEmpty()) {
        throw StateError(QStringLiteral("Remote room server is not configured."));
    }
    const std::optional<QString> endpoint = localEndpoint();
    RemoteRoomClient roomClient{QUrl(serverUrl), *_client};
    auto creating = roomClient.createRoom(identity, endpoint);
    const RemoteConnectionRoom room = co_await std::move(creating);
    co_return ConnectionPayload::encodeOffer(ConnectionOffer::forIdentity(identity, endpoint, room));
}

QCoro::Task<void> TransferAppController::updateProfile(QString avatarEmoji, QString name) {
    const DeviceIdentity current = _requireIdentity();
    const QString trimmedName = name.trimmed();
    const QString trimmedAvatar = avatarEmoji.trimmed();
    const DeviceIdentity updated = current.copyWith(trimmedName.isEmpty() ? current.name : trimmedName,
                                                    trimmedAvatar.isEmpty() ? current.avatarEmoji : trimmedAvatar);
    QPointer<TransferAppController> self(this);
    auto store = _identityStore;
    auto saving = store->save(updated);
    co_await std::move(saving);
    if (!self) {
        co_return;
    }
    _identity = updated;
    if (_server) {
        _server->setIdentity(updated);
    }
    if (_discovery) {
        _discovery->updateIdentity(updated);
    }
    if (_nearby) {
        detachQuietly(_nearby->updateIdentity(updated, localEndpoint()));
    }
    _notify();
}

QCoro::Task<void> TransferAppController::updateRoomServerUrl(QString url) {
    QPointer<TransferAppController> self(this);
    auto loading = _loadSettings();
    co_await std::move(loading);
    if (!self) {
        co_return;
    }
    _settings = _settings.copyWith(url.trimmed());
    auto store = _settingsStore;
    auto saving = store->save(_settings);
    co_await std::move(saving);
    if (!self) {
        co_return;
    }
    _notify();
}

QCoro::Task<void> TransferAppController::refreshNearbyDevices() {
    if (!_isOnline) {
        co_await start();
        co_return;
    }
    QPointer<TransferAppController> self(this);
    _status = QStringLiteral("Refreshing nearby devices");
    _notify();
    if (_discovery) {
        _discovery->refresh();
    }
    if (_nearby) {
        co_await _nearby->refresh();
        if (!self) {
            co_return;
        }
    }
    _status = QStringLiteral("Nearby discovery refreshed");
    _notify();
}

}  // namespace tavvel
