/*
 * Sets up the controller's stores, client and timers, answers its read-only views and tells
 * watchers about changes. The views compute their results from the current members on each call
 * and hand out copies, with an empty result while a needed part is absent. Saves that are still
 * waiting share `m_saveSources` with the controller, which is how they can finish after it is
 * destroyed.
 */
#include "application/transfer_app_controller.h"

#include "domain/clock.h"
#include "infrastructure/discovery/ble_nearby_discovery_service.h"
#include "infrastructure/discovery/mdns_discovery_service.h"
#include "infrastructure/discovery/nearby_connection_exchange.h"
#include "infrastructure/discovery/platform_network_preparation.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/http/transfer_client.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/peer_key_store.h"
#include "infrastructure/storage/transfer_history_store.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tavvel {

// Defined where `LocalHttpServer` is a complete type. Members go in reverse order of declaration,
// so the server is destroyed before the channels it publishes on.
TransferAppController::StartedServices::~StartedServices() = default;

// The initializers run in the order the members are declared, so later ones read `m_options` and
// `m_identityStore`, not the parameters already moved from. `identityStore` must not be null: its
// directory is read here for the peer keys.
TransferAppController::TransferAppController(std::shared_ptr<FileTransferHistoryStore> historyStore,
                                             std::shared_ptr<FileDeviceIdentityStore> identityStore,
                                             std::shared_ptr<FileAppSettingsStore> settingsStore, Options options,
                                             QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_identityStore(std::move(identityStore)),
      m_historyStore(std::move(historyStore)),
      m_settingsStore(std::move(settingsStore)),
      m_peerKeys(std::make_shared<FilePeerKeyStore>(m_identityStore->directory())),
      m_networkPreparation(std::make_unique<PlatformNetworkPreparation>()),
      m_client(std::make_shared<TransferClient>(m_options.clientLimits)),
      m_bleExchange(std::make_unique<PlatformBleConnectionExchange>()),
      m_progressSaveTimer(new QTimer(this)),
      m_saveSources(std::make_shared<SaveSources>()),
      m_deviceNotifications(kDeviceNotifyWindow, kDeviceNotifyBurst, [this] { _notify(); }) {
    m_saveSources->controller = this;
    m_client->setUpgradesToTls(m_options.tls);
    m_progressSaveTimer->setSingleShot(true);
    m_progressSaveTimer->setInterval(kProgressSaveInterval);
    connect(m_progressSaveTimer, &QTimer::timeout, this, &TransferAppController::_saveTransfers);
    // Unlike the progress timer, this one repeats until stopped. It is only configured here, not
    // started.
    m_saveRetryTimer = new QTimer(this);
    m_saveRetryTimer->setInterval(m_options.historySaveRetryInterval);
    connect(m_saveRetryTimer, &QTimer::timeout, this, &TransferAppController::_retryFailedSaves);
}

TransferAppController::~TransferAppController() {
    // A save still waiting for the writer takes the final state with it.
    m_saveSources->finalMessages = m_messageHistory;
    m_saveSources->finalTransfers = m_transferHistory;
    m_saveSources->finalGroups = groups();
    // Cleared only after the final lists are filled, so a waiting save finds either a live
    // controller or the complete final state.
    m_saveSources->controller = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Views and notification

QList<RemoteDevice> TransferAppController::devices() const {
    // The hash has no fixed order, so the copy is sorted: a device seen at 10:05 comes before one
    // seen at 10:00.
    QList<RemoteDevice> result = m_knownDevices.values();
    std::stable_sort(result.begin(), result.end(),
                     [](const RemoteDevice &a, const RemoteDevice &b) { return a.lastSeenAt > b.lastSeenAt; });
    return result;
}

QList<GroupConversation> TransferAppController::groups() const {
    // Sorting a copy leaves the order of `m_knownGroups` untouched, and groups with equal times
    // keep that order.
    QList<GroupConversation> result = m_knownGroups;
    std::stable_sort(result.begin(), result.end(),
                     [](const GroupConversation &a, const GroupConversation &b) { return a.updatedAt > b.updatedAt; });
    return result;
}

// Without a server there is no port, even if one is advertised. With a server on 5000 and an
// advertised port of 6000, the result is 6000.
std::optional<int> TransferAppController::localPort() const {
    if (!m_server) {
        return std::nullopt;
    }
    return m_options.advertisedPort.value_or(m_server->port());
}

QString TransferAppController::receiveFolder() const { return m_server ? m_server->receiveDirectory() : QString(); }

std::optional<QString> TransferAppController::localEndpoint() const {
    const auto port = localPort();
    if (!m_hostAddress || !port) {
        return std::nullopt;
    }
    return *m_hostAddress + QLatin1Char(':') + QString::number(*port);
}

QString TransferAppController::roomServerUrl() const {
    // A setting of only spaces counts as not configured, which also makes `canCreateRemoteRoom()`
    // false.
    const QString configured = m_settings.roomServerUrl.trimmed();
    if (!configured.isEmpty()) {
        return configured;
    }
    // There is no built-in room server.
    return QString();
}

std::optional<QString> TransferAppController::localConnectionPayload() const {
    const auto endpoint = localEndpoint();
    if (!endpoint || !m_identity) {
        return std::nullopt;
    }
    return ConnectionPayload::encodeLocalOffer(*endpoint, *m_identity, _tlsOn());
}

TransferAppController::ListenerId TransferAppController::addListener(std::function<void()> listener) {
    // Ids count up and are not reused, so a stale id cannot remove a later listener. The map is
    // ordered by id, so listeners are called in the order they were added.
    const ListenerId id = m_nextListenerId++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void TransferAppController::removeListener(ListenerId id) { _listeners.erase(id); }

void TransferAppController::_notify() {
    // A slot or listener may delete this controller. The guard then becomes null, and no member
    // may be touched after that.
    QPointer<TransferAppController> self(this);
    Q_EMIT changed();
    if (!self) {
        return;
    }
    // A listener may unregister itself or others while being called.
    std::vector<ListenerId> ids;
    ids.reserve(_listeners.size());
    for (const auto &entry : _listeners) {
        ids.push_back(entry.first);
    }
    for (const ListenerId id : ids) {
        if (!self) {
            return;
        }
        // Looked up again because an earlier listener may have removed this one: if 1 removes 2,
        // then 2 is skipped and 3 still runs. One added during the round is first called in the
        // next.
        const auto found = _listeners.find(id);
        if (found != _listeners.end()) {
            // Calling a copy keeps the function alive while it runs, even if it removes its own
            // entry from the map.
            const auto listener = found->second;
            listener();
        }
    }
}

}  // namespace tavvel
