#include "domain/received_file_name.h"

#include <QStringList>
#include <QTextBoundaryFinder>

namespace tavvel {

namespace {

const QString kFallbackName = QStringLiteral("received-file");

// An extension longer than this is no real one: a cut name keeps it only up to this size.
constexpr qsizetype kMaxKeptExtensionBytes = 32;

qsizetype utf8Size(QStringView text) {
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i].unicode();
        if (unit < 0x80) {
            bytes += 1;
        } else if (unit < 0x800) {
            bytes += 2;
        } else if (QChar::isHighSurrogate(unit) && i + 1 < text.size() &&
                   QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else {
            bytes += 3;
        }
    }
    return bytes;
}

// Characters that separate paths or are refused in names on some file system, and the
// characters that only look like slashes or colons.
bool isPathLike(char32_t c) {
    switch (c) {
    case U'/':
    case U'\\':
    case U':':
    case U'*':
    case U'?':
    case U'"':
    case U'<':
    case U'>':
    case U'|':
    case U'\uFF0F':  // fullwidth solidus
    case U'\uFF3C':  // fullwidth reverse solidus
    case U'\u2215':  // division slash
    case U'\u2044':  // fraction slash
    case U'\u29F8':  // big solidus
    case U'\u29F9':  // big reverse solidus
    case U'\u2216':  // set minus
    case U'\uFE68':  // small reverse solidus
    case U'\uFF1A':  // fullwidth colon
    case U'\u2236':  // ratio
    case U'\uA789':  // modifier letter colon
        return true;
    default: return false;
    }
}

// The longest start of `text`, ending between two user-perceived characters, that takes at
// most `maxBytes` in UTF-8.
QString cutToBytes(const QString &text, qsizetype maxBytes) {
    if (utf8Size(text) <= maxBytes) {
        return text;
    }
    QTextBoundaryFinder boundaries(QTextBoundaryFinder::Grapheme, text);
    qsizetype kept = 0;
    qsizetype bytes = 0;
    for (qsizetype next = boundaries.toNextBoundary(); next > 0; next = boundaries.toNextBoundary()) {
        bytes += utf8Size(QStringView(text).mid(kept, next - kept));
        if (bytes > maxBytes) {
            break;
        }
        kept = next;
    }
    return text.left(kept);
}

// Windows opens a device, not a file, for these names, whatever extension follows.
bool isReservedOnWindows(const QString &name) {
    static const QStringList devices = [] {
        QStringList list{QStringLiteral("CON"), QStringLiteral("PRN"),    QStringLiteral("AUX"),
                         QStringLiteral("NUL"), QStringLiteral("CONIN$"), QStringLiteral("CONOUT$")};
        for (const QString &digit :
             {QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
              QStringLiteral("5"), QStringLiteral("6"), QStringLiteral("7"), QStringLiteral("8"), QStringLiteral("9"),
              QStringLiteral("\u00B9"), QStringLiteral("\u00B2"), QStringLiteral("\u00B3")}) {
            list << QStringLiteral("COM") + digit << QStringLiteral("LPT") + digit;
        }
        return list;
    }();
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    QString base = dot < 0 ? name : name.left(dot);
    while (base.endsWith(QLatin1Char(' '))) {
        base.chop(1);
    }
    return devices.contains(base, Qt::CaseInsensitive);
}

// The stem and extension of a name: the extension starts at the last dot unless the name
// begins with it.
std::pair<QString, QString> splitExtension(const QString &name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot < 1) {
        return {name, QString()};
    }
    return {name.left(dot), name.mid(dot)};
}

}  // namespace

QString receivedFileName(const QString &offered) {
    QString unified = offered;
    unified.replace(QLatin1Char('\\'), QLatin1Char('/'));
    const QStringList pieces = unified.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString last = pieces.isEmpty() ? QString() : pieces.last();

    QString result;
    result.reserve(last.size());
    bool pendingSpace = false;
    for (qsizetype i = 0; i < last.size(); ++i) {
        char32_t c = last[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < last.size() && last[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(last[i].unicode(), last[i + 1].unicode());
            ++i;
        }
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Format || category == QChar::Separator_Line ||
            category == QChar::Separator_Paragraph) {
            continue;  // invisible, or they reorder or break what is shown around them
        }
        if (category != QChar::Other_Control && QChar::isSpace(c)) {
            pendingSpace = true;
            continue;
        }
        if (pendingSpace) {
            result += QLatin1Char(' ');
            pendingSpace = false;
        }
        if (category == QChar::Other_Control || category == QChar::Other_Surrogate || isPathLike(c)) {
            result += QLatin1Char('_');
        } else {
            result += QString::fromUcs4(&c, 1);
        }
    }
    // Leading spaces hide nothing but are easily missed; Windows drops trailing dots and spaces.
    while (result.startsWith(QLatin1Char(' '))) {
        result.remove(0, 1);
    }
    while (result.endsWith(QLatin1Char(' ')) || result.endsWith(QLatin1Char('.'))) {
        result.chop(1);
    }
    if (result.isEmpty()) {
        return kFallbackName;
    }
    if (isReservedOnWindows(result)) {
        result.prepend(QLatin1Char('_'));
    }
    if (utf8Size(result) <= kMaxFileNameBytes) {
        return result;
    }
    auto [stem, extension] = splitExtension(result);
    if (utf8Size(extension) > kMaxKeptExtensionBytes) {
        stem = result;
        extension.clear();
    }
    QString cut = cutToBytes(stem, kMaxFileNameBytes - utf8Size(extension));
    while (cut.endsWith(QLatin1Char(' '))) {
        cut.chop(1);
    }
    return cut + extension;
}

QString numberedFileName(const QString &name, int n) {
    const QString suffix = QStringLiteral(" (%1)").arg(n);
    auto [stem, extension] = splitExtension(name);
    const qsizetype room = kMaxFileNameBytes - utf8Size(suffix) - utf8Size(extension);
    if (room < 1) {
        return cutToBytes(name, kMaxFileNameBytes - utf8Size(suffix)) + suffix;
    }
    return cutToBytes(stem, room) + suffix + extension;
}

}  // namespace tavvel
