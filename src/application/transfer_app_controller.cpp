#include "application/transfer_app_controller.h"

#include "application/app_log.h"
#include "application/bounded_concurrency.h"
#include "application/time_limit.h"
#include "domain/clock.h"
#include "domain/errors.h"
#include "infrastructure/discovery/ble_nearby_discovery_service.h"
#include "infrastructure/discovery/mdns_discovery_service.h"
#include "infrastructure/discovery/nearby_connection_exchange.h"
#include "infrastructure/discovery/platform_network_preparation.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/http/remote_room_client.h"
#include "infrastructure/http/transfer_client.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/partial_receptions.h"
#include "infrastructure/storage/receive_directory.h"
#include "infrastructure/storage/transfer_history_store.h"

#include <QCoro/QCoroTimer>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

// co_await takes names only: see "Coroutines and g++ 12" in README.md.

namespace tavvel {

namespace {

const QString kIdentityNotReady = QStringLiteral("Local identity is not ready yet.");
const QString kLoopbackAddress = QStringLiteral("127.0.0.1");
constexpr int kMessageHistoryLimit = 100;
// Finished transfers beyond this many are forgotten, oldest first, in memory and in the file
// alike, so a restart brings back what was shown; transfers still under way are kept whatever
// their number (the server bounds the offers it holds).
constexpr int kTransferHistoryLimit = 1000;
constexpr qint64 kSilenceLimitSeconds = 15;
// Members of a group are sent to this many at a time: a silent member holds up nobody, and a
// large group does not open a connection to everyone at once.
constexpr int kGroupSendConcurrency = 4;

// Runs `task` to its end without anyone waiting for it; its failure is dropped.
template <typename T>
QCoro::Task<void> detachQuietly(QCoro::Task<T> task) {
    try {
        co_await std::move(task);
    } catch (...) {
        qCWarning(lcApp) << "A detached operation failed:" << errorText(std::current_exception());
    }
}

qint64 readFileSize(const QString &file) {
    const QFileInfo info(file);
    if (!info.exists() || !info.isFile()) {
        throw FileSystemError(QStringLiteral("Cannot read the size of the file."), file);
    }
    return info.size();
}

}  // namespace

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

// ---------------------------------------------------------------------------------------------
// Startup

template <typename T>
QCoro::Task<T> TransferAppController::_runStartupStep(QString label,
                                                      std::function<QCoro::Task<T>()> action,
                                                      std::chrono::milliseconds timeout) {
    _status = label;
    _notify();
    return withinTimeLimit<T>(action(), timeout, [label, timeout] {
        return std::make_exception_ptr(TimeoutError(
            QStringLiteral("%1 did not finish within %2.").arg(label, durationText(timeout))));
    });
}

QCoro::Task<void> TransferAppController::start() {
    if (_isStarting || _isOnline) {
        co_return;
    }
    QPointer<TransferAppController> self(this);
    _isStarting = true;
    _status = QStringLiteral("Starting local service");
    _notify();

    std::exception_ptr failure;
    auto services = std::make_unique<_StartedServices>();
    // Set when the start ends; loads still running then are too late to count.
    const auto abandoned = std::make_shared<bool>(false);
    try {
        auto settingsStep = _runStartupStep<void>(QStringLiteral("Loading settings"),
                                                  [this, abandoned] { return _loadSettings(abandoned); },
                                                  _options.startupStepTimeout);
        co_await std::move(settingsStep);
        if (!self) {
            co_return;
        }
        auto historyStep = _runStartupStep<void>(QStringLiteral("Loading local history"),
                                                 [this, abandoned] { return _loadHistory(abandoned); },
                                                 _options.startupStepTimeout);
        co_await std::move(historyStep);
        if (!self) {
            co_return;
        }
        auto networkStep = _runStartupStep<PlatformNetworkReadiness>(
            QStringLiteral("Preparing network access"), [this] { return _prepareNetwork(); },
            _options.startupStepTimeout);
        const PlatformNetworkReadiness readiness = co_await std::move(networkStep);
        if (!self) {
            co_return;
        }
        if (!readiness.ready) {
            _status = readiness.message;
            _isStarting = false;
            _notify();
            co_return;
        }

        auto identityStore = _identityStore;
        auto identityStep = _runStartupStep<DeviceIdentity>(
            QStringLiteral("Loading local identity"),
            [identityStore] { return identityStore->loadOrCreate(); }, _options.startupStepTimeout);
        const DeviceIdentity identity = co_await std::move(identityStep);
        if (!self) {
            co_return;
        }
        _identity = identity;
        _dropExcessGroups();
        _notify();
        services->messageChannel = std::make_unique<IncomingMessageChannel>();
        services->transferChannel = std::make_unique<FileTransferTaskChannel>();
        services->deviceChannel = std::make_unique<RemoteDeviceChannel>();
        // Subscribed before the server accepts anything: a channel keeps no events, and a
        // peer is told that its message arrived as soon as it is published.
        connect(services->messageChannel.get(), &IncomingMessageChannel::published, this,
                &TransferAppController::_rememberMessage);
        connect(services->transferChannel.get(), &FileTransferTaskChannel::published, this,
                &TransferAppController::_rememberTransfer);
        connect(services->deviceChannel.get(), &RemoteDeviceChannel::published, this,
                &TransferAppController::_rememberDevice);

        auto folderStep = _runStartupStep<QString>(
            QStringLiteral("Opening receive folder"), [this] { return _receiveDirectory(); },
            _options.startupStepTimeout);
        const QString receiveDirectory = co_await std::move(folderStep);
        if (!self) {
            co_return;
        }
        // Receptions the last run left unfinished: what arrived is kept where it could resume,
        // what no record refers to any more is removed.
        if (settlePartialReceptions(receiveDirectory, _transferHistory) > 0) {
            _saveTransfers();
            _notify();
        }
        services->server = std::make_unique<LocalHttpServer>(
            identity, services->messageChannel.get(), services->deviceChannel.get(),
            receiveDirectory, services->transferChannel.get());

        LocalHttpServer *server = services->server.get();
        auto serverStep = _runStartupStep<void>(QStringLiteral("Starting local HTTP service"),
                                                [server] { return server->start(); },
                                                _options.startupStepTimeout);
        co_await std::move(serverStep);
        if (!self) {
            co_return;
        }
        auto addressStep = _runStartupStep<QString>(
            QStringLiteral("Resolving local address"),
            [this] { return _resolveStartupHostAddress(); }, _options.addressStepTimeout);
        const QString address = co_await std::move(addressStep);
        if (!self) {
            co_return;
        }

        _services = std::move(services);
        _server = server;
        _hostAddress = address;

        _startDiscoveryServices(address);

        _pruneTimer = new QTimer(this);
        _pruneTimer->setInterval(_options.pruneInterval);
        connect(_pruneTimer, &QTimer::timeout, this, &TransferAppController::_pruneOfflineDevices);
        _pruneTimer->start();

        _isOnline = true;
        _status = readiness.message + QStringLiteral(" Listening on port ") +
                  QString::number(_server->port());
    } catch (...) {
        failure = std::current_exception();
    }
    *abandoned = true;
    if (!self) {
        co_return;
    }
    if (failure) {
        _status = QStringLiteral("Startup failed: ") + errorText(failure);
        if (services && services->server) {
            // Requests it has taken in still end, and what they publish is still recorded; nobody
            // new gets in, since this copy is not online.
            services->server->stopListening();
            _abandonedServices.push_back(std::move(services));
        }
    }
    _isStarting = false;
    _notify();
}

QCoro::Task<PlatformNetworkReadiness> TransferAppController::_prepareNetwork() {
    if (_options.prepareNetwork) {
        return _options.prepareNetwork();
    }
    return _networkPreparation->prepare();
}

QCoro::Task<QString> TransferAppController::_receiveDirectory() {
    if (_options.receiveDirectory) {
        return _options.receiveDirectory();
    }
    return resolveReceiveDirectory();
}

QCoro::Task<QString> TransferAppController::_resolveStartupHostAddress() {
    auto lookup = _options.preferredAddress ? _options.preferredAddress()
                                            : MdnsDiscoveryService::preferredIpv4Address();
    auto bounded = withinTimeLimit<QString>(std::move(lookup), _options.addressLookupTimeout, [] {
        return std::make_exception_ptr(TimeoutError(QStringLiteral("Local address lookup timed out.")));
    });
    std::optional<QString> address;
    try {
        address = co_await std::move(bounded);
    } catch (...) {
        // Any failure falls back to loopback; the start goes on.
        qCWarning(lcApp) << "The local address lookup failed, loopback serves:" << errorText(std::current_exception());
    }
    co_return address.value_or(kLoopbackAddress);
}

void TransferAppController::_startDiscoveryServices(const QString &address) {
    if (!_options.discoveryEnabled || !_identity) {
        return;
    }
    _discovery = std::make_unique<MdnsDiscoveryService>(*_identity, _server->port());
    _discovery->setListenOnly(!_options.announce);
    _discoveryState = DiscoveryState::starting;
    connect(_discovery->devices(), &RemoteDeviceChannel::published, this,
            &TransferAppController::_rememberDevice);
    _startDiscovery(_discovery.get(), address);

    _nearby = std::make_unique<BleNearbyDiscoveryService>(_bleExchange.get(), *_identity,
                                                          localEndpoint(), _client);
    connect(_nearby->devices(), &RemoteDeviceChannel::published, this,
            &TransferAppController::_rememberDevice);
    detachQuietly(_nearby->start());
}

QCoro::Task<void> TransferAppController::_startDiscovery(MdnsDiscoveryService *discovery,
                                                         QString address) {
    QPointer<TransferAppController> self(this);
    std::exception_ptr failure;
    auto bounded = withinTimeLimit<void>(discovery->start(address), _options.discoveryStartTimeout,
                                         [limit = _options.discoveryStartTimeout] {
                                             return std::make_exception_ptr(TimeoutError(
                                                 QStringLiteral("Discovery start did not finish within %1.")
                                                     .arg(durationText(limit))));
                                         });
    try {
        co_await std::move(bounded);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    _discoveryState = failure ? DiscoveryState::failed : DiscoveryState::running;
    if (!failure) {
        _notify();
        co_return;
    }
    _discoveryFailure = errorText(failure);
    // A start that fails at once must not be hidden by the start's own final status line.
    if (_isStarting) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self) {
            co_return;
        }
    }
    _status = QStringLiteral("Local service is online. Nearby discovery is unavailable: ") +
              errorText(failure);
    _notify();
}

