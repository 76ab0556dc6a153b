/*
 * Lets the user draw strokes over a picture, add a note and get the result back as a PNG file in a
 * temporary folder. The session holds the strokes, the picture and the outcome; the canvas turns
 * mouse events into session calls and repaints on the session's signals. Screen and export share
 * one painter, and strokes are stored as fractions of the picture, so both show the same drawing.
 * Decoding and export run on the thread pool, and the session ends once, through `_finish`, which
 * wakes the coroutine that opened the dialog.
 */
#include "presentation/image_annotation_editor.h"

#include "presentation/ui_log.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QCoro/QCoroFuture>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtMath>

#include <cmath>
#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace tavvel {

namespace {

// Decoding a photo or encoding a large PNG takes long enough to freeze the screen, so it runs
// on the shared pool; the work gets copies only and never touches a QObject.
template <typename Work>
QFuture<std::invoke_result_t<Work>> runInBackground(Work work) {
    using Result = std::invoke_result_t<Work>;
    // Shared because a QPromise can only be moved, while the pool's function object has to be
    // copyable.
    auto promise = std::make_shared<QPromise<Result>>();
    QFuture<Result> future = promise->future();
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)]() mutable {
        promise->addResult(work());
        promise->finish();
    });
    return future;
}

// Gives a null image on any failure, which callers must test for. The file is read whole first,
// and `bytes` has to outlive `buffer`, which reads from it without a copy.
QImage decodeImage(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    QByteArray bytes = file.readAll();
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);  // camera photos carry their orientation separately
    QImage image = reader.read();
    if (image.isNull()) {
        return {};
    }
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The inverse of `_normalize`: (0.5, 0.25) in a 400x300 rectangle at (100, 0) becomes (300, 75).
QPointF mapIntoRect(QPointF fraction, const QRectF &rect) {
    return {fraction.x() * rect.width() + rect.left(), fraction.y() * rect.height() + rect.top()};
}

}  // namespace

// The largest centred rectangle with the picture's aspect. A 400x200 picture in a 300x300 area has
// aspect 2 against the area's 1, so it takes the full width: 300x150, starting at y = 75. A
// picture without a size gives an empty rectangle.
QRectF _fittedRect(QSizeF picture, QSizeF area) {
    if (picture.width() <= 0 || picture.height() <= 0) {
        return {};
    }
    const double aspect = picture.width() / picture.height();
    const double w = area.width();
    const double h = area.height();
    if (w / h > aspect) {
        return {(w - aspect * h) / 2, 0, aspect * h, h};
    }
    return {0, (h - w / aspect) / 2, w, w / aspect};
}

// Turns a canvas position into fractions from 0 up to but not including 1. The right and bottom
// edges count as outside, so an empty rectangle contains no point and the divisions below never
// meet a zero size.
std::optional<QPointF> _normalize(QPointF position, const QRectF &rect) {
    const bool inside = rect.left() <= position.x() && position.x() < rect.right() && rect.top() <= position.y() &&
                        position.y() < rect.bottom();
    if (!inside) {
        return std::nullopt;
    }
    return QPointF((position.x() - rect.left()) / rect.width(), (position.y() - rect.top()) / rect.height());
}

