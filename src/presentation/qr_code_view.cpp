/*
 * Turns a text into a grid of dark and light modules and paints that grid as an image. Setting the
 * text encodes it once and keeps the grid; later repaints only draw from it at the current item
 * size.
 */
#include "presentation/qr_code_view.h"

#include <QPainter>

#include <qrencode.h>

#include <algorithm>
#include <memory>

namespace tavvel {

QrCodeModules QrCodeModules::encode(const QString &text) {
    const QByteArray bytes = text.toUtf8();
    // Version 0 lets the encoder pick the smallest version that holds the text.
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
        QRcode_encodeString(bytes.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1), &QRcode_free);
    QrCodeModules modules;
    // The encoder returns null when it fails, for instance on a text too long for a code. The
    // result then keeps size 0, which isEmpty() reports.
    if (!code || bytes.isEmpty()) {
        return modules;
    }
    modules.size = code->width;
    modules.dark.resize(qsizetype(code->width) * code->width);
    for (qsizetype i = 0; i < modules.dark.size(); ++i) {
        // In libqrencode's output the lowest bit of a byte tells dark from light; the other bits
        // describe the module's role and must be masked off.
        modules.dark[i] = (code->data[i] & 1) != 0;
    }
    return modules;
}

int _qrBoxSide(qreal screenWidth, qreal screenHeight) {
    // A 1920 by 1080 screen gives 984, cut to 420; a shorter side of 400 gives 304; one of 300
    // gives 204, raised to 240.
    const qreal side = std::min(screenWidth, screenHeight) - 96;
    return int(std::clamp<qreal>(side, 240, 420));
}

QrCodeView::QrCodeView(QQuickItem *parent)
    : QQuickPaintedItem(parent) {
    setAntialiasing(false);
    setFillColor(Qt::white);
}

void QrCodeView::setText(const QString &text) {
    if (text == m_text) {
        return;
    }
    m_text = text;
    // Encoded before the signal, because moduleCount also notifies through textChanged and must
    // already be current.
    m_modules = QrCodeModules::encode(text);
    Q_EMIT textChanged();
    update();
}

QImage QrCodeView::render(const QrCodeModules &modules, int side) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(Qt::white);
    if (modules.isEmpty() || side <= 0) {
        return image;
    }
    QPainter painter(&image);
    const int span = modules.size + 2 * kQuietZoneModules;
    // Whole pixels per module keep the edges sharp; the code is centred in what is left.
    const int module = std::max(1, side / span);
    const int origin = (side - module * span) / 2 + module * kQuietZoneModules;
    for (int y = 0; y < modules.size; ++y) {
        for (int x = 0; x < modules.size; ++x) {
            if (modules.at(x, y)) {
                painter.fillRect(origin + x * module, origin + y * module, module, module, Qt::black);
            }
        }
    }
    return image;
}

void QrCodeView::paint(QPainter *painter) {
    const int side = int(std::min(width(), height()));
    const QImage image = render(m_modules, side);
    painter->drawImage(QPointF((width() - side) / 2, (height() - side) / 2), image);
}

}  // namespace tavvel