// ---------------------------------------------------------------------------------------------
// Record keeping

void TransferAppController::_rememberDevice(const RemoteDevice &device) {
    const bool connected = _connectedDeviceIds.contains(device.id);
    const auto found = _knownDevices.constFind(device.id);
    if (found == _knownDevices.cend()) {
        // One address that keeps naming new devices is a flood, not a network; the user's own
        // connections always get in.
        if (!connected && _devicesPerHost.value(device.host) >= kDevicesPerAddressLimit) {
            return;
        }
        if (_knownDevices.size() >= kDeviceTableLimit) {
            // The device heard longest ago makes room; the user's connections go last.
            _forgetDevice(_evictionOrder.empty() ? _knownDevices.cbegin().key() : _evictionOrder.begin()->second);
        }
    } else {
        _forgetDevice(device.id);
    }
    _knownDevices.insert(device.id, device);
    ++_devicesPerHost[device.host];
    if (!connected) {
        _evictionOrder.emplace(device.lastSeenAt, device.id);
    }
    _deviceNotifications.request();
}


void TransferAppController::_forgetDevice(const QString &id) {
    const auto found = _knownDevices.find(id);
    if (found == _knownDevices.end()) {
        return;
    }
    if (--_devicesPerHost[found->host] <= 0) {
        _devicesPerHost.remove(found->host);
    }
    _evictionOrder.erase({found->lastSeenAt, id});
    _knownDevices.erase(found);
}

