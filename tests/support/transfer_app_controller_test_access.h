#pragma once
// Reaches the controller's internal record keeping, for events that a test cannot cause
// through a real service (LAN discovery stays off in tests).

#include "application/transfer_app_controller.h"

namespace tavvel {

class TransferAppControllerTestAccess {
public:
    static void rememberDevice(TransferAppController &controller, const RemoteDevice &device) {
        controller._rememberDevice(device);
    }
    static void rememberMessage(TransferAppController &controller, const IncomingMessage &message) {
        controller._rememberMessage(message);
    }
    static void rememberTransfer(TransferAppController &controller, const FileTransferTask &task) {
        controller._rememberTransfer(task);
    }
    static constexpr std::chrono::milliseconds progressSaveInterval = TransferAppController::kProgressSaveInterval;
    static QString fileName(const QString &file) { return TransferAppController::_fileName(file); }
    static FileTransferTask restoreTransfer(const FileTransferTask &task) {
        return TransferAppController::_restoreTransfer(task);
    }
    // The running peer server; null while the controller is not started.
    static LocalHttpServer *server(TransferAppController &controller) { return controller.m_server; }
};

}  // namespace tavvel
