// The annotation editor as the dashboard opens it: real QML in an offscreen window, driven by
// mouse events.
#include "presentation/image_annotation_editor.h"

#include "coro_test.h"
#include "temp_dirs.h"
#include "window_test_support.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMouseEvent>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtMath>

#include <gtest/gtest.h>

namespace tavvel {
namespace {

using test::clickItem;
using test::findItem;
using test::runCoro;
using test::TempDir;
using test::waitUntil;

// Runs the annotation editor over a plain QML window: a test opens it on a picture of one colour,
// sends it mouse events and collects the result from a coroutine. open() must come first, because
// it starts that coroutine and sets m_dialog and m_canvas, which item() and drawOnPicture() use.
// The result is awaited only after the click or window deletion that ends the editor, since it
// stays pending until then. With a single opaque colour in the picture, a drawn pixel is easily
// told from an untouched one.
constexpr QRgb kPictureColor = 0xFF336699;

// The fixture owns m_window through a raw pointer and deletes it in TearDown, while the engine, a
// member, still exists. A test that deletes the window earlier must set the pointer to null.
class ImageAnnotationEditorQmlTest : public ::testing::Test {
protected:
    // The style must be chosen before any Controls type is loaded and the graphics API before the
    // first window is made, so both are set once, ahead of all tests. Software rendering needs no
    // GPU.
    static void SetUpTestSuite() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    void SetUp() override {
        QImage picture(400, 200, QImage::Format_ARGB32);
        picture.fill(kPictureColor);
        m_picturePath = m_dir.filePath(QStringLiteral("photo.png"));
        // PNG is lossless, so the tests can compare pixels with kPictureColor exactly.
        ASSERT_TRUE(picture.save(m_picturePath));

        // A window made by QML, as the app's is; the editor opens over its content item.
        QQmlComponent component(&m_engine);
        component.setData("import QtQuick\nWindow { width: 1000; height: 800; visible: true }", QUrl());
        m_window = qobject_cast<QQuickWindow *>(component.create());
        ASSERT_NE(m_window, nullptr) << component.errorString().toStdString();
    }

    void TearDown() override {
        // Null when SetUp failed or the test has already deleted the window; the delete below does
        // nothing then.
        if (m_window) {
            m_window->grabWindow();  // one more frame lets the scene graph free the closed dialog's textures
        }
        delete m_window;
    }

    // Returns null when no editor exists, so the same lookup serves to wait for it to open and for
    // it to go away.
    QObject *findDialog() const {
        return m_window->contentItem()->findChild<QObject *>(QStringLiteral("imageAnnotationEditor"));
    }

    // Opens the editor and waits until it stands still with the picture decoded.
    QCoro::Task<std::optional<AnnotatedImageResult>> open(TransferStrings strings) {
        auto task = showImageAnnotationEditor(m_window->contentItem(), m_picturePath, QString(), strings);
        // EXPECT is used because ASSERT cannot leave a function that returns a value. A failed
        // opening leaves m_canvas null, which the tests that draw check for themselves.
        EXPECT_TRUE(waitUntil([&] {
            m_dialog = findDialog();
            return m_dialog && m_dialog->property("opened").toBool();
        }));
        m_canvas = item("annotationCanvas");
        EXPECT_TRUE(waitUntil([&] { return m_canvas && m_canvas->isVisible(); }));
        return task;
    }

    // Searches the dialog's visual tree, which also holds the items a Repeater made.
    QQuickItem *item(const char *name) const {
        if (!m_dialog) {
            return nullptr;
        }
        return findItem(m_dialog->property("contentItem").value<QQuickItem *>(), QString::fromLatin1(name), false);
    }