void TransferAppController::_rememberMessage(const IncomingMessage &message) {
    IncomingMessage stored = message;
    if (message.groupId && !message.groupMembers.isEmpty()) {
        const DateTime now = DateTime::now();
        GroupConversation group;
        group.id = *message.groupId;
        group.name = message.groupName.value_or(message.deviceName);
        group.members = message.groupMembers;
        group.createdAt = now;
        group.updatedAt = now;
        if (_acceptsNewGroup(group)) {
            _rememberGroup(group, false);
        } else {
            // No room for another group: the text still arrives, in the sender's own chat.
            stored.groupId.reset();
            stored.groupName.reset();
            stored.groupMembers.clear();
        }
    }
    _messageHistory.prepend(stored);
    if (_messageHistory.size() > kMessageHistoryLimit) {
        _messageHistory.resize(kMessageHistoryLimit);
    }
    _saveMessages();
    _notify();
}

void TransferAppController::_rememberTransfer(const FileTransferTask &task) {
    if (_dismissedTransferIds.contains(task.id)) {
        return;
    }
    const auto found = std::find_if(_transferHistory.begin(), _transferHistory.end(),
                                    [&](const FileTransferTask &known) { return known.id == task.id; });
    bool progressOnly = false;
    if (found == _transferHistory.end()) {
        _transferHistory.prepend(task);
        _boundTransferHistory(_transferHistory);
    } else {
        progressOnly = found->status == FileTransferStatus::transferring && task.status == FileTransferStatus::transferring;
        *found = task;
    }
    if (!progressOnly) {
        _progressSaveTimer->stop();
        _saveTransfers();
    } else if (!_progressSaveTimer->isActive()) {
        _progressSaveTimer->start();
    }
    _notify();
}

void TransferAppController::_rememberGroup(const GroupConversation &group, bool shouldNotify) {
    const auto stored = std::find_if(_knownGroups.begin(), _knownGroups.end(),
                                     [&](const GroupConversation &known) { return known.id == group.id; });
    QList<GroupMember> members;
    if (stored != _knownGroups.end()) {
        members = stored->members;
    }
    for (const GroupMember &member : group.members) {
        const auto present = std::find_if(members.begin(), members.end(),
                                          [&](const GroupMember &m) { return m.id == member.id; });
        if (present != members.end()) {
            *present = member;
        } else if (members.size() < kGroupMemberLimit) {
            members.append(member);
        }
    }
    const GroupConversation merged = group.copyWith(members, DateTime::now());
    if (stored == _knownGroups.end()) {
        _knownGroups.append(merged);
    } else {
        *stored = merged;
    }
    _saveGroups();
    if (shouldNotify) {
        _notify();
    }
}

