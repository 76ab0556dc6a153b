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
#include <QtQml/QQmlExtensionPlugin>
#include <QtMath>

#include <gtest/gtest.h>

Q_IMPORT_QML_PLUGIN(TavvelPlugin)

namespace tavvel {
namespace {

using test::clickItem;
using test::findItem;
using test::runCoro;
using test::TempDir;
using test::waitUntil;

constexpr QRgb kPictureColor = 0xFF336699;

class ImageAnnotationEditorQmlTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    }

    void SetUp() override {
        QImage picture(400, 200, QImage::Format_ARGB32);
        picture.fill(kPictureColor);
        picturePath_ = dir_.filePath(QStringLiteral("photo.png"));
        ASSERT_TRUE(picture.save(picturePath_));

        // A window made by QML, as the app's is; the editor opens over its content item.
        QQmlComponent component(&engine_);
        component.setData("import QtQuick\nWindow { width: 1000; height: 800; visible: true }", QUrl());
        window_ = qobject_cast<QQuickWindow *>(component.create());
        ASSERT_NE(window_, nullptr) << component.errorString().toStdString();
    }

    void TearDown() override {
        if (window_) {
            window_->grabWindow();  // one more frame lets the scene graph free the closed dialog's textures
        }
        delete window_;
    }

    QObject *findDialog() const {
        return window_->contentItem()->findChild<QObject *>(QStringLiteral("imageAnnotationEditor"));
    }

    // Opens the editor and waits until it stands still with the picture decoded.
    QCoro::Task<std::optional<AnnotatedImageResult>> open(TransferStrings strings) {
        auto task = showImageAnnotationEditor(window_->contentItem(), picturePath_, QString(), strings);
        EXPECT_TRUE(waitUntil([&] {
            dialog_ = findDialog();
            return dialog_ && dialog_->property("opened").toBool();
        }));
        canvas_ = item("annotationCanvas");
        EXPECT_TRUE(waitUntil([&] { return canvas_ && canvas_->isVisible(); }));
        return task;
    }

    // Searches the dialog's visual tree, which also holds the items a Repeater made.
    QQuickItem *item(const char *name) const {
        if (!dialog_) {
            return nullptr;
        }
        return findItem(dialog_->property("contentItem").value<QQuickItem *>(), QString::fromLatin1(name), false);
    }

    void mouse(QEvent::Type type, QPointF scenePos, Qt::MouseButtons buttons) {
        QMouseEvent event(type, scenePos, scenePos, window_->mapToGlobal(scenePos), Qt::LeftButton,
                          buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(window_, &event);
    }

    void click(QQuickItem *target) { clickItem(window_, target); }

    // A drag through `points`, given as fractions of the picture's rectangle on the canvas.
    void drawOnPicture(const QList<QPointF> &points) {
        const QRectF rect = _fittedRect(QSizeF(400, 200), canvas_->size());
        auto scene = [&](QPointF f) {
            return canvas_->mapToScene(QPointF(rect.left() + f.x() * rect.width(), rect.top() + f.y() * rect.height()));
        };
        mouse(QEvent::MouseButtonPress, scene(points.first()), Qt::LeftButton);
        for (qsizetype i = 1; i < points.size(); ++i) {
            mouse(QEvent::MouseMove, scene(points[i]), Qt::LeftButton);
        }
        mouse(QEvent::MouseButtonRelease, scene(points.last()), Qt::NoButton);
    }

    TempDir dir_;
    QString picturePath_;
    QQmlEngine engine_;
    QQuickWindow *window_ = nullptr;
    QObject *dialog_ = nullptr;
    QQuickItem *canvas_ = nullptr;
};

TEST_F(ImageAnnotationEditorQmlTest, DrawnStrokeIsSentAsPng) {
    auto result = open(TransferStrings(TransferLanguage::english));
    ASSERT_NE(canvas_, nullptr);
    QQuickItem *undo = item("annotationUndoButton");
    QQuickItem *send = item("annotationSendButton");
    ASSERT_NE(undo, nullptr);
    ASSERT_NE(send, nullptr);
    EXPECT_FALSE(undo->isEnabled());
    EXPECT_TRUE(send->isEnabled());

    click(item("annotationColor3"));  // blue
    drawOnPicture({{0.2, 0.5}, {0.5, 0.5}, {0.8, 0.5}});
    EXPECT_TRUE(undo->isEnabled());

    const QSizeF area = canvas_->size();
    click(send);
    const std::optional<AnnotatedImageResult> sent = runCoro(std::move(result));

    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->note, QString());
    const QImage png(sent->file);
    ASSERT_EQ(png.size(), QSize(qCeil(2 * area.width()), qCeil(2 * area.height())));
    const QRectF rect = _fittedRect(QSizeF(400, 200), area);
    auto pixelAt = [&](QPointF fraction) {
        return png.pixel(QPointF(2 * (rect.left() + fraction.x() * rect.width()),
                                 2 * (rect.top() + fraction.y() * rect.height())).toPoint());
    };
    EXPECT_EQ(pixelAt({0.5, 0.5}), kAnnotationColors[3]);
    EXPECT_EQ(pixelAt({0.5, 0.25}), kPictureColor);
    EXPECT_EQ(pixelAt({0.1, 0.5}), kPictureColor);
    const QPoint corner(1, 1);  // margin or, when the picture fills the width, its top-left
    EXPECT_TRUE(qAlpha(png.pixel(corner)) == 0 || png.pixel(corner) == kPictureColor);
    QDir(QFileInfo(sent->file).absolutePath()).removeRecursively();

    EXPECT_TRUE(waitUntil([&] { return findDialog() == nullptr; }))
        << "the dialog goes away after sending";
}

TEST_F(ImageAnnotationEditorQmlTest, CloseReturnsNothingInEitherLanguage) {
    for (const TransferLanguage language : {TransferLanguage::english, TransferLanguage::chinese}) {
        const TransferStrings strings(language);
        auto result = open(strings);
        ASSERT_NE(canvas_, nullptr);
        drawOnPicture({{0.2, 0.2}, {0.6, 0.6}});
        QQuickItem *close = item("annotationCloseButton");
        ASSERT_NE(close, nullptr);
        EXPECT_EQ(close->property("text").toString(), strings.close());
        click(close);
        EXPECT_EQ(runCoro(std::move(result)), std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return findDialog() == nullptr; }));
    }
}

TEST_F(ImageAnnotationEditorQmlTest, EditorEndsWhenItsWindowGoesAway) {
    auto result = open(TransferStrings(TransferLanguage::english));
    delete window_;
    window_ = nullptr;
    EXPECT_EQ(runCoro(std::move(result)), std::nullopt);
}

}  // namespace
}  // namespace tavvel
