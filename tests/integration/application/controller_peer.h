#pragma once
// A controller with its own data and receive folders, its server on loopback and discovery
// off, so that several can talk to each other inside one test process.

#include "application/transfer_app_controller.h"
#include "coro_test.h"
#include "domain/errors.h"
#include "domain/json.h"
#include "infrastructure/discovery/platform_network_preparation.h"
#include "infrastructure/http/transfer_client.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/transfer_history_store.h"
#include "temp_dirs.h"

#include <QCoro/QCoroTimer>
#include <QDir>
#include <QFile>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>

#include <unistd.h>

namespace tavvel::test {

inline QCoro::Task<QString> yieldText(QString text) { co_return text; }

// Keys no peer of a test holds: what another device, or an impostor, would announce.
inline const QString kOtherKey = QStringLiteral("5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed5eed");
inline const QString kThirdKey = QStringLiteral("7777777777777777777777777777777777777777777777777777777777777777");

// Options of a peer without keys: plain HTTP only, as a peer that knows nothing of TLS.
inline void plainPeer(TransferAppController::Options &options) { options.tls = false; }

// What a discovery announcement of `device` with `key` reports.
inline RemoteDevice announced(RemoteDevice device, const QString &key) {
    device.publicKey = key;
    device.verified = false;
    device.discovered = true;
    device.lastSeenAt = DateTime::now();
    return device;
}

// The device the controller lists with this id, if any.
inline std::optional<RemoteDevice> deviceById(const TransferAppController &controller, const QString &id) {
    for (const RemoteDevice &device : controller.devices()) {
        if (device.id == id) {
            return device;
        }
    }
    return std::nullopt;
}

// Whether the controller lists a device with this id.
inline bool knows(const TransferAppController &controller, const QString &id) {
    return deviceById(controller, id).has_value();
}

inline QCoro::Task<PlatformNetworkReadiness> yieldReadiness(PlatformNetworkReadiness readiness) { co_return readiness; }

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

// A record of a file received from a peer, in the given state.
inline FileTransferTask receivedTransfer(const QString &id, FileTransferStatus status = FileTransferStatus::completed) {
    FileTransferTask task;
    task.id = id;
    task.direction = FileTransferDirection::receive;
    task.deviceId = QStringLiteral("peer");
    task.deviceName = QStringLiteral("Peer");
    task.fileName = QStringLiteral("f.txt");
    task.totalBytes = 10;
    task.status = status;
    task.createdAt = DateTime::now();
    return task;
}

// The "id" of every record in a history file's JSON; none while it is no list.
inline QStringList idsIn(const Json &records) {
    QStringList ids;
    if (records.is_array()) {
        for (const Json &record : records) {
            ids.append(toQString(record.value("id", "")));
        }
    }
    return ids;
}

// The ports this process listens on, from the kernel's socket table.
inline QSet<int> listeningPorts() {
    QSet<QString> ownSockets;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        char target[256] = {};
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), target, sizeof target - 1);
        const QString text = QString::fromLatin1(target, n > 0 ? n : 0);
        if (text.startsWith(QStringLiteral("socket:["))) {
            ownSockets.insert(text.mid(8).chopped(1));
        }
    }
    QSet<int> ports;
    QFile table(QStringLiteral("/proc/self/net/tcp"));
    if (!table.open(QIODevice::ReadOnly)) {
        return ports;
    }
    table.readLine();
    for (QByteArray line = table.readLine(); !line.isEmpty(); line = table.readLine()) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() > 9 && fields[3] == "0A" && ownSockets.contains(QString::fromLatin1(fields[9]))) {
            ports.insert(fields[1].split(':').last().toInt(nullptr, 16));
        }
    }
    return ports;
}

// What became of a peer's message sent while the controller started.
struct EarlyMessage {
    int port = 0;                 // the server port it was sent to
    std::optional<QString> told;  // "" once the peer was told that it arrived, else the error it got
};

// Options under which a peer's message reaches the server in the last startup step, when the
// server already answers but the start has not ended; the step then goes on for `stall`.
inline std::function<void(TransferAppController::Options &)>
messageInLastStartupStep(QString text, std::shared_ptr<EarlyMessage> early, std::chrono::milliseconds stall = {}) {
    return [text, early, stall, before = listeningPorts()](TransferAppController::Options &o) {
        o.preferredAddress = [text, early, stall, before]() -> QCoro::Task<QString> {
            const QSet<int> serving = listeningPorts() - before;
            if (serving.size() != 1) {
                early->told = QStringLiteral("server port not found");
                co_return QStringLiteral("127.0.0.1");
            }
            early->port = *serving.begin();
            RemoteDevice receiver;
            receiver.id = QStringLiteral("receiver");
            receiver.host = QStringLiteral("127.0.0.1");
            receiver.port = early->port;
            try {
                auto sending = TransferClient().sendMessage(receiver, text, MessageKind::text, DeviceIdentity::create(),
                                                            QStringLiteral("127.0.0.1:9"));
                co_await std::move(sending);
                early->told = QString();
            } catch (const TavvelError &error) {
                early->told = error.text();
            }
            if (stall.count() > 0) {
                co_await QCoro::sleepFor(stall);
            }
            co_return QStringLiteral("127.0.0.1");
        };
    };
}

class ControllerPeer {
public:
    using Tweak = std::function<void(TransferAppController::Options &)>;

    explicit ControllerPeer(Tweak tweak = {})
        : m_tweak(std::move(tweak)) {
        create();
    }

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
        if (m_tweak) {
            m_tweak(options);
        }
        controller = std::make_unique<TransferAppController>(
            history, std::make_shared<FileDeviceIdentityStore>(data.path()),
            std::make_shared<FileAppSettingsStore>(data.path()), std::move(options));
    }

    Tweak m_tweak;
};

}  // namespace tavvel::test