    // The event goes to the window itself, so the scene position is also the local one. `buttons`
    // is what is held after the event: left for a press or move, none for the release.
    void mouse(QEvent::Type type, QPointF scenePos, Qt::MouseButtons buttons) {
        QMouseEvent event(type, scenePos, scenePos, m_window->mapToGlobal(scenePos), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(m_window, &event);
    }

    void click(QQuickItem *target) { clickItem(m_window, target); }

    // A drag through `points`, given as fractions of the picture's rectangle on the canvas.
    void drawOnPicture(const QList<QPointF> &points) {
        // The picture need not fill the canvas, so fractions are mapped through its fitted
        // rectangle. With a left edge at 100 and a width of 800, the fraction 0.5 lands at x =
        // 500.
        const QRectF rect = _fittedRect(QSizeF(400, 200), m_canvas->size());
        auto scene = [&](QPointF f) {
            return m_canvas->mapToScene(
                QPointF(rect.left() + f.x() * rect.width(), rect.top() + f.y() * rect.height()));
        };
        // `points` must not be empty, as first() and last() need an element. A single point gives
        // a press and a release with no move between.
        mouse(QEvent::MouseButtonPress, scene(points.first()), Qt::LeftButton);
        for (qsizetype i = 1; i < points.size(); ++i) {
            mouse(QEvent::MouseMove, scene(points[i]), Qt::LeftButton);
        }
        mouse(QEvent::MouseButtonRelease, scene(points.last()), Qt::NoButton);
    }

    TempDir m_dir;
    QString m_picturePath;
    QQmlEngine m_engine;
    QQuickWindow *m_window = nullptr;
    QObject *m_dialog = nullptr;
    QQuickItem *m_canvas = nullptr;
};

// Draws a level stroke across the middle of the picture, then samples the sent file on the stroke
// and away from it.
TEST_F(ImageAnnotationEditorQmlTest, DrawnStrokeIsSentAsPng) {
    auto result = open(TransferStrings(TransferLanguage::english));
    ASSERT_NE(m_canvas, nullptr);
    QQuickItem *undo = item("annotationUndoButton");
    QQuickItem *send = item("annotationSendButton");
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(send->isEnabled());

    click(item("annotationColor3"));  // blue
    drawOnPicture({{0.2, 0.5}, {0.5, 0.5}, {0.8, 0.5}});
    EXPECT_TRUE(undo->isEnabled());

    // Copied before sending, because the canvas goes away with the dialog and the checks below
    // still need its size.
    const QSizeF area = m_canvas->size();
    click(send);
    const std::optional<AnnotatedImageResult> sent = runCoro(std::move(result));

    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->note, QString());
    const QImage png(sent->file);
    // The file covers the whole canvas at twice its size, rounded up: a width of 300.25 gives
    // 600.5, so 601 pixels. The assertion also keeps the samples below inside the image.
    ASSERT_EQ(png.size(), QSize(qCeil(2 * area.width()), qCeil(2 * area.height())));
    const QRectF rect = _fittedRect(QSizeF(400, 200), area);
    // Uses the same mapping as drawOnPicture(), doubled to match the export's scale, so a fraction
    // names the same spot in both.
    auto pixelAt = [&](QPointF fraction) {
        return png.pixel(
            QPointF(2 * (rect.left() + fraction.x() * rect.width()), 2 * (rect.top() + fraction.y() * rect.height()))
                .toPoint());
    };
    EXPECT_EQ(pixelAt({0.5, 0.5}), kAnnotationColors[3]);
    EXPECT_EQ(pixelAt({0.5, 0.25}), kPictureColor);
    // The stroke starts at 0.2 of the width, so 0.1 at the same height must be untouched.
    EXPECT_EQ(pixelAt({0.1, 0.5}), kPictureColor);
    const QPoint corner(1, 1);  // margin or, when the picture fills the width, its top-left
    EXPECT_TRUE(qAlpha(png.pixel(corner)) == 0 || png.pixel(corner) == kPictureColor);
    // The test removes the sent file together with the directory that holds it.
    QDir(QFileInfo(sent->file).absolutePath()).removeRecursively();

    EXPECT_TRUE(waitUntil([&] { return findDialog() == nullptr; })) << "the dialog goes away after sending";
}

TEST_F(ImageAnnotationEditorQmlTest, CloseReturnsNothingInEitherLanguage) {
    for (const TransferLanguage language : {TransferLanguage::english, TransferLanguage::chinese}) {
        const TransferStrings strings(language);
        auto result = open(strings);
        ASSERT_NE(m_canvas, nullptr);
        // Something is drawn first, so that closing has work to discard.
        drawOnPicture({{0.2, 0.2}, {0.6, 0.6}});
        QQuickItem *close = item("annotationCloseButton");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->property("text").toString(), strings.close());
        click(close);
        EXPECT_EQ(runCoro(std::move(result)), std::nullopt);
        // The old dialog must be gone before the next pass, because findDialog() searches by name
        // and could return it in place of the new one.
        ASSERT_TRUE(waitUntil([&] { return findDialog() == nullptr; }));
    }
}

// Deleting the window while the editor is open must complete the pending task with no result, not
// leave its caller waiting.
TEST_F(ImageAnnotationEditorQmlTest, EditorEndsWhenItsWindowGoesAway) {
    auto result = open(TransferStrings(TransferLanguage::english));
    delete m_window;
    // Keeps TearDown from grabbing or deleting the window a second time.
    m_window = nullptr;
    EXPECT_EQ(runCoro(std::move(result)), std::nullopt);
}

}  // namespace
}  // namespace tavvel