// Widths are in the painter's units and do not scale with `rect`, so an export matches the screen
// only when it is drawn at the canvas's size. A stroke with a single point has no line to draw and
// is skipped.
void AnnotationPainter::paintStrokes(QPainter &painter, const QRectF &rect, const QList<AnnotationStroke> &strokes) {
    painter.save();
    // Intersecting, not replacing, keeps a clip the caller has set, such as the canvas's rounded
    // corners. It also trims thick lines at the picture's edge.
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    for (const AnnotationStroke &stroke : strokes) {
        if (stroke.points.size() < 2) {
            continue;
        }
        QPainterPath path(mapIntoRect(stroke.points.first(), rect));
        for (qsizetype i = 1; i < stroke.points.size(); ++i) {
            path.lineTo(mapIntoRect(stroke.points[i], rect));
        }
        painter.setPen(QPen(QColor::fromRgba(stroke.color), stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawPath(path);
    }
    painter.restore();
}

void AnnotationPainter::paintCanvas(QPainter &painter, const QRectF &rect, const QImage &picture,
                                    const QList<AnnotationStroke> &strokes) {
    if (!picture.isNull() && !rect.isEmpty()) {
        painter.save();
        painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
        painter.drawImage(rect, picture);
        painter.restore();
    }
    paintStrokes(painter, rect, strokes);
}

// The result has the size of the area, not of the picture, and the margins beside the picture stay
// transparent. Sizes round up: 100.2x50 at ratio 2 gives 201x100 pixels.
QImage renderAnnotatedImage(QSizeF area, const QImage &picture, const QList<AnnotationStroke> &strokes,
                            qreal pixelRatio) {
    const QSize pixels(qCeil(area.width() * pixelRatio), qCeil(area.height() * pixelRatio));
    if (pixels.isEmpty()) {
        return {};
    }
    QImage rendering(pixels, QImage::Format_ARGB32_Premultiplied);
    if (rendering.isNull()) {
        return {};
    }
    // Set before the painter starts, so that painting uses the area's units and not pixels.
    rendering.setDevicePixelRatio(pixelRatio);
    rendering.fill(Qt::transparent);
    QPainter painter(&rendering);
    AnnotationPainter::paintCanvas(painter, _fittedRect(QSizeF(picture.size()), area), picture, strokes);
    // The painter has to let go of the image before the image is handed out.
    painter.end();
    return rendering;
}

// Encodes in memory first, so a picture that cannot be encoded never creates a folder. Every
// failure gives nullopt.
std::optional<QString> writeAnnotatedImage(const QImage &rendering) {
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        if (rendering.isNull() || !rendering.save(&buffer, "PNG")) {
            return std::nullopt;
        }
    }
    if (png.isEmpty()) {
        return std::nullopt;
    }
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/tavvel_annotated_XXXXXX"));
    if (!folder.isValid()) {
        return std::nullopt;
    }
    const QString path = folder.filePath(QStringLiteral("annotated-%1.png").arg(QDateTime::currentMSecsSinceEpoch()));
    QFile file(path);
    // The flush brings out write errors, such as a full disk, that buffering would hide until the
    // file is closed.
    if (!file.open(QIODevice::WriteOnly) || file.write(png) != png.size() || !file.flush()) {
        return std::nullopt;  // the folder is removed with `folder`
    }
    file.close();
    if (file.error() != QFileDevice::NoError) {
        return std::nullopt;
    }
    // Reached only on success: from here on the folder outlives this function, and the caller gets
    // the path of the file in it.
    folder.setAutoRemove(false);
    return QFileInfo(path).absoluteFilePath();
}

// ---------------------------------------------------------------------------------------------

struct ImageAnnotationSession::Outcome {
    // Shared by the session and everyone awaiting it, so a waiter that resumes after the session
    // was deleted can still read the result.
    bool done = false;
    std::optional<AnnotatedImageResult> result;
    std::vector<std::coroutine_handle<>> waiters;
};

// Suspends a coroutine until the session has finished. When it already has, `await_ready` is true
// and the result is returned without suspending.
class ImageAnnotationSession::OutcomeAwaiter {
public:
    explicit OutcomeAwaiter(std::shared_ptr<Outcome> outcome)
        : m_outcome(std::move(outcome)) {}
    bool await_ready() const noexcept { return m_outcome->done; }
    void await_suspend(std::coroutine_handle<> waiter) { m_outcome->waiters.push_back(waiter); }
    std::optional<AnnotatedImageResult> await_resume() const { return m_outcome->result; }

private:
    std::shared_ptr<Outcome> m_outcome;
};

// Decoding starts right here, so the editor can open before the picture is there; until then
// `beginStroke` refuses to draw.
ImageAnnotationSession::ImageAnnotationSession(QString imageFile, QString initialNote, QObject *parent)
    : QObject(parent),
      m_outcome(std::make_shared<Outcome>()),
      m_imageFile(std::move(imageFile)),
      m_note(std::move(initialNote)) {
    _loadImage();
}

// Whoever still awaits the result gets nullopt instead of waiting forever. After an earlier finish
// this does nothing.
ImageAnnotationSession::~ImageAnnotationSession() { _finish(std::nullopt); }

void ImageAnnotationSession::setNote(const QString &note) {
    if (note == m_note) {
        return;
    }
    m_note = note;
    Q_EMIT noteChanged();
}

QVariantList ImageAnnotationSession::colorChoices() {
    QVariantList colors;
    for (const QRgb color : kAnnotationColors) {
        colors.append(QColor::fromRgba(color));
    }
    return colors;
}

void ImageAnnotationSession::setSelectedColor(const QColor &color) {
    if (!color.isValid() || color.rgba() == m_selectedColor) {
        return;
    }
    m_selectedColor = color.rgba();
    Q_EMIT selectedColorChanged();
}

// Snaps to the nearest step counted from the minimum: a width 2.4 steps above it lands on the
// second step. Values beyond either end are clamped. NaN and infinity are refused first, as
// rounding and clamping would not turn NaN into a usable width.
void ImageAnnotationSession::setLineWidth(double width) {
    if (!std::isfinite(width)) {
        return;
    }
    const double steps = std::round((width - kAnnotationMinLineWidth) / kAnnotationLineWidthStep);
    const double snapped = std::clamp(kAnnotationMinLineWidth + steps * kAnnotationLineWidthStep,
                                      kAnnotationMinLineWidth, kAnnotationMaxLineWidth);
    // Exact comparison works because the same step always computes to the same value.
    if (snapped == m_lineWidth) {
        return;
    }
    m_lineWidth = snapped;
    Q_EMIT lineWidthChanged();
}

// Starts a stroke only when the picture is loaded, the session is open and the press lies on the
// picture; the return value tells whether it did.
bool ImageAnnotationSession::beginStroke(QPointF position, QSizeF area) {
    // Reset before the checks, so that moves after a refused press cannot lengthen the previous
    // stroke.
    m_currentStroke.reset();
    if (!m_ready || m_closed) {
        return false;
    }
    const std::optional<QPointF> point = _normalize(position, _fittedRect(m_pictureSize, area));
    if (!point) {
        return false;
    }
    m_strokes.append(AnnotationStroke{m_selectedColor, m_lineWidth, {*point}});
    // An index rather than a pointer, since appending may move the list's elements.
    m_currentStroke = m_strokes.size() - 1;
    Q_EMIT strokesChanged();
    return true;
}

// Positions outside the picture are left out but the stroke stays open, so a drag that leaves and
// comes back is joined by a straight line.
void ImageAnnotationSession::extendStroke(QPointF position, QSizeF area) {
    if (!m_currentStroke) {
        return;
    }
    const std::optional<QPointF> point = _normalize(position, _fittedRect(m_pictureSize, area));
    if (!point) {
        return;
    }
    m_strokes[*m_currentStroke].points.append(*point);
    Q_EMIT strokesChanged();
}

void ImageAnnotationSession::endStroke() { m_currentStroke.reset(); }

void ImageAnnotationSession::undo() {
    if (m_strokes.isEmpty()) {
        return;
    }
    m_strokes.removeLast();
    // Undo may come in the middle of a drag. With three strokes and the third (index 2) being
    // drawn, two remain and 2 >= 2 ends the drag; otherwise the next `extendStroke` would index
    // past the end.
    if (m_currentStroke && *m_currentStroke >= m_strokes.size()) {
        m_currentStroke.reset();
    }
    Q_EMIT strokesChanged();
}

void ImageAnnotationSession::clear() {
    if (m_strokes.isEmpty()) {
        return;
    }
    m_strokes.clear();
    m_currentStroke.reset();
    Q_EMIT strokesChanged();
}

void ImageAnnotationSession::send() {
    // Only a canvas that is on screen has a rendering to export.
    if (!m_canvas || !m_canvas->window() || !m_canvas->isVisible()) {
        return;
    }
    // The canvas's own size makes the export match the layout and line widths seen on screen.
    send(m_canvas->size());
}

void ImageAnnotationSession::send(QSizeF area) {
    if (!canSend() || area.isEmpty()) {
        return;
    }
    _export(area);
}

void ImageAnnotationSession::close() { _finish(std::nullopt); }

// Can be awaited before or after the end, and by several callers. The task starts running at the
// call, so the awaiter holds its share of the outcome before it suspends, and the session may go
// away meanwhile.
QCoro::Task<std::optional<AnnotatedImageResult>> ImageAnnotationSession::result() {
    OutcomeAwaiter awaiter(m_outcome);  // named: see "Coroutines and g++ 12" in README.md
    co_return co_await awaiter;
}

QCoro::Task<void> ImageAnnotationSession::_loadImage() {
    // Checked after the wait, before any member is touched, because the session may be deleted
    // while the pool decodes.
    QPointer<ImageAnnotationSession> self(this);
    // co_await takes names only: see "Coroutines and g++ 12" in README.md.
    QFuture<QImage> decoding = runInBackground([path = m_imageFile] { return decodeImage(path); });
    QImage image = co_await decoding;
    // A session that ended meanwhile drops the decoded picture with this frame.
    if (!self || m_closed || image.isNull()) {
        co_return;
    }
    // Picture, size and readiness are all set before the signals, whose receivers read them. If
    // decoding failed none of this happens, and the session stays without a picture.
    m_picture = std::move(image);
    m_pictureSize = QSizeF(m_picture.size());
    m_ready = true;
    Q_EMIT pictureChanged();
    Q_EMIT canSendChanged();
}

// Renders and writes on the pool, then finishes the session with the file.
QCoro::Task<void> ImageAnnotationSession::_export(QSizeF area) {
    QPointer<ImageAnnotationSession> self(this);
    _setExporting(true);
    // The work captures the picture and strokes as they are now. Both are implicitly shared, so
    // the copies are cheap, and strokes drawn afterwards do not reach the file.
    QFuture<std::optional<QString>> writing =
        runInBackground([area, picture = m_picture, strokes = m_strokes]() -> std::optional<QString> {
            const QImage rendering = renderAnnotatedImage(area, picture, strokes);
            return writeAnnotatedImage(rendering);
        });
    const std::optional<QString> file = co_await writing;
    if (!self) {
        co_return;
    }
    // A failure leaves the editor open with its strokes and note; nothing is shown.
    if (file && !m_closed) {
        // The note is read only now, so edits made during the export are still included.
        _finish(AnnotatedImageResult{*file, m_note.trimmed()});
    }
    _setExporting(false);
}

void ImageAnnotationSession::_setExporting(bool exporting) {
    if (exporting == m_exporting) {
        return;
    }
    m_exporting = exporting;
    Q_EMIT exportingChanged();
    Q_EMIT canSendChanged();
}

// The one way a session ends, whether sent, closed or destroyed. The first call decides the result
// and later ones do nothing.
void ImageAnnotationSession::_finish(std::optional<AnnotatedImageResult> result) {
    if (m_closed) {
        return;
    }
    // Set before the signals go out, so a receiver that calls `close` again returns at once.
    m_closed = true;
    m_currentStroke.reset();
    // Frees the full-size picture. `pictureChanged` is deliberately not emitted here, so a canvas
    // keeps its scaled copy while the dialog fades out.
    m_picture = QImage();
    // The outcome is complete before a waiter is scheduled, and swapping the list for an empty one
    // means each waiter resumes once.
    m_outcome->done = true;
    m_outcome->result = result;
    // Waiters resume from the event loop, never inside a click handler or this destructor.
    for (const std::coroutine_handle<> waiter : std::exchange(m_outcome->waiters, {})) {
        // Queued on the application object, not on the session: Qt drops queued calls to a
        // destroyed object, and the waiter would then never resume.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [waiter] { waiter.resume(); }, Qt::QueuedConnection);
    }
    Q_EMIT closedChanged();
    Q_EMIT canSendChanged();
    // Comes last because it moves `result` away; the outcome already has its own copy.
    Q_EMIT finished(std::move(result));
}

// ---------------------------------------------------------------------------------------------

AnnotationCanvas::AnnotationCanvas(QQuickItem *parent)
    : QQuickPaintedItem(parent) {
    setAcceptedMouseButtons(Qt::LeftButton);
    setAntialiasing(true);
    // The margins around the picture and the rounded corners let the background show through.
    setOpaquePainting(false);
}

// Moves the canvas from one session to another, or to none. The old session's connections are cut
// first, or its strokes would go on causing repaints.
void AnnotationCanvas::setSession(ImageAnnotationSession *session) {
    if (session == m_session) {
        return;
    }
    if (m_session) {
        disconnect(m_session, nullptr, this, nullptr);
    }
    m_session = session;
    if (m_session) {
        connect(m_session, &ImageAnnotationSession::strokesChanged, this, [this] { update(); });
        connect(m_session, &ImageAnnotationSession::pictureChanged, this, &AnnotationCanvas::_pictureChanged);
        // Tells the session which canvas it is shown on; `send()` takes the export size from it.
        m_session->setCanvas(this);
    }
    // Also needed without a new session, to drop the scaled copy of the old picture.
    _pictureChanged();
    Q_EMIT sessionChanged();
}

void AnnotationCanvas::setCornerRadius(qreal radius) {
    if (radius == m_cornerRadius) {
        return;
    }
    m_cornerRadius = radius;
    update();
    Q_EMIT cornerRadiusChanged();
}

// Dropping the scaled copy makes the next `paint` build it afresh from the session's picture.
void AnnotationCanvas::_pictureChanged() {
    m_scaledPicture = QImage();
    update();
}

void AnnotationCanvas::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) {
    QQuickPaintedItem::geometryChange(newGeometry, oldGeometry);
    // Moving the item alone keeps the scaled copy; only a new size makes it stale.
    if (newGeometry.size() != oldGeometry.size()) {
        m_scaledPicture = QImage();
        update();
    }
}

