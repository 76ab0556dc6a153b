#include "cli/cli_peer.h"

#include "domain/errors.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/app_support_directory.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/transfer_history_store.h"

#include <QCoro/QCoroTimer>
#include <QElapsedTimer>

namespace tavvel::cli {

QString failureText(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const TavvelError &failure) {
        return failure.text();
    } catch (const CliFailure &failure) {
        return failure.text();
    } catch (const std::exception &failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

CliPeer::~CliPeer() = default;

QCoro::Task<std::unique_ptr<CliPeer>> CliPeer::create(Options options) {
    std::unique_ptr<CliPeer> peer(new CliPeer());
    peer->_options = std::move(options);
    auto resolving = resolveAppSupportDirectory();
    peer->_dataDirectory = co_await std::move(resolving);
    peer->_history = std::make_shared<FileTransferHistoryStore>(peer->_dataDirectory);
    peer->_identity = std::make_shared<FileDeviceIdentityStore>(peer->_dataDirectory, QStringLiteral("default"));
    peer->_settings = std::make_shared<FileAppSettingsStore>(peer->_dataDirectory);
    TransferAppController::Options controllerOptions;
    controllerOptions.discoveryEnabled = peer->_options.discovery;
    peer->_controller = std::make_unique<TransferAppController>(peer->_history, peer->_identity, peer->_settings,
                                                                controllerOptions);
    co_return peer;
}

QCoro::Task<void> CliPeer::start() {
    auto starting = _controller->start();
    co_await std::move(starting);
    if (!_controller->isOnline()) {
        throw CliFailure(_controller->status().value_or(QStringLiteral("The local service did not start.")));
    }
}

QCoro::Task<void> CliPeer::applyName() {
    const QString name = _options.name.trimmed();
    if (!name.isEmpty() && _controller->identity() && _controller->identity()->name != name) {
        auto renaming = _controller->updateProfile(QString(), name);
        co_await std::move(renaming);
    }
}

QCoro::Task<void> CliPeer::settle(std::chrono::milliseconds limit) {
    QElapsedTimer waited;
    waited.start();
    const auto idle = [this] {
        return _history->messagesWriter().isIdle() && _history->transfersWriter().isIdle()
               && _history->groupsWriter().isIdle() && _identity->writer().isIdle() && _settings->writer().isIdle();
    };
    while (!idle() && waited.elapsed() < limit.count()) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
}

int CliPeer::transferHistoryWrites() const { return _history->transfersWriter().writeCount(); }

int CliPeer::transferHistorySaveRequests() const { return _history->transfersWriter().requestCount(); }

}  // namespace tavvel::cli
