/*
 * Brings up one peer on a data folder and ends it without cutting off file writes. create() finds
 * the folder, takes the lock and builds the stores and the controller; start() then applies the
 * wanted name and brings the controller online; settle() belongs before the process ends. The lock
 * decides how the peer behaves: when it does not allow writing, the controller saves no history
 * and is not announced, and start() refuses a new name.
 */
#include "cli/cli_peer.h"

#include "cli/cli_command.h"
#include "cli/data_folder_lock.h"

#include "domain/errors.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/app_support_directory.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/safe_file_writer.h"
#include "infrastructure/storage/transfer_history_store.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>
#include <QFile>

namespace tavvel::cli {

// Defined here because the header only declares DataFolderLock, and unique_ptr needs the whole
// type to delete it. The controller is the last member, so it goes before the lock and the stores.
CliPeer::~CliPeer() = default;

namespace {

// The port of the serve that holds a data folder, as it left it there.
std::optional<int> servePort(const QString &directory) {
    QFile file(serveStateFile(directory));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    try {
        const qint64 port = requiredInteger(parseJsonObject(file.readAll()), "port");
        // Checked as a 64-bit value, before the conversion to int could change it.
        if (port > 0 && port <= 65535) {
            return int(port);
        }
    } catch (const TavvelError &) {
    }
    // Content that fails to parse and a port out of range both count as no port, and create() goes
    // on without one.
    return std::nullopt;
}

}  // namespace

QCoro::Task<std::unique_ptr<CliPeer>> CliPeer::create(Options options) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<CliPeer> peer(new CliPeer());
    peer->m_options = std::move(options);
    auto resolving = resolveAppSupportDirectory();
    peer->m_dataDirectory = co_await std::move(resolving);
    // The lock has to be held before the controller options are set, since mayWriteDataFolder()
    // reads it below.
    if (peer->m_options.serve) {
        auto locking =
            DataFolderLock::forServe(peer->m_dataDirectory, peer->m_options.waitingForFolder, peer->m_options.stopped);
        peer->m_lock = co_await std::move(locking);
    } else {
        auto locking = DataFolderLock::forCommand(peer->m_dataDirectory, peer->m_options.waitingForFolder,
                                                  peer->m_options.stopped);
        peer->m_lock = co_await std::move(locking);
    }
    peer->m_history = std::make_shared<FileTransferHistoryStore>(peer->m_dataDirectory);
    peer->m_identity = std::make_shared<FileDeviceIdentityStore>(peer->m_dataDirectory, QStringLiteral("default"));
    peer->m_settings = std::make_shared<FileAppSettingsStore>(peer->m_dataDirectory);
    TransferAppController::Options controllerOptions;
    controllerOptions.discoveryEnabled = peer->m_options.discovery;
    controllerOptions.announce = !peer->m_options.listenOnly;
    controllerOptions.tls = peer->m_options.tls;
    controllerOptions.encryptedOnly = peer->m_options.encryptedOnly;
    if (!peer->mayWriteDataFolder()) {
        // The running serve is this device: peers keep its address, and its history stays its own.
        controllerOptions.savesHistory = false;
        // Overrides the value taken from listenOnly above.
        controllerOptions.announce = false;
        controllerOptions.advertisedPort = servePort(peer->m_dataDirectory);
    }
    peer->_controller =
        std::make_unique<TransferAppController>(peer->m_history, peer->m_identity, peer->m_settings, controllerOptions);
    co_return peer;
}

// Without a lock the answer is no.
bool CliPeer::mayWriteDataFolder() const { return m_lock && m_lock->mayWrite(); }

QCoro::Task<void> CliPeer::start() {
    // A name of spaces only counts as none and keeps the stored one.
    const QString name = m_options.name.trimmed();
    if (!name.isEmpty()) {
        auto loading = m_identity->loadOrCreate();
        const DeviceIdentity stored = co_await std::move(loading);
        // The name already stored needs no write, so it is accepted even beside a running serve.
        if (stored.name != name) {
            if (!mayWriteDataFolder()) {
                throw CliFailure(QStringLiteral("a `tavvel-cli serve` is running with this data folder as \"%1\"; "
                                                "--name cannot rename it (stop it first)")
                                     .arg(stored.name));
            }
            // Saved before the controller starts, as both use the same identity store. The emoji
            // is carried over unchanged.
            auto saving = m_identity->save(stored.copyWith(name, stored.avatarEmoji));
            co_await std::move(saving);
        }
    }
    auto starting = _controller->start();
    co_await std::move(starting);
    // The controller's start can end without it being online; its status then gives the reason, or
    // the fixed text if it has none.
    if (!_controller->isOnline()) {
        throw CliFailure(_controller->status().value_or(QStringLiteral("The local service did not start.")));
    }
    // The controller bounds the discovery start by its own time limit.
    while (_controller->discoveryState() == TransferAppController::DiscoveryState::starting) {
        // Sleeping hands control back to the event loop; a blocking wait would keep discovery from
        // getting any further.
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
}

QCoro::Task<void> CliPeer::settle(std::chrono::milliseconds limit) {
    SafeFileWriter::stopResting();
    QElapsedTimer waited;
    waited.start();
    // Gives up quietly at the limit, even with writes still pending. When all writers are idle it
    // returns without sleeping.
    while (!SafeFileWriter::allIdle() && waited.elapsed() < limit.count()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
}

// Needs the history store that create() sets, as does the request count below.
int CliPeer::transferHistoryWrites() const { return m_history->transfersWriter().writeCount(); }

int CliPeer::transferHistorySaveRequests() const { return m_history->transfersWriter().requestCount(); }

}  // namespace tavvel::cli
