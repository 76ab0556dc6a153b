// The sending actions in the real window, offscreen: the composer's signals reach the dashboard,
// the system file chooser hands back what was chosen, and an image annotated in the real editor
// arrives at a real peer with its note.
#include "app_window_test_support.h"

#include "presentation/image_annotation_editor.h"
#include "sending_fixture.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtMath>

namespace tavvel {
namespace {

using namespace std::chrono_literals;

using test::SendingTest;
using test::waitUntil;

// Fixture that swaps the plain dashboard of the base class for a whole application window over the
// same sender, with the receiver selected. Tests drive the window's items by object name and read
// the outcome from the dashboard, the fakes or the receiving peer.
class SendingWindowTest : public SendingTest {
protected:
    void SetUp() override {
        SendingTest::SetUp();
        dashboard.reset();  // the window brings its own
        PlatformServices withRealEditor = services();
        // Without an annotator in the services the app opens its own editor, which the annotation
        // test needs.
        withRealEditor.imageAnnotator = nullptr;
        app = test::openAppWindow(*sender.controller, withRealEditor, QSize(1180, 760));
        ASSERT_TRUE(app);
        window()->show();
        app->dashboard().selectDevice(receiverDevice.id);
        settle();
    }
    // The window works over the sender's controller, so it has to go before the base class takes
    // its parts down.
    void TearDown() override {
        app.reset();
        SendingTest::TearDown();
    }

    QQuickWindow *window() const { return app->window(); }
    void settle() const { test::settleWindow(window()); }

    // Qt's own file dialog, shown where the platform has no native one; it sits in the
    // window's overlay as the owner of one of its items.
    static QObject *fileDialogImpl(QQuickItem *root) {
        // Depth-first search through the visual children. The dialog is not an item itself, so it
        // is found as the QObject parent of an item, and `inherits` matches it by class name
        // without needing its header.
        if (!root) {
            return nullptr;
        }
        if (QObject *owner = root->parent(); owner && owner->inherits("QQuickFileDialogImpl")) {
            return owner;
        }
        for (QQuickItem *child : root->childItems()) {
            if (QObject *found = fileDialogImpl(child)) {
                return found;
            }
        }
        return nullptr;
    }

