/*
 * Resolves the data directory first and then builds the file-backed stores and the controller over
 * that one path.
 */
#include "application/transfer_app_setup.h"

#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/app_support_directory.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/transfer_history_store.h"

namespace tavvel {

// The options come by value because the coroutine waits before it uses them.
QCoro::Task<std::unique_ptr<TransferAppController>>
createTransferAppController(TransferAppController::Options options) {
    // A failure here ends the coroutine before any store exists.
    const QString directory = co_await resolveAppSupportDirectory();
    co_return std::make_unique<TransferAppController>(
        std::make_shared<FileTransferHistoryStore>(directory),
        std::make_shared<FileDeviceIdentityStore>(directory, QStringLiteral("default")),
        std::make_shared<FileAppSettingsStore>(directory), std::move(options));
}

}  // namespace tavvel
