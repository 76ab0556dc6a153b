#include "presentation/interface_font.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QRawFont>

namespace tavvel {
namespace {

// In order of preference; the first is what Debian and most Linux desktops ship.
const char *const kEmojiFamilies[] = {"Noto Color Emoji", "Twemoji", "JoyPixels", "Apple Color Emoji",
                                      "Segoe UI Emoji"};
// Text fonts without emoji of their own, for when the default has them. Noto Sans CJK also
// covers the Chinese screen.
const char *const kPlainTextFamilies[] = {"Noto Sans",        "Cantarell",          "Liberation Sans",
                                          "Noto Sans CJK SC", "Source Han Sans SC", "Noto Sans CJK JP"};

constexpr char32_t kGrinningFace = 0x1F600;

bool drawsPlainEmoji(const QString &family) {
    return QRawFont::fromFont(QFont(family)).supportsCharacter(kGrinningFace);
}

bool drawsLatin(const QString &family) { return QRawFont::fromFont(QFont(family)).supportsCharacter(QLatin1Char('a')); }

}  // namespace

QFont interfaceFont(const QFont &base, const QStringList &installed) {
    QString emoji;
    for (const char *family : kEmojiFamilies) {
        if (installed.contains(QLatin1String(family))) {
            emoji = QLatin1String(family);
            break;
        }
    }
    if (emoji.isEmpty()) {
        return base;  // nothing drawn in colour here; the system's fallback is all there is
    }
    QString text = QFontInfo(base).family();
    if (drawsPlainEmoji(text)) {
        for (const char *family : kPlainTextFamilies) {
            const QString candidate = QLatin1String(family);
            if (installed.contains(candidate) && drawsLatin(candidate) && !drawsPlainEmoji(candidate)) {
                text = candidate;
                break;
            }
        }
    }
    QFont font = base;
    font.setFamilies({text, emoji});
    return font;
}

void useInterfaceFont() { QGuiApplication::setFont(interfaceFont(QGuiApplication::font(), QFontDatabase::families())); }

}  // namespace tavvel
