#include "application/transfer_app_controller.h"

#include "application/transfer_app_controller_parts.h"
#include "application/time_limit.h"
#include "infrastructure/discovery/ble_nearby_discovery_service.h"
#include "infrastructure/discovery/mdns_discovery_service.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/partial_receptions.h"
#include "infrastructure/storage/receive_directory.h"

#include <QCoro/QCoroTimer>
#include <QPointer>
#include <QTimer>

// co_await takes names only: see "Coroutines and g++ 12" in README.md.

namespace tavvel {

using namespace controller_parts;

namespace {

const QString kLoopbackAddress = QStringLiteral("127.0.0.1");

}  // namespace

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
            // It goes on answering peers, so what it publishes is still recorded.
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

}  // namespace tavvel