// A save reads the collection when the writer is ready for it, not when it is asked for:
// while one write runs, any number of changes cost one waiting request and no copy.
QCoro::Task<void> TransferAppController::_saveWhenReady(std::shared_ptr<_SaveSources> sources,
                                                        _FileSaves _SaveSources::*file, QString fileName,
                                                        std::function<QCoro::Task<void>()> save) {
    _FileSaves &saves = (*sources).*file;
    std::optional<QString> failure;
    if (saves.held) {
        failure = QStringLiteral("%1 could not be read at start, so it is left as it is.").arg(fileName);
    } else {
        if (std::exchange(saves.queued, true)) {
            co_return;
        }
        try {
            co_await save();
        } catch (...) {
            failure = errorText(std::current_exception());
        }
        // Normally cleared when the state was read; a save of the same file made elsewhere may
        // have taken this one's place in the writer, and then it is never read.
        saves.queued = false;
    }
    if (saves.failure != failure) {
        saves.failure = failure;
        if (failure) {
            qCWarning(lcApp) << "A history save failed:" << *failure;
        }
        if (sources->controller) {
            sources->controller->_saveOutcomeChanged();
        }
    }
}

void TransferAppController::_saveMessages() {
    if (!_options.savesHistory) {
        return;
    }
    _saveWhenReady(_saveSources, &_SaveSources::messages, QStringLiteral("messages.json"),
                   [store = _historyStore, sources = _saveSources] {
                       return store->saveMessagesFrom([sources] {
                           sources->messages.queued = false;
                           return sources->controller ? sources->controller->_messageHistory : sources->finalMessages;
                       });
                   });
}

void TransferAppController::_saveTransfers() {
    if (!_options.savesHistory) {
        return;
    }
    _saveWhenReady(_saveSources, &_SaveSources::transfers, QStringLiteral("transfers.json"),
                   [store = _historyStore, sources = _saveSources] {
                       return store->saveTransfersFrom([sources] {
                           sources->transfers.queued = false;
                           return sources->controller ? sources->controller->_transferHistory : sources->finalTransfers;
                       });
                   });
}

void TransferAppController::_saveGroups() {
    if (!_options.savesHistory) {
        return;
    }
    _saveWhenReady(_saveSources, &_SaveSources::groups, QStringLiteral("groups.json"),
                   [store = _historyStore, sources = _saveSources] {
                       return store->saveGroupsFrom([sources] {
                           sources->groups.queued = false;
                           return sources->controller ? sources->controller->groups() : sources->finalGroups;
                       });
                   });
}

QString TransferAppController::historySaveError() const {
    for (const _FileSaves *saves : {&_saveSources->messages, &_saveSources->transfers, &_saveSources->groups}) {
        if (saves->failure) {
            return QStringLiteral("History cannot be saved: ") + *saves->failure;
        }
    }
    return QString();
}

void TransferAppController::_saveOutcomeChanged() {
    const QString error = historySaveError();
    // A failing file is written again later, whether or not anything changes meanwhile.
    if (error.isEmpty()) {
        _saveRetryTimer->stop();
    } else if (!_saveRetryTimer->isActive()) {
        _saveRetryTimer->start();
    }
    if (error != _shownSaveError) {
        _shownSaveError = error;
        _notify();
    }
}

void TransferAppController::_retryFailedSaves() {
    if (_saveSources->messages.failure) {
        _saveMessages();
    }
    if (_saveSources->transfers.failure) {
        _saveTransfers();
    }
    if (_saveSources->groups.failure) {
        _saveGroups();
    }
}

void TransferAppController::dismissHistoryWarning() {
    if (_historyWarning.isEmpty()) {
        return;
    }
    _historyWarning.clear();
    _notify();
}

bool TransferAppController::_acceptsNewGroup(const GroupConversation &group) const {
    const bool known = std::any_of(_knownGroups.cbegin(), _knownGroups.cend(),
                                   [&](const GroupConversation &g) { return g.id == group.id; });
    return known || (group.members.size() <= kGroupMemberLimit && _knownGroups.size() < kPeerGroupLimit);
}

