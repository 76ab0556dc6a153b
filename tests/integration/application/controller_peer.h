#pragma once
// A controller with its own data and receive folders, its server on loopback and discovery
// off, so that several can talk to each other inside one test process.

#include "application/transfer_app_controller.h"
#include "coro_test.h"
#include "domain/errors.h"
#include "domain/json.h"
#include "infrastructure/discovery/platform_network_preparation.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/transfer_history_store.h"
#include "temp_dirs.h"

#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace tavvel::test {

inline QCoro::Task<QString> yieldText(QString text) { co_return text; }

inline QCoro::Task<PlatformNetworkReadiness> yieldReadiness(PlatformNetworkReadiness readiness) {
    co_return readiness;
}

// Runs `task` and gives back the text of the error it throws ("" when it succeeds).
template <typename T>
QString errorTextOf(QCoro::Task<T> task) {
    try {
        runCoro(std::move(task), std::chrono::seconds(20));
    } catch (const TavvelError &error) {
        return error.text();
    }
    return QString();
}

class ControllerPeer {
public:
    using Tweak = std::function<void(TransferAppController::Options &)>;

    explicit ControllerPeer(Tweak tweak = {}) : tweak_(std::move(tweak)) { create(); }

    TransferAppController &operator*() const { return *controller; }
    TransferAppController *operator->() const { return controller.get(); }

    // Starts and expects the controller to come online.
    void start() {
        runCoro(controller->start(), std::chrono::seconds(20));
        ASSERT_TRUE(controller->isOnline()) << controller->statusText().toStdString();
    }

    // Throws the controller away and makes a new one over the same folders, as a restart does.
    void restart() {
        controller.reset();
        create();
    }

    // This peer's device as another peer reaches it.
    RemoteDevice deviceFor(ControllerPeer &other) const {
        return runCoro(other->connectManually(controller->localEndpointText()), std::chrono::seconds(20));
    }

    QString dataFile(const QString &name) const { return data.filePath(name); }
    QByteArray readDataFile(const QString &name) const { return data.read(name); }
    // The JSON of a data file; null while the file is missing or not (yet) JSON.
    Json readDataJson(const QString &name) const {
        try {
            return parseJson(data.read(name));
        } catch (const FormatError &) {
            return Json();
        }
    }

    TempDir data;
    TempDir receive;
    std::shared_ptr<FileTransferHistoryStore> history;
    std::unique_ptr<TransferAppController> controller;

private:
    void create() {
        history = std::make_shared<FileTransferHistoryStore>(data.path());
        TransferAppController::Options options;
        options.discoveryEnabled = false;
        options.receiveDirectory = [dir = receive.path()] { return yieldText(dir); };
        options.preferredAddress = [] { return yieldText(QStringLiteral("127.0.0.1")); };
        if (tweak_) {
            tweak_(options);
        }
        controller = std::make_unique<TransferAppController>(
            history, std::make_shared<FileDeviceIdentityStore>(data.path()),
            std::make_shared<FileAppSettingsStore>(data.path()), std::move(options));
    }

    Tweak tweak_;
};

}  // namespace tavvel::test
