#pragma once
// Real controllers for dashboard and window tests: each runs in its own temporary folder,
// serves HTTP on loopback and keeps LAN discovery off. History files written before the
// start are what the controller loads, so a test can begin with any records it needs.

#include "application/transfer_app_controller.h"
#include "coro_test.h"
#include "domain/date_time.h"
#include "folder_sending.h"
#include "infrastructure/discovery/platform_network_preparation.h"
#include "infrastructure/storage/app_settings_store.h"
#include "infrastructure/storage/identity_store.h"
#include "infrastructure/storage/transfer_history_store.h"
#include "presentation/platform_services.h"
#include "temp_dirs.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QVariant>

#include <functional>
#include <memory>

namespace tavvel::test {

// How long a test waits for one controller call to finish.
inline constexpr auto kCallLimit = std::chrono::seconds(30);

inline RemoteDevice makeDevice(const QString &id, const QString &name, int port = 40000,
                               const QString &platform = QStringLiteral("linux"),
                               const QString &host = QStringLiteral("127.0.0.1")) {
    RemoteDevice device;
    device.id = id;
    device.name = name;
    device.platform = platform;
    device.host = host;
    device.port = port;
    device.lastSeenAt = DateTime::now();
    return device;
}

inline IncomingMessage makeMessage(const QString &id, const QString &deviceId,
                                   std::optional<QString> groupId = std::nullopt,
                                   const QString &content = QStringLiteral("hello")) {
    IncomingMessage message;
    message.id = id;
    message.deviceId = deviceId;
    message.deviceName = QStringLiteral("Peer ") + deviceId;
    message.content = content;
    message.receivedAt = DateTime::now();
    message.groupId = groupId;
    if (groupId) {
        message.groupName = QStringLiteral("Group ") + *groupId;
    }
    return message;
}

inline FileTransferTask makeTransfer(const QString &id, const QString &deviceId,
                                     std::optional<QString> groupId = std::nullopt,
                                     FileTransferStatus status = FileTransferStatus::completed) {
    FileTransferTask task;
    task.id = id;
    task.direction = FileTransferDirection::receive;
    task.deviceId = deviceId;
    task.deviceName = QStringLiteral("Peer ") + deviceId;
    task.fileName = QStringLiteral("file-") + id + QStringLiteral(".bin");
    task.totalBytes = 1000;
    task.transferredBytes = status == FileTransferStatus::completed ? 1000 : 0;
    task.status = status;
    task.createdAt = DateTime::now();
    task.groupId = groupId;
    if (groupId) {
        task.groupName = QStringLiteral("Group ") + *groupId;
    }
    return task;
}

inline GroupMember makeMember(const QString &id, const QString &name, int port = 0) {
    GroupMember member;
    member.id = id;
    member.name = name;
    member.platform = QStringLiteral("linux");
    member.host = port > 0 ? QStringLiteral("127.0.0.1") : QString();
    member.port = port;
    return member;
}

inline GroupConversation makeGroup(const QString &id, const QString &name, QList<GroupMember> members) {
    GroupConversation group;
    group.id = id;
    group.name = name;
    group.members = std::move(members);
    group.createdAt = DateTime::now();
    group.updatedAt = group.createdAt;
    return group;
}

struct History {
    QList<IncomingMessage> messages;
    QList<FileTransferTask> transfers;
    QList<GroupConversation> groups;
};

// A controller over its own temporary data and receive folders.
class ControllerUnderTest {
public:
    // `prepareNetwork` replaces the readiness check; tests hold a start in "starting" with it.
    explicit ControllerUnderTest(const History &history = {},
                                 std::function<QCoro::Task<PlatformNetworkReadiness>()> prepareNetwork = {}) {
        FileTransferHistoryStore writer(dataDir.path());
        runCoro(writer.saveMessages(history.messages));
        runCoro(writer.saveTransfers(history.transfers));
        runCoro(writer.saveGroups(history.groups));

        TransferAppController::Options options;
        options.discoveryEnabled = false;
        const QString receive = dataDir.filePath(QStringLiteral("received"));
        QDir().mkpath(receive);
        options.receiveDirectory = [receive]() -> QCoro::Task<QString> { co_return receive; };
        options.preferredAddress = []() -> QCoro::Task<QString> { co_return QStringLiteral("127.0.0.1"); };
        if (prepareNetwork) {
            options.prepareNetwork = std::move(prepareNetwork);
        } else {
            options.prepareNetwork = []() -> QCoro::Task<PlatformNetworkReadiness> {
                PlatformNetworkReadiness readiness;
                readiness.ready = true;
                readiness.message = QStringLiteral("Local network ready.");
                co_return readiness;
            };
        }
        options.pruneInterval = std::chrono::milliseconds(50);
        controller =
            std::make_unique<TransferAppController>(std::make_shared<FileTransferHistoryStore>(dataDir.path()),
                                                    std::make_shared<FileDeviceIdentityStore>(dataDir.path()),
                                                    std::make_shared<FileAppSettingsStore>(dataDir.path()), options);
    }

    // Runs the whole startup; the controller is online afterwards.
    void start() { runCoro(controller->start(), kCallLimit); }

    // This copy as its peers see it.
    RemoteDevice asDevice() const {
        const DeviceIdentity identity = *controller->identity();
        RemoteDevice device = makeDevice(identity.id, identity.name, *controller->localPort(), identity.platform);
        device.publicKey = identity.publicKey;
        return device;
    }

    TempDir dataDir;
    std::unique_ptr<TransferAppController> controller;
};

// Records each emission of a signal with its arguments (QSignalSpy without QtTest).
class SignalRecorder {
public:
    // The signal may be declared by a base class of the sender (dataChanged on a list model).
    template <typename Sender, typename SignalOwner, typename... Args>
    SignalRecorder(Sender *sender, void (SignalOwner::*signal)(Args...)) {
        QObject::connect(sender, signal, &m_context, [this](Args... args) {
            calls.append(QVariantList{QVariant::fromValue(std::decay_t<Args>(args))...});
        });
    }
    qsizetype count() const { return calls.size(); }
    QVariantList takeFirst() { return calls.takeFirst(); }

    QList<QVariantList> calls;

private:
    QObject m_context;
};

// Clipboard and launcher that remember what they were given.
class RecordingClipboard : public Clipboard {
public:
    QString text() const override { return contents; }
    void setText(const QString &text) override { contents = text; }
    QString contents;
};

class RecordingLauncher : public Launcher {
public:
    bool open(const QUrl &url) override {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

}  // namespace tavvel::test