void TransferAppController::_dropExcessGroups() {
    // Groups from before the limits existed: the most recent ones stay, and every group this
    // copy created; the rest were made by peers and are dropped from the file as well.
    if (!_identity) {
        return;
    }
    const QList<GroupConversation> newestFirst = groups();
    QSet<QString> kept;
    int peerGroups = 0;
    for (const GroupConversation &group : newestFirst) {
        const bool own = !group.members.isEmpty() && group.members.first().id == _identity->id;
        if (own || (peerGroups < kPeerGroupLimit && group.members.size() <= kGroupMemberLimit)) {
            kept.insert(group.id);
            peerGroups += own ? 0 : 1;
        }
    }
    if (kept.size() == _knownGroups.size()) {
        return;
    }
    _knownGroups.removeIf([&](const GroupConversation &group) { return !kept.contains(group.id); });
    _saveGroups();
}

void TransferAppController::_pruneOfflineDevices() {
    // Silent devices go, however they were learned: a peer that once sent a request is not
    // online for ever. Kept are the devices the user connected to and the peers of a
    // conversation in the history, so that an answer can still reach them.
    const DateTime cutoff = DateTime::now().addSeconds(-kSilenceLimitSeconds);
    QSet<QString> inConversation;
    for (const IncomingMessage &message : _messageHistory) {
        inConversation.insert(message.deviceId);
    }
    for (const FileTransferTask &task : _transferHistory) {
        inConversation.insert(task.deviceId);
    }
    QStringList expired;
    for (auto it = _knownDevices.cbegin(); it != _knownDevices.cend(); ++it) {
        const bool kept = !it->discovered && (_connectedDeviceIds.contains(it.key()) || inConversation.contains(it.key()));
        if (it->lastSeenAt < cutoff && !kept) {
            expired.append(it.key());
        }
    }
    if (expired.isEmpty()) {
        return;
    }
    for (const QString &id : expired) {
        _forgetDevice(id);
    }
    _notify();
}

QCoro::Task<void> TransferAppController::_loadSettings(std::shared_ptr<const bool> abandoned) {
    if (_settingsLoaded) {
        co_return;
    }
    _settingsLoaded = true;
    QPointer<TransferAppController> self(this);
    auto store = _settingsStore;
    std::exception_ptr failure;
    std::optional<AppSettings> loaded;
    auto loading = store->load();
    try {
        loaded = co_await std::move(loading);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || (abandoned && *abandoned)) {
        co_return;
    }
    if (failure) {
        _status = QStringLiteral("Settings could not be loaded: ") + errorText(failure);
    } else {
        _settings = *loaded;
    }
}

namespace {

// Loads one history file. One that cannot be loaded is moved aside, so that the next save
// does not replace what may still be recovered from it; `problems` gets a line saying so.
// Yields nothing for such a file; `setAside` tells whether it is out of the way.
template <typename Record>
QCoro::Task<std::optional<QList<Record>>> loadHistoryFile(QCoro::Task<QList<Record>> loading, QString path,
                                                          std::shared_ptr<const bool> abandoned,
                                                          std::shared_ptr<QStringList> problems, bool *setAside) {
    std::exception_ptr failure;
    try {
        QList<Record> records = co_await std::move(loading);
        co_return records;
    } catch (...) {
        failure = std::current_exception();
    }
    *setAside = false;
    if (abandoned && *abandoned) {
        co_return std::nullopt;  // too late: the file is left alone
    }
    const QString name = QFileInfo(path).fileName();
    try {
        const QString kept = FileTransferHistoryStore::setAside(path);
        *setAside = true;
        problems->append(
            QStringLiteral("%1 was kept as %2 (%3)").arg(name, QFileInfo(kept).fileName(), errorText(failure)));
    } catch (...) {
        problems->append(QStringLiteral("%1 is left as it is and not saved (%2; %3)")
                             .arg(name, errorText(failure), errorText(std::current_exception())));
    }
    co_return std::nullopt;
}

}  // namespace

