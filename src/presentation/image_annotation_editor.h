#pragma once
// The image annotation editor: freehand strokes over a picture, a note, and the PNG export.
// C++ owns the geometry, the strokes and the export; ImageAnnotationEditor.qml only shows them.

#include <QColor>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include "presentation/transfer_strings.h"

#include <array>
#include <memory>
#include <optional>

class QPainter;
class QQuickItem;

namespace tavvel {

// What the editor hands back when the user pressed Send.
struct AnnotatedImageResult {
    QString file;  // absolute path of the written PNG
    QString note;  // the note, trimmed at both ends (may be empty)
    bool operator==(const AnnotatedImageResult &) const = default;
};

// One freehand stroke. Points are fractions of the picture's rectangle, so the stroke stays on
// the picture whatever size the canvas has; the width is in display units of the canvas.
struct AnnotationStroke {
    QRgb color = 0;
    double width = 0;
    QList<QPointF> points;
};

inline constexpr std::array<QRgb, 6> kAnnotationColors = {
    0xFFEF4444,  // red, the default
    0xFFF59E0B,  // amber
    0xFF22C55E,  // green
    0xFF3B82F6,  // blue
    0xFF111827,  // near black
    0xFFFFFFFF,  // white
};
inline constexpr double kAnnotationMinLineWidth = 2;
inline constexpr double kAnnotationMaxLineWidth = 14;
inline constexpr double kAnnotationLineWidthStep = 2;
inline constexpr double kAnnotationDefaultLineWidth = 4;
inline constexpr qreal kAnnotationExportPixelRatio = 2.0;

// The rectangle in which a picture of `picture` size is shown inside an area of `area` size:
// scaled with its aspect kept and centred. Empty when the picture has no pixels.
QRectF _fittedRect(QSizeF picture, QSizeF area);

// A position in the area as fractions of `rect`, or nothing when it lies outside
// (left and top edges belong to the rectangle, right and bottom edges do not).
std::optional<QPointF> _normalize(QPointF position, const QRectF &rect);

// The one drawing routine of the canvas, used on screen and for the export.
class AnnotationPainter {
public:
    // Strokes of two or more points, mapped back into `rect` and clipped to it.
    static void paintStrokes(QPainter &painter, const QRectF &rect, const QList<AnnotationStroke> &strokes);
    // `picture` scaled into `rect`, then the strokes over it. The area outside `rect` is left
    // untouched, so an export keeps transparent margins.
    static void paintCanvas(QPainter &painter, const QRectF &rect, const QImage &picture,
                            const QList<AnnotationStroke> &strokes);
};

// The canvas of `area` units rendered at `pixelRatio`: ceil(ratio × width) by ceil(ratio × height)
// pixels, the picture in its fitted rectangle with the strokes over it, transparent elsewhere.
QImage renderAnnotatedImage(QSizeF area, const QImage &picture, const QList<AnnotationStroke> &strokes,
                            qreal pixelRatio = kAnnotationExportPixelRatio);

// Encodes `rendering` as PNG into "annotated-<ms since epoch>.png" inside a new folder
// "tavvel_annotated_…" of the system temporary directory. Returns the file's absolute path,
// or nothing when encoding, creating the folder or writing failed.
std::optional<QString> writeAnnotatedImage(const QImage &rendering);

class AnnotationCanvas;

// One opening of the editor: the picture being decoded, the strokes, the chosen colour and width,
// the note and the export. It ends exactly once, through close() or a successful send, and then
// emits finished() with the result (nothing when closed).
class ImageAnnotationSession : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Sessions are opened by the dashboard")
    Q_PROPERTY(QString imageFile READ imageFile CONSTANT)
    Q_PROPERTY(bool ready READ ready NOTIFY pictureChanged)
    Q_PROPERTY(QSizeF pictureSize READ pictureSize NOTIFY pictureChanged)
    Q_PROPERTY(QString note READ note WRITE setNote NOTIFY noteChanged)
    Q_PROPERTY(QVariantList colorChoices READ colorChoices CONSTANT)
    Q_PROPERTY(QColor selectedColor READ selectedColor WRITE setSelectedColor NOTIFY selectedColorChanged)
    Q_PROPERTY(double lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)
    Q_PROPERTY(double minLineWidth READ minLineWidth CONSTANT)
    Q_PROPERTY(double maxLineWidth READ maxLineWidth CONSTANT)
    Q_PROPERTY(double lineWidthStep READ lineWidthStep CONSTANT)
    Q_PROPERTY(int strokeCount READ strokeCount NOTIFY strokesChanged)
    Q_PROPERTY(bool exporting READ exporting NOTIFY exportingChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY canSendChanged)
    Q_PROPERTY(bool closed READ closed NOTIFY closedChanged)

public:
    // Starts decoding `imageFile` at once; `ready` turns true when it is decoded.
    explicit ImageAnnotationSession(QString imageFile, QString initialNote = {}, QObject *parent = nullptr);
    // A session dropped while someone awaits it ends as closed, so no waiter hangs.
    ~ImageAnnotationSession() override;