void AnnotationCanvas::paint(QPainter *painter) {
    if (!m_session || !m_session->ready()) {
        return;
    }
    const QRectF rect = _fittedRect(m_session->pictureSize(), size());
    // The smooth scaling is slow, so it is done once per picture and size, and repaints during a
    // stroke reuse the copy. It is made in physical pixels to stay sharp: a 300x150 rectangle at
    // ratio 2 gives 600x300.
    if (m_scaledPicture.isNull() && !m_session->picture().isNull() && !rect.isEmpty()) {
        const qreal ratio = window() ? window()->effectiveDevicePixelRatio() : 1.0;
        const QSize target(std::max(1, qCeil(rect.width() * ratio)), std::max(1, qCeil(rect.height() * ratio)));
        m_scaledPicture = m_session->picture().scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    painter->save();
    if (m_cornerRadius > 0) {
        QPainterPath corners;
        corners.addRoundedRect(boundingRect(), m_cornerRadius, m_cornerRadius);
        painter->setClipPath(corners);
    }
    AnnotationPainter::paintCanvas(*painter, rect, m_scaledPicture, m_session->strokes());
    painter->restore();
}

void AnnotationCanvas::mousePressEvent(QMouseEvent *event) {
    if (!m_session) {
        // Without a session the press passes on to whatever lies beneath.
        event->ignore();
        return;
    }
    // Taken even outside the picture, so that drag draws nothing when it enters the picture.
    m_session->beginStroke(event->position(), size());
    // Accepting the press is what brings the following moves and the release to this item.
    event->accept();
}

void AnnotationCanvas::mouseMoveEvent(QMouseEvent *event) {
    if (m_session) {
        m_session->extendStroke(event->position(), size());
    }
}

void AnnotationCanvas::mouseReleaseEvent(QMouseEvent *event) {
    if (m_session) {
        // The release position is added before the stroke ends, so the line reaches the point
        // where the button was let go.
        m_session->extendStroke(event->position(), size());
        m_session->endStroke();
    }
}

// The mouse can be taken away without a release, for example by another item; the stroke then ends
// with the points it has.
void AnnotationCanvas::mouseUngrabEvent() {
    if (m_session) {
        m_session->endStroke();
    }
}

// ---------------------------------------------------------------------------------------------

QCoro::Task<std::optional<AnnotatedImageResult>>
showImageAnnotationEditor(QQuickItem *context, QString file, QString initialNote, TransferStrings strings) {
    // Guarded, as the item that opened the editor may be destroyed while this coroutine is
    // suspended.
    QPointer<QQuickItem> host(context);
    if (!host || !host->window()) {
        co_return std::nullopt;
    }
    // A window's content item was not made by QML; its window was.
    QQmlEngine *engine = qmlEngine(host) ? qmlEngine(host) : qmlEngine(host->window());
    if (!engine) {
        co_return std::nullopt;
    }
    // Owned by this coroutine until the dialog takes it over below; each early return deletes it.
    auto session = std::make_unique<ImageAnnotationSession>(std::move(file), std::move(initialNote));
    QQmlComponent component(engine, QUrl(QStringLiteral("qrc:/qt/qml/Tavvel/qml/ImageAnnotationEditor.qml")));
    QQmlContext *parentContext = qmlContext(host) ? qmlContext(host) : engine->rootContext();
    QObject *created = component.createWithInitialProperties(
        {{QStringLiteral("session"), QVariant::fromValue(session.get())},
         {QStringLiteral("strings"), QVariant::fromValue(strings)},
         {QStringLiteral("parent"), QVariant::fromValue(host->window()->contentItem())}},
        parentContext);
    if (!created) {
        qCWarning(lcUi) << "The image annotation editor could not be created:" << component.errors();
        co_return std::nullopt;
    }
    // Keeps the QML engine's garbage collector from deleting the dialog; its parent and the code
    // below decide when it goes.
    QQmlEngine::setObjectOwnership(created, QQmlEngine::CppOwnership);
    created->setParent(host);  // goes away with the screen that opened it
    QPointer<QObject> dialog(created);
    // A dialog destroyed with its screen ends the session as closed (queued: never inside a destructor).
    QObject::connect(created, &QObject::destroyed, session.get(), &ImageAnnotationSession::close, Qt::QueuedConnection);
    // Called by name because the dialog's type exists only in QML.
    QMetaObject::invokeMethod(created, "open");

    // Resumes when the user sends or closes, or when the dialog is destroyed with its screen.
    std::optional<AnnotatedImageResult> result = co_await session->result();

    // When the dialog is already gone, the session is still owned here and is deleted as the
    // coroutine ends.
    if (dialog) {
        // The dialog still shows the session while it fades out; both go when it has.
        session.release()->setParent(dialog);
        // A visible dialog is deleted when its `closed` signal comes. One that is already hidden
        // might never send it again, so it is deleted right away.
        if (dialog->property("visible").toBool()) {
            QObject::connect(dialog, SIGNAL(closed()), dialog, SLOT(deleteLater()));
        } else {
            dialog->deleteLater();
        }
    }
    co_return result;
}

}  // namespace tavvel