QCoro::Task<void> TransferAppController::_loadHistory(std::shared_ptr<const bool> abandoned) {
    if (_historyLoaded) {
        co_return;
    }
    _historyLoaded = true;
    QPointer<TransferAppController> self(this);
    auto store = _historyStore;
    auto sources = _saveSources;
    // Each file is loaded on its own: one that cannot be read costs only its own records.
    // Until its load has ended, what a file holds is unknown and nothing replaces it.
    sources->messages.held = sources->transfers.held = sources->groups.held = true;
    const auto problems = std::make_shared<QStringList>();
    bool messagesAside = false;
    bool transfersAside = false;
    bool groupsAside = false;
    auto loadingMessages =
        loadHistoryFile(store->loadMessages(), store->messagesPath(), abandoned, problems, &messagesAside);
    const std::optional<QList<IncomingMessage>> messages = co_await std::move(loadingMessages);
    auto loadingTransfers =
        loadHistoryFile(store->loadTransfers(), store->transfersPath(), abandoned, problems, &transfersAside);
    const std::optional<QList<FileTransferTask>> transfers = co_await std::move(loadingTransfers);
    auto loadingGroups = loadHistoryFile(store->loadGroups(), store->groupsPath(), abandoned, problems, &groupsAside);
    const std::optional<QList<GroupConversation>> groups = co_await std::move(loadingGroups);
    if (!self || (abandoned && *abandoned)) {
        co_return;
    }
    // Emitted when this load ends, after the collections are filled.
    const auto announce = qScopeGuard([self] {
        if (self) {
            Q_EMIT self->historyLoadEnded();
        }
    });
    sources->messages.held = !messages && !messagesAside;
    sources->transfers.held = !transfers && !transfersAside;
    sources->groups.held = !groups && !groupsAside;
    if (!problems->isEmpty()) {
        _historyWarning = QStringLiteral("History could not be loaded: ") + problems->join(QStringLiteral("; "));
        _status = _historyWarning;
        _notify();
    }
    _knownGroups.clear();
    QHash<QString, qsizetype> groupIndex;
    for (const GroupConversation &group : groups.value_or(QList<GroupConversation>())) {
        const auto stored = groupIndex.constFind(group.id);
        if (stored == groupIndex.cend()) {
            groupIndex.insert(group.id, _knownGroups.size());
            _knownGroups.append(group);
        } else {
            _knownGroups[*stored] = group;
        }
    }
    _messageHistory = messages.value_or(QList<IncomingMessage>()).mid(0, kMessageHistoryLimit);
    // Bounded before transfers cut off by the end of the program turn into failures, so that
    // what was saved while they ran all comes back.
    QList<FileTransferTask> stored = transfers.value_or(QList<FileTransferTask>());
    _boundTransferHistory(stored);
    _transferHistory.clear();
    for (const FileTransferTask &task : std::as_const(stored)) {
        _transferHistory.append(_restoreTransfer(task));
    }
    if (!_messageHistory.isEmpty() || !_transferHistory.isEmpty()) {
        _notify();
    }
}

void TransferAppController::_boundTransferHistory(QList<FileTransferTask> &transfers) {
    for (qsizetype i = transfers.size() - 1; i > 0 && transfers.size() > kTransferHistoryLimit; --i) {
        if (isFinal(transfers.at(i).status)) {
            transfers.removeAt(i);
        }
    }
}

FileTransferTask TransferAppController::_restoreTransfer(const FileTransferTask &task) {
    switch (task.status) {
    case FileTransferStatus::waitingForReceiver:
    case FileTransferStatus::awaitingDecision:
    case FileTransferStatus::transferring: {
        FileTransferTask::Changes changes;
        changes.status = FileTransferStatus::failed;
        changes.errorMessage = QStringLiteral("Transfer interrupted before the app closed.");
        return task.copyWith(changes);
    }
    default:
        return task;
    }
}

// ---------------------------------------------------------------------------------------------
// Messaging and files

DeviceIdentity TransferAppController::_requireIdentity() const {
    if (!_identity) {
        throw StateError(kIdentityNotReady);
    }
    return *_identity;
}

QString TransferAppController::_fileName(const QString &file) {
    QString path = file;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return path.split(QLatin1Char('/')).last();
}

void TransferAppController::_recordOutboundMessage(const QString &deviceId, const QString &deviceName,
                                                   MessageKind kind, const QString &content,
                                                   const std::optional<GroupConversation> &group,
                                                   const QString &imageNote) {
    IncomingMessage message;
    message.id = IncomingMessage::newId();
    message.deviceId = deviceId;
    message.deviceName = deviceName;
    message.kind = kind;
    message.content = content;
    message.receivedAt = DateTime::now();
    message.isOutbound = true;
    if (group) {
        message.groupId = group->id;
        message.groupName = group->name;
        message.groupMembers = group->members;
    }
    message.imageNote = imageNote;
    _rememberMessage(message);
}

QCoro::Task<void> TransferAppController::sendMessage(QString content, RemoteDevice device,
                                                     MessageKind kind) {
    const DeviceIdentity identity = _requireIdentity();
    QPointer<TransferAppController> self(this);
    auto client = _client;
    auto sending = client->sendMessage(device, content, kind, identity, localEndpoint(), std::nullopt);
    co_await std::move(sending);
    if (!self) {
        co_return;
    }
    _recordOutboundMessage(device.id, device.name, kind, content, std::nullopt, QString());
}

QCoro::Task<void> TransferAppController::sendSticker(RemoteDevice device, QString sticker) {
    return sendMessage(std::move(sticker), std::move(device), MessageKind::sticker);
}