    QString imageFile() const { return m_imageFile; }
    bool ready() const { return m_ready; }
    QSizeF pictureSize() const { return m_pictureSize; }
    const QImage &picture() const { return m_picture; }
    QString note() const { return m_note; }
    void setNote(const QString &note);
    static QVariantList colorChoices();
    QColor selectedColor() const { return QColor::fromRgba(m_selectedColor); }
    void setSelectedColor(const QColor &color);
    double lineWidth() const { return m_lineWidth; }
    // Snapped to the nearest offered width.
    void setLineWidth(double width);
    static double minLineWidth() { return kAnnotationMinLineWidth; }
    static double maxLineWidth() { return kAnnotationMaxLineWidth; }
    static double lineWidthStep() { return kAnnotationLineWidthStep; }
    const QList<AnnotationStroke> &strokes() const { return m_strokes; }
    int strokeCount() const { return int(m_strokes.size()); }
    bool exporting() const { return m_exporting; }
    bool canSend() const { return ready() && !m_exporting && !m_closed; }
    bool closed() const { return m_closed; }

    // Drag on a canvas of `area` size. A drag that starts outside the picture draws nothing;
    // positions outside the picture are skipped, so leaving and re-entering joins the two
    // points with a straight segment.
    bool beginStroke(QPointF position, QSizeF area);
    void extendStroke(QPointF position, QSizeF area);
    void endStroke();

    Q_INVOKABLE void undo();
    Q_INVOKABLE void clear();
    // Renders the attached canvas as it is on screen and ends the session with the file and
    // the trimmed note; on any failure the session stays open and unchanged.
    Q_INVOKABLE void send();
    // The same for a canvas area of the given size (what send() uses once it found the canvas).
    void send(QSizeF area);
    // Ends the session without a result (ignored once it has ended).
    Q_INVOKABLE void close();

    // Completes with the result once the session has ended (at once if it already has).
    QCoro::Task<std::optional<AnnotatedImageResult>> result();

    // The canvas whose rendering send() exports; set by the canvas itself.
    void setCanvas(AnnotationCanvas *canvas) { m_canvas = canvas; }

Q_SIGNALS:
    void pictureChanged();
    void noteChanged();
    void selectedColorChanged();
    void lineWidthChanged();
    void strokesChanged();
    void exportingChanged();
    void canSendChanged();
    void closedChanged();
    void finished(std::optional<tavvel::AnnotatedImageResult> result);

private:
    QCoro::Task<void> _loadImage();
    QCoro::Task<void> _export(QSizeF area);
    void _setExporting(bool exporting);
    void _finish(std::optional<AnnotatedImageResult> result);

    // How the session ended, shared with whoever awaits result(), so that waiters resume even
    // when the session is gone by then.
    struct Outcome;
    class OutcomeAwaiter;
    std::shared_ptr<Outcome> m_outcome;

    QString m_imageFile;
    QString m_note;
    QImage m_picture;  // released when the session ends
    bool m_ready = false;
    QSizeF m_pictureSize;
    QRgb m_selectedColor = kAnnotationColors[0];
    double m_lineWidth = kAnnotationDefaultLineWidth;
    QList<AnnotationStroke> m_strokes;
    std::optional<qsizetype> m_currentStroke;
    bool m_exporting = false;
    bool m_closed = false;
    QPointer<AnnotationCanvas> m_canvas;
};

// The drawing surface: paints the session's picture and strokes with AnnotationPainter and turns
// mouse drags into strokes. It is transparent outside the picture; the dialog puts it on black.
class AnnotationCanvas : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tavvel::ImageAnnotationSession *session READ session WRITE setSession NOTIFY sessionChanged)
    Q_PROPERTY(qreal cornerRadius READ cornerRadius WRITE setCornerRadius NOTIFY cornerRadiusChanged)

public:
    explicit AnnotationCanvas(QQuickItem *parent = nullptr);

    ImageAnnotationSession *session() const { return m_session; }
    void setSession(ImageAnnotationSession *session);
    qreal cornerRadius() const { return m_cornerRadius; }
    void setCornerRadius(qreal radius);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sessionChanged();
    void cornerRadiusChanged();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseUngrabEvent() override;
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

private:
    void _pictureChanged();

    QPointer<ImageAnnotationSession> m_session;
    qreal m_cornerRadius = 0;
    // The picture pre-scaled to its on-screen size, so a repaint during a drag stays cheap.
    QImage m_scaledPicture;
};

// Opens the editor as a modal dialog over the window of `context` (any item of a QML window, its
// contentItem will do) and completes with the result, or with nothing when the dialog was closed,
// also when `context` goes away meanwhile. `strings` are the texts of the current language.
QCoro::Task<std::optional<AnnotatedImageResult>>
showImageAnnotationEditor(QQuickItem *context, QString file, QString initialNote, TransferStrings strings);

}  // namespace tavvel

Q_DECLARE_METATYPE(tavvel::AnnotatedImageResult)