    std::unique_ptr<TavvelApp> app;
};

TEST_F(SendingWindowTest, TheComposersSignalsReachTheDashboard) {
    QQuickItem *composer = test::findItem(window()->contentItem(), QStringLiteral("chatComposer"), false);
    ASSERT_NE(composer, nullptr);
    auto fakeCapturer = std::static_pointer_cast<test::FakeScreenCapturer>(capturer);

    // Invoking a signal by name emits it, just as the composer's own buttons would, so the
    // connections made in QML are what is tested.
    QMetaObject::invokeMethod(composer, "sendFile");
    ASSERT_TRUE(waitUntil([&] { return !app->dashboard().sendingFile(); }));
    QMetaObject::invokeMethod(composer, "sendImage");
    ASSERT_TRUE(waitUntil([&] { return !app->dashboard().sendingFile(); }));
    QMetaObject::invokeMethod(composer, "sendVideo");
    ASSERT_TRUE(waitUntil([&] { return !app->dashboard().sendingFile(); }));
    // Each action was awaited before the next, so the calls stand in signal order: any file has no
    // filter, while image and video each have one group.
    EXPECT_EQ(chooser->calls, (QList<QList<FileTypeGroup>>{{}, {imagesTypeGroup()}, {videoTypeGroup()}}));

    QMetaObject::invokeMethod(composer, "captureScreen");
    // `sendingFile` is also false before the action begins, so the capture count is needed to tell
    // that it has really run.
    ASSERT_TRUE(waitUntil([&] { return fakeCapturer->captures == 1 && !app->dashboard().sendingFile(); }));

    QMetaObject::invokeMethod(composer, "kindChosen", Q_ARG(QString, QStringLiteral("audio")));
    EXPECT_EQ(app->dashboard().messageKind(), MessageKind::audio);
    QMetaObject::invokeMethod(composer, "startRecording");
    ASSERT_TRUE(waitUntil([&] { return app->dashboard().recording(); }));
    EXPECT_TRUE(composer->property("isRecording").toBool());
    QMetaObject::invokeMethod(composer, "cancelRecording");
    ASSERT_TRUE(waitUntil([&] { return recorder->cancels == 1; }));
    EXPECT_FALSE(app->dashboard().recording());

    QMetaObject::invokeMethod(composer, "sendSticker", Q_ARG(QString, QStringLiteral("✨")));
    ASSERT_TRUE(waitForReceived(1));
    // The first message received is the sticker, which also shows that the actions above sent
    // nothing.
    EXPECT_EQ(received().first().content, QStringLiteral("✨"));
}

TEST_F(SendingWindowTest, TheSystemFileChooserHandsBackTheChosenFiles) {
    const QString chosen = files.write(QStringLiteral("report.txt"), "r");
    // This local chooser is the real one and hides the fixture's fake of the same name.
    const auto chooser = systemFileChooser();
    for (const bool accept : {true, false}) {
        // The call is only awaited further down: it cannot end until the test has accepted or
        // rejected the dialog.
        auto choosing = chooser->openFiles(window()->contentItem(), {imagesTypeGroup(), videoTypeGroup()});
        QObject *dialog = nullptr;
        ASSERT_TRUE(waitUntil([&] {
            dialog = window()->contentItem()->findChild<QObject *>(QStringLiteral("fileChooserDialog"));
            return dialog != nullptr;
        }));
        EXPECT_EQ(dialog->property("nameFilters").toStringList(),
                  (QStringList{QStringLiteral("Images (*.png *.jpg *.jpeg *.gif *.webp *.bmp)"),
                               QStringLiteral("Video (*.avi *.m4v *.mkv *.mov *.mp4 *.webm)")}));
        if (accept) {
            // This platform has no native dialog, so Qt's own one shows: pick the file in it.
            QObject *shown = nullptr;
            ASSERT_TRUE(waitUntil([&] {
                shown = fileDialogImpl(window()->contentItem());
                return shown && shown->property("visible").toBool();
            }));
            // The folder is set first, so that the selected file belongs to the folder on show.
            shown->setProperty("currentFolder", QUrl::fromLocalFile(files.path()));
            shown->setProperty("selectedFile", QUrl::fromLocalFile(chosen));
            QMetaObject::invokeMethod(shown, "accept");
        } else {
            QMetaObject::invokeMethod(dialog, "reject");
        }
        EXPECT_EQ(test::runCoro(std::move(choosing)), accept ? QStringList{chosen} : QStringList());
        // The old dialog must be gone before the next round, or `findChild` would hand back that
        // one instead of the new.
        ASSERT_TRUE(waitUntil([&] {
            return window()->contentItem()->findChild<QObject *>(QStringLiteral("fileChooserDialog")) == nullptr;
        }));
    }
}

TEST_F(SendingWindowTest, AnImageAnnotatedInTheEditorArrivesWithItsNote) {
    chooser->answers = {{writePicture(QStringLiteral("holiday.png"), 0xFF3366CC)}};
    // Kept pending while the editor is open; it ends only after the session is told to send.
    auto sending = app->dashboard()._sendImage();

    QObject *dialog = nullptr;
    ASSERT_TRUE(waitUntil(
        [&] {
            dialog = window()->contentItem()->findChild<QObject *>(QStringLiteral("imageAnnotationEditor"));
            return dialog && dialog->property("opened").toBool();
        },
        20s));
    auto *session = qobject_cast<ImageAnnotationSession *>(dialog->property("session").value<QObject *>());
    ASSERT_NE(session, nullptr);
    // The picture's size is used to place the stroke, so the session has to be ready first.
    ASSERT_TRUE(waitUntil([&] { return session->ready(); }, 20s));
    QQuickItem *canvas = test::findItem(dialog->property("contentItem").value<QQuickItem *>(),
                                        QStringLiteral("annotationCanvas"), false);
    ASSERT_NE(canvas, nullptr);
    const QSizeF area = canvas->size();
    // Where the picture lies on the canvas once fitted into it. Strokes are given in these canvas
    // coordinates, together with the canvas size.
    const QRectF picture = _fittedRect(session->pictureSize(), area);
    // The stroke runs level through the middle half of the picture, from a quarter of its width
    // left of the centre to a quarter right. It therefore covers the centre and stays away from
    // the corner, the two points looked at below.
    ASSERT_TRUE(session->beginStroke(picture.center() - QPointF(picture.width() / 4, 0), area));
    session->extendStroke(picture.center() + QPointF(picture.width() / 4, 0), area);
    session->endStroke();
    session->setNote(QStringLiteral("  look here  "));
    QMetaObject::invokeMethod(session, "send");

    test::runCoro(std::move(sending), 60s);
    EXPECT_TRUE(app->dashboard().fileError().isEmpty()) << app->dashboard().fileError().toStdString();
    ASSERT_TRUE(waitForReceived(1));
    const IncomingMessage arrived = received().first();
    EXPECT_EQ(arrived.kind, MessageKind::image);
    EXPECT_EQ(arrived.imageNote, QStringLiteral("look here"));
    const QImage png(arrived.content);
    // The picture is rendered at twice the canvas size, rounded up: a canvas 300.3 wide gives
    // 600.6, so 601 pixels.
    ASSERT_EQ(png.size(), QSize(qCeil(2 * area.width()), qCeil(2 * area.height())));
    // Canvas points are doubled to find their pixels in the result.
    EXPECT_EQ(png.pixel((2 * picture.center()).toPoint()), kAnnotationColors[0]) << "the stroke";
    // Four units in from the corner is eight pixels in the result, inside the picture and clear of
    // the stroke.
    EXPECT_EQ(png.pixel((2 * (picture.topLeft() + QPointF(4, 4))).toPoint()), 0xFF3366CC) << "the picture";
}

}  // namespace
}  // namespace tavvel
