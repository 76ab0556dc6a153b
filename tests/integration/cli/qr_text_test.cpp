// The terminal QR code must scan: draw it as text, turn the text back into a picture and
// let a real barcode reader decode it.

#include "cli/qr_text.h"
#include "domain/connection_payload.h"
#include "temp_dirs.h"

#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace tavvel::test {
namespace {

// Reads the half-block drawing back into modules, two rows per text line.
std::vector<std::vector<bool>> modulesFromText(const QStringList &lines) {
    std::vector<std::vector<bool>> rows;
    // Colour sequences go first, because from here on a character's index is the module's column,
    // and a leftover escape would shift the rest of the row.
    const QRegularExpression escapes(QStringLiteral("\x1b\\[[0-9;]*m"));
    for (QString line : lines) {
        line.remove(escapes);
        std::vector<bool> top;
        std::vector<bool> bottom;
        for (const QChar c : line) {
            // One character carries two modules, one above the other: U+2588 fills both, U+2580
            // only the top and U+2584 only the bottom. Anything else, such as a space, is light in
            // both rows.
            top.push_back(c == QChar(0x2588) || c == QChar(0x2580));
            bottom.push_back(c == QChar(0x2588) || c == QChar(0x2584));
        }
        rows.push_back(top);
        rows.push_back(bottom);
    }
    return rows;
}

TEST(QrText, TheDrawnCodeScansBackToTheConnectionCode) {
    const QString zbar = QStandardPaths::findExecutable(QStringLiteral("zbarimg"));
    if (zbar.isEmpty()) {
        GTEST_SKIP() << "zbarimg (zbar-tools) is not installed";
    }
    const QString codes[] = {
        ConnectionPayload::encodeEndpoint(QStringLiteral("192.168.1.5:41234")),
        QStringLiteral("tavvel://connect?endpoint=10.0.0.7%3A5000&deviceId=0123456789abcdef0123456789abcdef"
                       "&deviceName=Caf%C3%A9+box&platform=linux&publicKey=") +
            QString(64, QLatin1Char('a')),
    };
    TempDir folder;
    for (const QString &code : codes) {
        const QStringList lines = cli::qrTextLines(code);
        ASSERT_FALSE(lines.isEmpty());
        const auto modules = modulesFromText(lines);
        // The drawing holds exactly the encoder's modules (an odd size leaves one blank row).
        const auto expected = cli::qrModules(code);
        // A size of 25, for example, takes 13 text lines, which read back as 26 rows.
        ASSERT_GE(modules.size(), expected.size());
        for (size_t y = 0; y < expected.size(); ++y) {
            // Comparing whole rows checks the width as well, so a missing or extra column fails
            // here.
            ASSERT_EQ(modules[y], expected[y]) << "row " << y;
        }

        const int scale = 6;
        const int border = 8 * scale;
        const int size = int(expected.size());
        // For 25 modules the picture is 25 * 6 + 2 * 48 = 246 pixels wide: six per module plus a
        // white margin of eight modules on each side, since readers need a quiet zone round the
        // code.
        QImage image(size * scale + 2 * border, size * scale + 2 * border, QImage::Format_Grayscale8);
        image.fill(255);
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                if (modules[size_t(y)][size_t(x)]) {
                    for (int dy = 0; dy < scale; ++dy) {
                        for (int dx = 0; dx < scale; ++dx) {
                            image.setPixel(border + x * scale + dx, border + y * scale + dy, qRgb(0, 0, 0));
                        }
                    }
                }
            }
        }
        const QString picture = folder.filePath(QStringLiteral("code.png"));
        ASSERT_TRUE(image.save(picture));
        QProcess reader;
        // --raw makes the reader print the payload without the barcode type in front; the trim
        // below takes off the trailing newline.
        reader.start(zbar, {QStringLiteral("--raw"), QStringLiteral("-q"), picture});
        ASSERT_TRUE(reader.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), code);
    }
}

}  // namespace
}  // namespace tavvel::test