QCoro::Task<bool> TransferAppController::_sendFileTo(RemoteDevice device, QString file,
                                                     std::optional<GroupConversation> group,
                                                     std::optional<MessageKind> messageKind,
                                                     QString imageNote) {
    const DeviceIdentity identity = _requireIdentity();
    const QString fileName = _fileName(file);
    const qint64 size = readFileSize(file);

    FileTransferTask task;
    task.id = FileTransferTask::newId();
    task.direction = FileTransferDirection::send;
    task.deviceId = device.id;
    task.deviceName = device.name;
    task.fileName = fileName;
    task.totalBytes = size;
    task.transferredBytes = 0;
    task.status = FileTransferStatus::waitingForReceiver;
    task.createdAt = DateTime::now();
    task.localPath = file;
    if (group) {
        task.groupId = group->id;
        task.groupName = group->name;
    }
    _rememberTransfer(task);

    QPointer<TransferAppController> self(this);
    auto client = _client;
    auto onProgress = [self, task](qint64 sent) {
        if (!self) {
            return;
        }
        FileTransferTask::Changes changes;
        changes.transferredBytes = sent;
        changes.status = FileTransferStatus::transferring;
        self->_rememberTransfer(task.copyWith(changes));
    };
    FileTransferTask::Changes outcome;
    bool succeeded = false;
    auto sending = client->sendFile(device, file, onProgress, identity, localEndpoint(), task.id, group,
                                    imageNote, messageKind);
    try {
        co_await std::move(sending);
        outcome.transferredBytes = size;
        outcome.status = FileTransferStatus::completed;
        succeeded = true;
    } catch (const FileTransferRejectedException &) {
        outcome.status = FileTransferStatus::rejected;
        outcome.errorMessage = QStringLiteral("The receiver rejected the file.");
    } catch (...) {
        outcome.status = FileTransferStatus::failed;
        outcome.errorMessage = errorText(std::current_exception());
    }
    if (!self) {
        co_return false;
    }
    _rememberTransfer(task.copyWith(outcome));
    co_return succeeded;
}

QCoro::Task<void> TransferAppController::sendFile(RemoteDevice device, QString file,
                                                  std::optional<GroupConversation> group) {
    auto sending = _sendFileTo(std::move(device), std::move(file), std::move(group), std::nullopt, QString());
    co_await std::move(sending);
}

QCoro::Task<void> TransferAppController::_sendInlineMedia(RemoteDevice device, QString file,
                                                          MessageKind kind, QString imageNote) {
    QPointer<TransferAppController> self(this);
    auto sending = _sendFileTo(device, file, std::nullopt, kind, imageNote);
    const bool sent = co_await std::move(sending);
    if (!sent || !self) {
        co_return;
    }
    _recordOutboundMessage(device.id, device.name, kind, file, std::nullopt, imageNote);
}

QCoro::Task<void> TransferAppController::sendImage(RemoteDevice device, QString file, QString imageNote) {
    return _sendInlineMedia(std::move(device), std::move(file), MessageKind::image, std::move(imageNote));
}

QCoro::Task<void> TransferAppController::sendAudio(RemoteDevice device, QString file) {
    return _sendInlineMedia(std::move(device), std::move(file), MessageKind::audio, QString());
}

QCoro::Task<void> TransferAppController::sendVideo(RemoteDevice device, QString file) {
    return _sendInlineMedia(std::move(device), std::move(file), MessageKind::video, QString());
}

QList<RemoteDevice> TransferAppController::_recipientDevicesFor(const GroupConversation &group) const {
    const DeviceIdentity identity = _requireIdentity();
    QList<RemoteDevice> recipients;
    for (const GroupMember &member : group.members) {
        if (member.id == identity.id || !member.isReachable()) {
            continue;
        }
        const auto known = _knownDevices.constFind(member.id);
        recipients.append(known != _knownDevices.cend() ? *known : member.toRemoteDevice());
    }
    return recipients;
}

GroupConversation TransferAppController::_freshGroup(const GroupConversation &group) const {
    const auto stored = std::find_if(_knownGroups.begin(), _knownGroups.end(),
                                     [&](const GroupConversation &known) { return known.id == group.id; });
    return stored != _knownGroups.end() ? *stored : group;
}

namespace {

QCoro::Task<void> finishedTask() { co_return; }

template <typename T>
QCoro::Task<void> ignoreResult(QCoro::Task<T> task) {
    co_await std::move(task);
}

// One member's part of a group message; a failure is kept under the member's index.
QCoro::Task<void> deliverGroupMessage(std::shared_ptr<TransferClient> client, RemoteDevice recipient, QString content,
                                      MessageKind kind, DeviceIdentity identity, std::optional<QString> senderEndpoint,
                                      GroupConversation group, std::shared_ptr<QStringList> failures, int index) {
    auto sending = client->sendMessage(recipient, content, kind, identity, senderEndpoint, group);
    try {
        co_await std::move(sending);
    } catch (...) {
        (*failures)[index] = recipient.name + QStringLiteral(": ") + errorText(std::current_exception());
    }
}

}  // namespace

