/*
 * Declares a Qt Quick item that loads its picture when the source is set, repaints when source or
 * radius changes, and stretches the picture to its own size without keeping the aspect ratio.
 */
#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

namespace tavvel {

// An image clipped to rounded corners (Qt Quick's own clipping is rectangular).
class RoundedImage : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QUrl source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit RoundedImage(QQuickItem *parent = nullptr);

    QUrl source() const { return m_source; }
    void setSource(const QUrl &source);
    qreal radius() const { return m_radius; }
    void setRadius(qreal radius);

    void paint(QPainter *painter) override;

Q_SIGNALS:
    void sourceChanged();
    void radiusChanged();

private:
    QUrl m_source;
    // Null until a source loads, and also after a failed load; paint() then draws nothing.
    QImage m_image;
    qreal m_radius = 0;
};

}  // namespace tavvel
