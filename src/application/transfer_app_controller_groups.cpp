/*
 * Keeps the controller's group, connection, profile and settings state in step with storage and
 * the network. Connecting turns a typed address or code into a device, trying the direct address
 * before the room, and hands the result to _admitDevice, which compares keys before the device is
 * stored. The methods that write member state after a co_await hold a QPointer to the controller
 * and test it first, because the object can be destroyed while the coroutine is suspended. Group
 * changes go through memory, then saving, then _notify, while a profile change is saved before
 * memory and the running services take it over.
 */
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
    // Other members reach this device through the host and port stored in the group, so a member
    // entry without either is refused instead of being built half empty.
    if (!m_identity || !m_hostAddress || !port) {
        throw StateError(kIdentityNotReady);
    }
    GroupMember member;
    member.id = m_identity->id;
    member.name = m_identity->name;
    member.platform = m_identity->platform;
    member.publicKey = m_identity->publicKey;
    member.avatarEmoji = m_identity->avatarEmoji;
    member.host = *m_hostAddress;
    member.port = *port;
    return member;
}

QCoro::Task<GroupConversation> TransferAppController::createGroup(QList<RemoteDevice> devices, QString name) {
    // The local device goes in first, and a device with an id already in the list replaces that
    // entry in place. Devices A, B and a later A give three members: the local one, the later A,
    // then B.
    QList<GroupMember> members{_localGroupMember()};
    const DateTime createdAt = DateTime::now();
    for (const RemoteDevice &device : devices) {
        const GroupMember member = GroupMember::fromRemoteDevice(device);
        const auto present =
            std::find_if(members.begin(), members.end(), [&](const GroupMember &m) { return m.id == member.id; });
        if (present == members.end()) {
            members.append(member);
        } else {
            *present = member;
        }
    }
    // Checked after duplicates are merged and with the local device counted. The throw comes
    // before _rememberGroup, so a group that is too large leaves no trace.
    if (members.size() > kGroupMemberLimit) {
        throw FormatError(QStringLiteral("A group holds at most %1 members.").arg(kGroupMemberLimit));
    }
    GroupConversation group;
    group.id = GroupConversation::newId();
    // A name of spaces only trims to nothing and gets the default name as well.
    const QString trimmed = name.trimmed();
    group.name = trimmed.isEmpty() ? QStringLiteral("LAN group") : trimmed;
    group.members = members;
    group.createdAt = createdAt;
    group.updatedAt = createdAt;
    _rememberGroup(group);
    co_return group;
}

// Returns false for an unknown id, and then nothing is saved and no listener is told.
bool TransferAppController::deleteGroup(const QString &groupId) {
    const auto removed = m_knownGroups.removeIf([&](const GroupConversation &group) { return group.id == groupId; });
    if (removed == 0) {
        return false;
    }
    _saveGroups();
    // A deleted conversation leaves nothing behind in the chat history; files received in it
    // stay in the file history and in the receive folder.
    if (m_messageHistory.removeIf([&](const IncomingMessage &message) { return message.groupId == groupId; }) > 0) {
        _saveMessages();
    }
    _notify();
    return true;
}

QCoro::Task<std::optional<RemoteDevice>> TransferAppController::_tryFetchIdentity(QString endpoint,
                                                                                  std::optional<QString> pinnedKey) {
    // The local copy of the shared pointer keeps the client alive while this coroutine is
    // suspended.
    auto client = m_client;
    auto fetching = client->fetchIdentity(endpoint, pinnedKey);
    std::optional<RemoteDevice> device;
    try {
        device = co_await std::move(fetching);
    } catch (...) {
        // An unreachable direct address leaves the room to try.
        qCWarning(lcApp) << "The identity of" << endpoint
                         << "could not be fetched:" << errorText(std::current_exception());
    }
    co_return device;
}

QCoro::Task<RemoteDevice> TransferAppController::_joinRemoteRoom(RemoteConnectionRoom room) {
    const DeviceIdentity identity = _requireIdentity();
    // The room client is a local of the coroutine, so it lives until the awaited join has ended.
    // Returning the task of joinRoom directly would destroy it too early.
    RemoteRoomClient roomClient{QUrl(room.serverUrl), *m_client};
    auto joining = roomClient.joinRoom(room, identity, localEndpoint());
    co_return co_await std::move(joining);
}

