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
#include "infrastructure/storage/transfer_history_store.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tavvel {

TransferAppController::_StartedServices::~_StartedServices() = default;

TransferAppController::TransferAppController(std::shared_ptr<FileTransferHistoryStore> historyStore,
                                             std::shared_ptr<FileDeviceIdentityStore> identityStore,
                                             std::shared_ptr<FileAppSettingsStore> settingsStore,
                                             Options options, QObject *parent)
    : QObject(parent),
      _options(std::move(options)),
      _identityStore(std::move(identityStore)),
      _historyStore(std::move(historyStore)),
      _settingsStore(std::move(settingsStore)),
      _networkPreparation(std::make_unique<PlatformNetworkPreparation>()),
      _client(std::make_shared<TransferClient>(_options.clientLimits)),
      _bleExchange(std::make_unique<PlatformBleConnectionExchange>()),
      _progressSaveTimer(new QTimer(this)),
      _saveSources(std::make_shared<_SaveSources>()),
      _deviceNotifications(kDeviceNotifyWindow, kDeviceNotifyBurst, [this] { _notify(); }) {
    _saveSources->controller = this;
    _progressSaveTimer->setSingleShot(true);
    _progressSaveTimer->setInterval(kProgressSaveInterval);
    connect(_progressSaveTimer, &QTimer::timeout, this, &TransferAppController::_saveTransfers);
    _saveRetryTimer = new QTimer(this);
    _saveRetryTimer->setInterval(_options.historySaveRetryInterval);
    connect(_saveRetryTimer, &QTimer::timeout, this, &TransferAppController::_retryFailedSaves);
}

TransferAppController::~TransferAppController() {
    // A save still waiting for the writer takes the final state with it.
    _saveSources->finalMessages = _messageHistory;
    _saveSources->finalTransfers = _transferHistory;
    _saveSources->finalGroups = groups();
    _saveSources->controller = nullptr;
}

// ---------------------------------------------------------------------------------------------
// Views and notification

QList<RemoteDevice> TransferAppController::devices() const {
    QList<RemoteDevice> result = _knownDevices.values();
    std::stable_sort(result.begin(), result.end(), [](const RemoteDevice &a, const RemoteDevice &b) {
        return a.lastSeenAt > b.lastSeenAt;
    });
    return result;
}

QList<GroupConversation> TransferAppController::groups() const {
    QList<GroupConversation> result = _knownGroups;
    std::stable_sort(result.begin(), result.end(),
                     [](const GroupConversation &a, const GroupConversation &b) {
                         return a.updatedAt > b.updatedAt;
                     });
    return result;
}

std::optional<int> TransferAppController::localPort() const {
    if (!_server) {
        return std::nullopt;
    }
    return _options.advertisedPort.value_or(_server->port());
}

std::optional<QString> TransferAppController::localEndpoint() const {
    const auto port = localPort();
    if (!_hostAddress || !port) {
        return std::nullopt;
    }
    return *_hostAddress + QLatin1Char(':') + QString::number(*port);
}

QString TransferAppController::roomServerUrl() const {
    const QString configured = _settings.roomServerUrl.trimmed();
    if (!configured.isEmpty()) {
        return configured;
    }
    // There is no built-in room server.
    return QString();
}

std::optional<QString> TransferAppController::localConnectionPayload() const {
    const auto endpoint = localEndpoint();
    if (!endpoint || !_identity) {
        return std::nullopt;
    }
    return ConnectionPayload::encodeLocalOffer(*endpoint, *_identity);
}

TransferAppController::ListenerId TransferAppController::addListener(std::function<void()> listener) {
    const ListenerId id = _nextListenerId++;
    _listeners.emplace(id, std::move(listener));
    return id;
}

void TransferAppController::removeListener(ListenerId id) { _listeners.erase(id); }

void TransferAppController::_notify() {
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
        const auto found = _listeners.find(id);
        if (found != _listeners.end()) {
            const auto listener = found->second;
            listener();
        }
    }
}

}  // namespace tavvel
