#include "presentation/rounded_image.h"

#include <QPainter>

namespace tavvel {

RoundedImage::RoundedImage(QQuickItem *parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void RoundedImage::setSource(const QUrl &source) {
    if (source == m_source) {
        return;
    }
    m_source = source;
    // Only bundled resources and local files are shown here.
    const QString path = source.scheme() == u"qrc" ? u':' + source.path() : source.toLocalFile();
    m_image = QImage(path);
    Q_EMIT sourceChanged();
    update();
}

void RoundedImage::setRadius(qreal radius) {
    if (qFuzzyCompare(radius, m_radius)) {
        return;
    }
    m_radius = radius;
    Q_EMIT radiusChanged();
    update();
}

void RoundedImage::paint(QPainter *painter) {
    if (m_image.isNull() || width() <= 0 || height() <= 0) {
        return;
    }
    // Filling a rounded rectangle with the image gives smooth edges, which a clip path would not.
    const QRectF target(0, 0, width(), height());
    const QImage scaled = m_image.scaled(target.size().toSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(QBrush(scaled));
    painter->drawRoundedRect(target, m_radius, m_radius);
}

}  // namespace tavvel
