// What the headless peer shows people: text from peers never acts on the terminal.

#include "cli/cli_console.h"

#include <gtest/gtest.h>

namespace tavvel::cli {
namespace {

TEST(TerminalText, ControlAndFormatCharactersAreShownEscaped) {
    struct Case {
        const char *what;
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {"plain text, accents, CJK and emoji stay", QStringLiteral("Zoë 文件 👤 a\\b"),
         QStringLiteral("Zoë 文件 👤 a\\b")},
        {"clear screen", QStringLiteral("\x1b[2Jhi"), QStringLiteral("\\x1b[2Jhi")},
        {"window title (OSC ... BEL)", QStringLiteral("\x1b]0;owned\x07"), QStringLiteral("\\x1b]0;owned\\x07")},
        {"hidden text (SGR 8)", QStringLiteral("\x1b[8msecret\x1b[0m"), QStringLiteral("\\x1b[8msecret\\x1b[0m")},
        {"a forged log line", QStringLiteral("hi\n12:00:00 Received x\r"),
         QStringLiteral("hi\\n12:00:00 Received x\\r")},
        {"tab, NUL, backspace, DEL", QStringLiteral("a\tb") + QChar(0) + QStringLiteral("c\bd\x7f"),
         QStringLiteral("a\\tb\\x00c\\x08d\\x7f")},
        {"C1 controls (CSI, OSC, NEL)", QString::fromUtf16(u"\u009b2J\u009d0;x\u0085"),
         QStringLiteral("\\x9b2J\\x9d0;x\\x85")},
        {"bidi override hides an extension", QString::fromUtf16(u"invoice_\u202Egpj.exe"),
         QStringLiteral("invoice_\\u202egpj.exe")},
        {"bidi isolates and marks", QString::fromUtf16(u"\u2066a\u2069\u200f\u061c"),
         QStringLiteral("\\u2066a\\u2069\\u200f\\u061c")},
        {"zero-width characters and BOM", QString::fromUtf16(u"a\u200bb\u200dc\ufeff"),
         QStringLiteral("a\\u200bb\\u200dc\\ufeff")},
        {"line and paragraph separators", QString::fromUtf16(u"a\u2028b\u2029c"), QStringLiteral("a\\u2028b\\u2029c")},
        {"format characters beyond the BMP (tags)", QString::fromUtf16(u"x\U000E0041"), QStringLiteral("x\\U000e0041")},
    };
    // EXPECT rather than ASSERT lets the remaining cases run after one fails; `what` then names
    // the failing one.
    for (const Case &c : cases) {
        EXPECT_EQ(terminalText(c.text), c.shown) << c.what;
    }
}

}  // namespace
}  // namespace tavvel::cli
