#pragma once
// A dashboard over a real controller, connected to a real receiving peer on loopback, with
// fake platform services; the receiving peer's device is selected when a test begins.

#include "sending_fakes.h"

#include "domain/clock.h"
#include "transfer_app_controller_test_access.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <chrono>

namespace tavvel::test {

using namespace std::chrono_literals;

class SendingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Recordings and captures go to their own temporary folder, removed with the test.
        if (qEnvironmentVariableIsSet("TMPDIR")) {
            savedTemporaryFolder = qgetenv("TMPDIR");
        }
        qputenv("TMPDIR", scratch.path().toLocal8Bit());
        sender.start();
        receiverDevice =
            runCoro(sender.controller->connectManually(receiver.peer.controller->localEndpointText()), 20s);
        dashboard = makeDashboard(services());
        dashboard->selectDevice(receiverDevice.id);
    }

    void TearDown() override {
        notices.reset();
        dashboard.reset();
        setClockForTesting({});
        // History files are written in the background; let the last writes land before the
        // folders are removed, so none is left behind.
        spinFor(150ms);
        if (savedTemporaryFolder) {
            qputenv("TMPDIR", *savedTemporaryFolder);
        } else {
            qunsetenv("TMPDIR");
        }
    }

    PlatformServices services() const {
        PlatformServices result;
        result.clipboard = std::make_shared<RecordingClipboard>();
        result.launcher = std::make_shared<RecordingLauncher>();
        result.fileChooser = chooser;
        result.imagePicker = picker;
        result.recorder = recorder;
        result.screenCapturer = capturer;
        result.imageAnnotator = annotator;
        return result;
    }

    std::unique_ptr<TransferDashboard> makeDashboard(PlatformServices platform) {
        auto made =
            std::make_unique<TransferDashboard>(*sender.controller, std::move(platform), TransferLanguage::english);
        notices = std::make_unique<SignalRecorder>(made.get(), &TransferDashboard::noticeRequested);
        return made;
    }

    // A device that refuses every connection, so sending to it fails quickly.
    void selectDeadDevice() {
        TransferAppControllerTestAccess::rememberDevice(*sender.controller,
                                                        makeDevice(QStringLiteral("dead"), QStringLiteral("Gone"), 1));
        dashboard->selectDevice(QStringLiteral("dead"));
    }

    GroupConversation selectGroupWithReceiver() {
        const GroupConversation group =
            runCoro(sender.controller->createGroup({receiverDevice}, QStringLiteral("Team")), 20s);
        dashboard->selectGroup(group.id);
        return group;
    }

    QStringList noticeTexts() const {
        QStringList texts;
        for (const QVariantList &call : notices->calls) {
            texts.append(call.value(0).toString());
        }
        return texts;
    }

    // Messages that reached the receiver, oldest first.
    QList<IncomingMessage> received() const {
        QList<IncomingMessage> list = receiver.messages();
        std::reverse(list.begin(), list.end());
        return list;
    }

    bool waitForReceived(qsizetype count) const {
        return waitUntil([&] { return receiver.messages().size() >= count; }, 30s);
    }

    // A small real PNG picture.
    QString writePicture(const QString &name, QRgb color = 0xFF2266AA) const {
        QImage picture(64, 48, QImage::Format_ARGB32);
        picture.fill(color);
        const QString path = files.filePath(name);
        EXPECT_TRUE(picture.save(path));
        return path;
    }

    static void run(QCoro::Task<void> task) { runCoro(std::move(task), 60s); }

    AcceptingPeer receiver;
    ControllerUnderTest sender;
    RemoteDevice receiverDevice;
    TempDir files;
    TempDir scratch;
    std::optional<QByteArray> savedTemporaryFolder;

    std::shared_ptr<FakeFileChooser> chooser = std::make_shared<FakeFileChooser>();
    std::shared_ptr<FakeImagePicker> picker = std::make_shared<FakeImagePicker>();
    std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
    std::shared_ptr<ScreenCapturer> capturer = std::make_shared<FakeScreenCapturer>();
    std::shared_ptr<FakeAnnotator> annotator = std::make_shared<FakeAnnotator>();

    std::unique_ptr<SignalRecorder> notices;
    std::unique_ptr<TransferDashboard> dashboard;
};

}  // namespace tavvel::test
