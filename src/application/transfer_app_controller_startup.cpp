/*
 * Takes the controller from idle to online by running a fixed table of steps in order, each under
 * its own time limit. A step's work is a coroutine that leaves its result in a shared StartRun,
 * and its optional take function then copies what the controller needs, synchronously. Later steps
 * build on earlier ones: the channels are made before the server that publishes to them, and the
 * server before the step that starts it. Once every step has passed, the collected services move
 * into the controller and discovery starts beside it without being waited for. A step that throws
 * ends the start with a failure status.
 */
#include "application/transfer_app_controller.h"

#include "application/time_limit.h"
#include "application/transfer_app_controller_parts.h"
#include "infrastructure/discovery/ble_nearby_discovery_service.h"
#include "infrastructure/discovery/mdns_discovery_service.h"
#include "infrastructure/http/local_http_server.h"
#include "infrastructure/http/transfer_client.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/partial_receptions.h"
#include "infrastructure/storage/peer_key_store.h"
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

std::span<const TransferAppController::StartStep> TransferAppController::_startSteps() {
    using C = TransferAppController;
    // The order is part of the logic. The history must be loaded before the receive folder is
    // settled against it, the identity take makes the channels that the folder take hands to the
    // server, and only then is there a server to start.
    static const StartStep steps[] = {
        {u"Loading settings", &Options::startupStepTimeout, &C::_loadSettingsStep, nullptr},
        {u"Loading local history", &Options::startupStepTimeout, &C::_loadHistoryStep, nullptr},
        {u"Preparing network access", &Options::startupStepTimeout, &C::_prepareNetworkStep, &C::_takeNetworkReadiness},
        {u"Loading local identity", &Options::startupStepTimeout, &C::_loadIdentityStep, &C::_takeIdentity},
        {u"Opening receive folder", &Options::startupStepTimeout, &C::_openReceiveFolderStep, &C::_takeReceiveFolder},
        {u"Starting local HTTP service", &Options::startupStepTimeout, &C::_startServerStep, nullptr},
        {u"Resolving local address", &Options::addressStepTimeout, &C::_resolveAddressStep, nullptr},
    };
    return steps;
}

// Not a coroutine itself: the status changes and observers are told during the call, and the
// caller then awaits the task returned by the time limit.
QCoro::Task<void> TransferAppController::_runStartupStep(StartStep step, std::shared_ptr<StartRun> run) {
    const QString label = step.label.toString();
    const std::chrono::milliseconds timeout = m_options.*step.timeLimit;
    m_status = label;
    _notify();
    // The lambda holds copies of label and timeout because it can run after this function has
    // returned.
    return withinTimeLimit<void>((this->*step.work)(std::move(run)), timeout, [label, timeout] {
        return std::make_exception_ptr(
            TimeoutError(QStringLiteral("%1 did not finish within %2.").arg(label, durationText(timeout))));
    });
}

