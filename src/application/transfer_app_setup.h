#pragma once
// How a program builds its controller: the application data directory, the three stores
// over it and the controller that owns them.

#include "application/transfer_app_controller.h"

#include <QCoro/QCoroTask>

#include <memory>

namespace tavvel {

// Resolves the application data directory (with the current storage overrides) and builds
// the controller over it; the caller starts it. Throws FileSystemError when no data
// directory can be created, in which case the program cannot run.
QCoro::Task<std::unique_ptr<TransferAppController>>
createTransferAppController(TransferAppController::Options options = TransferAppController::Options());

}  // namespace tavvel
