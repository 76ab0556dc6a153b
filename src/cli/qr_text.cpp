/*
 * Encodes a text with libqrencode and draws the result for a terminal. qrModules copies the code
 * into a square grid with a light margin, and qrTextLines turns each pair of grid rows into one
 * coloured line. When encoding fails the grid is empty, and so is the list of lines.
 */
#include "cli/qr_text.h"

#include <qrencode.h>

#include <memory>

namespace tavvel::cli {

std::vector<std::vector<bool>> qrModules(const QString &text, int margin) {
    const QByteArray utf8 = text.toUtf8();
    std::unique_ptr<QRcode, decltype(&QRcode_free)> code(QRcode_encodeString8bit(utf8.constData(), 0, QR_ECLEVEL_L),
                                                         &QRcode_free);
    if (!code) {
        return {};
    }
    const int width = code->width;
    const int size = width + 2 * margin;
    std::vector<std::vector<bool>> modules(size_t(size), std::vector<bool>(size_t(size), false));
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width; ++x) {
            // Only the lowest bit of a module's byte tells dark from light; libqrencode keeps
            // other flags in the rest.
            modules[size_t(y + margin)][size_t(x + margin)] = (code->data[y * width + x] & 1) != 0;
        }
    }
    return modules;
}

QStringList qrTextLines(const QString &text) {
    const auto modules = qrModules(text);
    QStringList lines;
    const size_t size = modules.size();
    for (size_t y = 0; y < size; y += 2) {
        QString line = QStringLiteral("\x1b[30;47m");
        for (size_t x = 0; x < size; ++x) {
            const bool top = modules[y][x];
            // An odd grid, such as 21 + 2 * 2 = 25 rows, leaves its last row without a partner;
            // the bound check makes that lower half light.
            const bool bottom = y + 1 < size && modules[y + 1][x];
            if (top && bottom) {
                line += QChar(0x2588);  // full block
            } else if (top) {
                line += QChar(0x2580);  // upper half block
            } else if (bottom) {
                line += QChar(0x2584);  // lower half block
            } else {
                line += QLatin1Char(' ');
            }
        }
        line += QStringLiteral("\x1b[0m");
        lines << line;
    }
    return lines;
}

}  // namespace tavvel::cli