// A second call while a start is running, or once online, returns at once and changes nothing.
// After a failed start both flags are false, so it can be called again.
QCoro::Task<void> TransferAppController::start() {
    if (m_isStarting || m_isOnline) {
        co_return;
    }
    // Becomes null when the controller is destroyed. Each wait below can outlast the controller,
    // so this is checked before any member is touched again.
    QPointer<TransferAppController> self(this);
    m_isStarting = true;
    m_status = QStringLiteral("Starting local service");
    _notify();

    std::exception_ptr failure;
    const auto run = std::make_shared<StartRun>();
    // A reference into the run, not a second owner: after _goOnline has moved the services out,
    // this reads as null.
    std::unique_ptr<StartedServices> &services = run->services;
    services = std::make_unique<StartedServices>();
    try {
        bool completed = true;
        for (const StartStep &step : _startSteps()) {
            auto running = _runStartupStep(step, run);
            co_await std::move(running);
            if (!self) {
                co_return;
            }
            // A take that returns false ends the start without an exception. The status it set
            // then stays on show, as with a network that is not ready, because only a caught
            // failure overwrites it below.
            if (step.take && !(this->*step.take)(*run)) {
                completed = false;
                break;
            }
        }
        if (completed) {
            _goOnline(*run);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    *run->abandoned = true;
    // Checked again because a step can also throw after the controller is gone, and that path
    // skips the check in the loop.
    if (!self) {
        co_return;
    }
    if (failure) {
        m_status = QStringLiteral("Startup failed: ") + errorText(failure);
        // A server exists only once the receive folder step has been taken. If an earlier step
        // fails, there is nothing to stop and the services go away with the run.
        if (services && services->server) {
            // Requests it has taken in still end, and what they publish is still recorded; nobody
            // new gets in, since this copy is not online.
            services->server->stopListening();
            // The whole bundle is kept, not just the server, since the server holds plain pointers
            // to the channels in it.
            m_abandonedServices.push_back(std::move(services));
        }
    }
    // Cleared only after the final status is set; _startDiscovery reads this flag to decide
    // whether its own message has to wait.
    m_isStarting = false;
    _notify();
}

// A step's work leaves its result in the run: a time limit may have ended the start while it
// waited, so after waiting it touches the controller only while the start still waits for it
// (the loads check `abandoned`). What the controller takes from the result, `take` takes.

QCoro::Task<void> TransferAppController::_loadSettingsStep(std::shared_ptr<StartRun> run) {
    return _loadSettings(run->abandoned);
}

QCoro::Task<void> TransferAppController::_loadHistoryStep(std::shared_ptr<StartRun> run) {
    return _loadHistory(run->abandoned);
}

QCoro::Task<void> TransferAppController::_prepareNetworkStep(std::shared_ptr<StartRun> run) {
    auto preparing = _prepareNetwork();
    run->readiness = co_await std::move(preparing);
}

bool TransferAppController::_takeNetworkReadiness(StartRun &run) {
    if (!run.readiness.ready) {
        m_status = run.readiness.message;
        return false;
    }
    return true;
}

// The two loads fail differently. An identity that cannot be loaded throws and ends the start,
// while unreadable peer keys are only noted as text for _takeIdentity to report.
QCoro::Task<void> TransferAppController::_loadIdentityStep(std::shared_ptr<StartRun> run) {
    auto identityStore = m_identityStore;
    auto loading = identityStore->loadOrCreate();
    run->identity = co_await std::move(loading);
    auto peerKeys = m_peerKeys;
    auto loadingKeys = peerKeys->load();
    try {
        co_await std::move(loadingKeys);
    } catch (...) {
        // The file stays as it is and is not written; without pins no device counts as proven.
        run->peerKeysFailure = errorText(std::current_exception());
    }
}

bool TransferAppController::_takeIdentity(StartRun &run) {
    m_identity = run.identity;
    if (run.peerKeysFailure) {
        qCWarning(lcApp) << "The keys of known devices could not be read:" << *run.peerKeysFailure;
        const QString warning =
            QStringLiteral("The keys of known devices could not be read (%1); the file was left as it is, and no "
                           "device counts as verified until it is mended or removed.")
                .arg(*run.peerKeysFailure);
        // An earlier warning is kept and this one is added after a space, so neither hides the
        // other.
        m_historyWarning = m_historyWarning.isEmpty() ? warning : m_historyWarning + QLatin1Char(' ') + warning;
    }
    // The credentials are read here and not earlier because the identity store has finished
    // loadOrCreate() by now.
    if (_tlsOn()) {
        m_client->setCredentials(m_identityStore->credentials());
    }
    _dropExcessGroups();
    _notify();
    StartedServices &services = *run.services;
    services.messageChannel = std::make_unique<IncomingMessageChannel>();
    services.transferChannel = std::make_unique<FileTransferTaskChannel>();
    services.deviceChannel = std::make_unique<RemoteDeviceChannel>();
    // Subscribed before the server accepts anything: a channel keeps no events, and a
    // peer is told that its message arrived as soon as it is published.
    connect(services.messageChannel.get(), &IncomingMessageChannel::published, this,
            &TransferAppController::_rememberMessage);
    connect(services.transferChannel.get(), &FileTransferTaskChannel::published, this,
            &TransferAppController::_rememberTransfer);
    connect(services.deviceChannel.get(), &RemoteDeviceChannel::published, this,
            &TransferAppController::_rememberDevice);
    return true;
}

QCoro::Task<void> TransferAppController::_openReceiveFolderStep(std::shared_ptr<StartRun> run) {
    auto opening = _receiveDirectory();
    run->receiveDirectory = co_await std::move(opening);
}

// Needs the history already loaded, since that is what the partial files are compared with. The
// records are saved only when something was settled.
bool TransferAppController::_takeReceiveFolder(StartRun &run) {
    // Receptions the last run left unfinished: what arrived is kept where it could resume,
    // what no record refers to any more is removed.
    if (settlePartialReceptions(run.receiveDirectory, m_transferHistory) > 0) {
        _saveTransfers();
        _notify();
    }
    StartedServices &services = *run.services;
    // The channels are passed as plain pointers and stay owned by the same StartedServices, so the
    // bundle has to be moved or kept as a whole.
    services.server =
        std::make_unique<LocalHttpServer>(run.identity, services.messageChannel.get(), services.deviceChannel.get(),
                                          run.receiveDirectory, services.transferChannel.get());
    if (_tlsOn()) {
        services.server->setCredentials(m_identityStore->credentials());
    }
    // The lookup asks the key store on each call and gives an empty result for a device without a
    // pinned key. It captures the store, not the controller.
    services.server->setPinnedKeyLookup([peerKeys = m_peerKeys](const QString &deviceId) {
        std::optional<LocalHttpServer::PinnedSenderKey> rule;
        if (const auto pinned = peerKeys->find(deviceId)) {
            rule = LocalHttpServer::PinnedSenderKey{pinned->publicKey, pinned->tls};
        }
        return rule;
    });
    // The server lives inside this controller: the history it reads is always there.
    services.server->setTransferLookup([this](const QString &taskId) { return _transfer(taskId); });
    return true;
}

QCoro::Task<void> TransferAppController::_startServerStep(std::shared_ptr<StartRun> run) {
    return run->services->server->start();
}

QCoro::Task<void> TransferAppController::_resolveAddressStep(std::shared_ptr<StartRun> run) {
    auto resolving = _resolveStartupHostAddress();
    run->address = co_await std::move(resolving);
}

// The order matters: discovery below reads the port through m_server, so the services are taken
// over first. Moving the bundle does not move the server object, so the plain pointer stays valid
// as long as m_services holds it.
void TransferAppController::_goOnline(StartRun &run) {
    m_services = std::move(run.services);
    m_server = m_services->server.get();
    m_hostAddress = run.address;
    _applyEncryptedOnly();

    _startDiscoveryServices(run.address);

    // Owned by the controller through its parent, so it stops when the controller is destroyed.
    m_pruneTimer = new QTimer(this);
    m_pruneTimer->setInterval(m_options.pruneInterval);
    connect(m_pruneTimer, &QTimer::timeout, this, &TransferAppController::_pruneOfflineDevices);
    m_pruneTimer->start();

    m_isOnline = true;
    m_status = run.readiness.message + QStringLiteral(" Listening on port ") + QString::number(m_server->port());
}

// A function given in the options replaces the platform's own preparation; _receiveDirectory and
// the address lookup can be replaced in the same way.
QCoro::Task<PlatformNetworkReadiness> TransferAppController::_prepareNetwork() {
    if (m_options.prepareNetwork) {
        return m_options.prepareNetwork();
    }
    return m_networkPreparation->prepare();
}

QCoro::Task<QString> TransferAppController::_receiveDirectory() {
    if (m_options.receiveDirectory) {
        return m_options.receiveDirectory();
    }
    return resolveReceiveDirectory();
}

QCoro::Task<QString> TransferAppController::_resolveStartupHostAddress() {
    // This limit lies inside the step's own addressStepTimeout and should be the shorter one. If
    // the outer limit ran out first, the whole start would fail instead of falling back to
    // loopback.
    auto lookup =
        m_options.preferredAddress ? m_options.preferredAddress() : MdnsDiscoveryService::preferredIpv4Address();
    auto bounded = withinTimeLimit<QString>(std::move(lookup), m_options.addressLookupTimeout, [] {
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

// With discovery switched off or no identity, neither the mDNS nor the Bluetooth service is
// created and the discovery state stays as it was.
void TransferAppController::_startDiscoveryServices(const QString &address) {
    if (!m_options.discoveryEnabled || !m_identity) {
        return;
    }
    m_discovery = std::make_unique<MdnsDiscoveryService>(*m_identity, m_server->port());
    m_discovery->setListenOnly(!m_options.announce);
    m_discovery->setAnnouncesTls(_tlsOn());
    // An address this copy chose itself follows the host's interfaces (a new lease); the
    // endpoint it shows, gives out in codes and advertises nearby moves with it.
    m_discovery->setFollowsInterfaces(!m_options.preferredAddress);
    connect(m_discovery.get(), &MdnsDiscoveryService::announcedAddressChanged, this, [this](const QString &address) {
        m_hostAddress = address;
        // The mDNS service is started before m_nearby is created, so an address change can arrive
        // while there is no nearby service to update.
        if (m_nearby && m_identity) {
            detachQuietly(m_nearby->updateIdentity(*m_identity, localEndpoint()));
        }
        _notify();
    });
    // Set before the call below, because a discovery start that ends at once writes running or
    // failed, and that must not be overwritten.
    m_discoveryState = DiscoveryState::starting;
    connect(m_discovery->devices(), &RemoteDeviceChannel::published, this, &TransferAppController::_rememberDevice);
    // Not awaited: the controller goes online while discovery is still coming up, and the outcome
    // arrives later through m_discoveryState. Its errors are caught inside.
    _startDiscovery(m_discovery.get(), address);

    m_nearby = std::make_unique<BleNearbyDiscoveryService>(m_bleExchange.get(), *m_identity, localEndpoint(), m_client);
    connect(m_nearby->devices(), &RemoteDeviceChannel::published, this, &TransferAppController::_rememberDevice);
    detachQuietly(m_nearby->start());
}

// The address is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<void> TransferAppController::_startDiscovery(MdnsDiscoveryService *discovery, QString address) {
    QPointer<TransferAppController> self(this);
    std::exception_ptr failure;
    auto bounded = withinTimeLimit<void>(
        discovery->start(address), m_options.discoveryStartTimeout, [limit = m_options.discoveryStartTimeout] {
            return std::make_exception_ptr(
                TimeoutError(QStringLiteral("Discovery start did not finish within %1.").arg(durationText(limit))));
        });
    try {
        co_await std::move(bounded);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) {
        co_return;
    }
    m_discoveryState = failure ? DiscoveryState::failed : DiscoveryState::running;
    // Success leaves m_status alone, so the line with the listening port stays visible.
    if (!failure) {
        _notify();
        co_return;
    }
    m_discoveryFailure = errorText(failure);
    // A start that fails at once must not be hidden by the start's own final status line.
    if (m_isStarting) {
        // A sleep of zero goes back to the event loop once. The running start() can then write its
        // last status and clear m_isStarting before the failure text replaces it.
        co_await QCoro::sleepFor(std::chrono::milliseconds(0));
        if (!self) {
            co_return;
        }
    }
    // A discovery failure is not fatal: the server keeps running and can still be reached by
    // address.
    m_status = QStringLiteral("Local service is online. Nearby discovery is unavailable: ") + errorText(failure);
    _notify();
}

}  // namespace tavvel