QCoro::Task<void> TransferAppController::sendGroupMessage(QString content, GroupConversation group,
                                                          MessageKind kind) {
    const DeviceIdentity identity = _requireIdentity();
    const QList<RemoteDevice> recipients = _recipientDevicesFor(group);
    QPointer<TransferAppController> self(this);
    auto client = _client;
    // One entry per recipient, so the failures read in member order whatever order they came in.
    auto failures = std::make_shared<QStringList>(recipients.size(), QString());
    auto sendTo = [self, client, recipients, content, kind, identity, group, failures](int index) {
        if (!self) {
            return finishedTask();
        }
        return deliverGroupMessage(client, recipients[index], content, kind, identity, self->localEndpoint(),
                                   self->_freshGroup(group), failures, index);
    };
    auto sending = forEachBounded(int(recipients.size()), kGroupSendConcurrency, sendTo);
    co_await std::move(sending);
    if (!self) {
        co_return;
    }
    GroupConversation recorded = group;
    recorded.members = _freshGroup(group).members;
    _recordOutboundMessage(group.id, group.name, kind, content, recorded, QString());
    failures->removeAll(QString());
    if (!failures->isEmpty()) {
        throw StateError(QStringLiteral("Some group members could not be reached: ") +
                         failures->join(QStringLiteral("; ")));
    }
}

QCoro::Task<void> TransferAppController::sendGroupSticker(GroupConversation group, QString sticker) {
    return sendGroupMessage(std::move(sticker), std::move(group), MessageKind::sticker);
}

QCoro::Task<void> TransferAppController::sendGroupFile(QString file, GroupConversation group) {
    _requireIdentity();
    const GroupConversation current = _freshGroup(group);
    const QList<RemoteDevice> recipients = _recipientDevicesFor(current);
    QPointer<TransferAppController> self(this);
    auto sendTo = [self, recipients, file, current](int index) {
        if (!self) {
            return finishedTask();
        }
        return ignoreResult(self->_sendFileTo(recipients[index], file, current, std::nullopt, QString()));
    };
    auto sending = forEachBounded(int(recipients.size()), kGroupSendConcurrency, sendTo);
    co_await std::move(sending);
}

QCoro::Task<void> TransferAppController::_sendGroupInlineMedia(QString file, GroupConversation group,
                                                               MessageKind kind, QString imageNote) {
    _requireIdentity();
    const GroupConversation current = _freshGroup(group);
    const QList<RemoteDevice> recipients = _recipientDevicesFor(current);
    QPointer<TransferAppController> self(this);
    auto sendTo = [self, recipients, file, current, kind, imageNote](int index) {
        if (!self) {
            return finishedTask();
        }
        return ignoreResult(self->_sendFileTo(recipients[index], file, current, kind, imageNote));
    };
    auto sending = forEachBounded(int(recipients.size()), kGroupSendConcurrency, sendTo);
    co_await std::move(sending);
    if (!self) {
        co_return;
    }
    _recordOutboundMessage(current.id, current.name, kind, file, current, imageNote);
}

QCoro::Task<void> TransferAppController::sendGroupImage(QString file, GroupConversation group,
                                                        QString imageNote) {
    return _sendGroupInlineMedia(std::move(file), std::move(group), MessageKind::image,
                                 std::move(imageNote));
}

QCoro::Task<void> TransferAppController::sendGroupAudio(QString file, GroupConversation group) {
    return _sendGroupInlineMedia(std::move(file), std::move(group), MessageKind::audio, QString());
}

QCoro::Task<void> TransferAppController::sendGroupVideo(QString file, GroupConversation group) {
    return _sendGroupInlineMedia(std::move(file), std::move(group), MessageKind::video, QString());
}

void TransferAppController::acceptTransfer(const QString &id) {
    if (_server) {
        _server->acceptTransfer(id);
    }
}

bool TransferAppController::awaitsDecision(const QString &id) const {
    return _server && _server->awaitsDecision(id);
}

void TransferAppController::rejectTransfer(const QString &id) {
    if (_server) {
        _server->rejectTransfer(id);
    }
    _dismissTransfer(id);
}

void TransferAppController::_dismissTransfer(const QString &id) {
    _dismissedTransferIds.insert(id);
    const auto removed = _transferHistory.removeIf([&](const FileTransferTask &task) { return task.id == id; });
    if (removed > 0) {
        _saveTransfers();
        _notify();
    }
}

void TransferAppController::updateMessageImageNote(const QString &imageNote, const QString &messageId) {
    const auto found = std::find_if(_messageHistory.begin(), _messageHistory.end(),
                                    [&](const IncomingMessage &message) { return message.id == messageId; });
    if (found == _messageHistory.end()) {
        return;
    }
    *found = found->copyWith(imageNote);
    _saveMessages();
    _notify();
}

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