QCoro::Task<RemoteDevice> TransferAppController::connectManually(QString input, std::shared_ptr<const bool> abandoned) {
    const std::optional<ConnectionOffer> offer = ConnectionPayload::decodeOffer(input);
    if (!offer) {
        throw FormatError(QStringLiteral("Use an IP:port address or Tavvel connection code."));
    }
    // Turns null when the controller is destroyed, so it is tested after each wait below before a
    // member is touched.
    QPointer<TransferAppController> self(this);
    auto client = m_client;
    std::optional<RemoteDevice> device;
    // A code that announces TLS names the key to pin.
    const std::optional<QString> codeKey = offer->tls ? offer->publicKey : std::nullopt;
    if (offer->endpoint) {
        // Without a room the direct address is the only way in, so its error goes to the caller
        // unchanged. With a room the error is only logged by _tryFetchIdentity and the empty
        // result leads on to the room.
        if (!offer->room) {
            auto fetching = client->fetchIdentity(*offer->endpoint, codeKey);
            device = co_await std::move(fetching);
        } else {
            auto fetching = _tryFetchIdentity(*offer->endpoint, codeKey);
            device = co_await std::move(fetching);
        }
        if (!self) {
            throw StateError(QStringLiteral("The application is closing."));
        }
    }
    // The room is joined only when the direct address gave no device or the code had none.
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
    // The caller can set the shared flag while the attempt is waiting, so it is read after the
    // last wait and before the device is admitted. A null pointer means the attempt cannot be
    // given up.
    if (abandoned && *abandoned) {
        throw StateError(QStringLiteral("The connection attempt was given up."));
    }
    // Our own address or code answers with our own identity; it is no peer to talk to.
    if (m_identity && device->id == m_identity->id) {
        throw OwnDeviceError();
    }
    m_connectedDeviceIds.insert(device->id);
    // The user's code named this key and the device proved it: as good as compared by the user.
    const bool fromUserCode = device->verified && offer->publicKey && *offer->publicKey == device->publicKey;
    // With the flag set, a key that differs from the pinned one is accepted at once; without it
    // the new key is left for the user to decide.
    _admitDevice(*device, fromUserCode);
    co_return *device;
}

QCoro::Task<QString> TransferAppController::createRemoteConnectionPayload() {
    const DeviceIdentity identity = _requireIdentity();
    const QString serverUrl = roomServerUrl().trimmed();
    if (serverUrl.isEmpty()) {
        throw StateError(QStringLiteral("Remote room server is not configured."));
    }
    // Read once, so the room and the encoded offer carry the same address even if it changes while
    // the room is being created.
    const std::optional<QString> endpoint = localEndpoint();
    RemoteRoomClient roomClient{QUrl(serverUrl), *m_client};
    auto creating = roomClient.createRoom(identity, endpoint);
    const RemoteConnectionRoom room = co_await std::move(creating);
    co_return ConnectionPayload::encodeOffer(ConnectionOffer::forIdentity(identity, endpoint, room, _tlsOn()));
}

QCoro::Task<void> TransferAppController::updateProfile(QString avatarEmoji, QString name) {
    const DeviceIdentity current = _requireIdentity();
    const QString trimmedName = name.trimmed();
    const QString trimmedAvatar = avatarEmoji.trimmed();
    // A blank field means no change: name "  " with a new avatar keeps the current name and
    // replaces only the avatar.
    const DeviceIdentity updated = current.copyWith(trimmedName.isEmpty() ? current.name : trimmedName,
                                                    trimmedAvatar.isEmpty() ? current.avatarEmoji : trimmedAvatar);
    QPointer<TransferAppController> self(this);
    auto store = m_identityStore;
    auto saving = store->save(updated);
    // If saving throws, the lines below do not run, and memory, server and discovery all keep the
    // old identity.
    co_await std::move(saving);
    if (!self) {
        co_return;
    }
    m_identity = updated;
    if (m_server) {
        m_server->setIdentity(updated);
    }
    if (m_discovery) {
        m_discovery->updateIdentity(updated);
    }
    if (m_nearby) {
        // Not awaited, so the profile change completes without waiting for the nearby service.
        detachQuietly(m_nearby->updateIdentity(updated, localEndpoint()));
    }
    _notify();
}

QCoro::Task<void> TransferAppController::updateRoomServerUrl(QString url) {
    QPointer<TransferAppController> self(this);
    auto loading = _loadSettings();
    // The load is awaited before m_settings is copied, so the new address is applied to the
    // settings as they stand after loading.
    co_await std::move(loading);
    if (!self) {
        co_return;
    }
    m_settings = m_settings.copyWith(url.trimmed());
    auto store = m_settingsStore;
    auto saving = store->save(m_settings);
    co_await std::move(saving);
    if (!self) {
        co_return;
    }
    _notify();
}

QCoro::Task<void> TransferAppController::refreshNearbyDevices() {
    // While offline, starting takes the place of refreshing. No member is used after that wait, so
    // it needs no check of the controller.
    if (!m_isOnline) {
        co_await start();
        co_return;
    }
    QPointer<TransferAppController> self(this);
    m_status = QStringLiteral("Refreshing nearby devices");
    _notify();
    if (m_discovery) {
        m_discovery->refresh();
    }
    if (m_nearby) {
        co_await m_nearby->refresh();
        if (!self) {
            co_return;
        }
    }
    // Set once the nearby service has finished; the refresh of m_discovery is only triggered, not
    // waited for.
    m_status = QStringLiteral("Nearby discovery refreshed");
    _notify();
}

}  // namespace tavvel
