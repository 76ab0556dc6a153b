/*
 * Checks how a file name offered by a peer becomes one that can be stored and shown, and how a
 * number is added to such a name. Both tests walk a table of inputs and exact results, then
 * measure the result in UTF-8 against the same byte limit. The first also feeds each result back
 * in, since a name that has been cleaned once must pass through unchanged. Numbering starts from
 * names that already fit, and has to make room for the number itself.
 */
#include "domain/received_file_name.h"

#include <gtest/gtest.h>

namespace tavvel {
namespace {

QString repeated(const QString &piece, int times) { return piece.repeated(times); }

TEST(ReceivedFileNameTest, NamesAreMadeSafeToStoreAndShow) {
    struct Case {
        const char *what;
        QString offered;
        QString stored;
    };
    // The order of the cleaning steps shows in the results. Only the part after the last slash or
    // backslash counts, while a look-alike such as the fullwidth slash becomes an underscore and
    // splits nothing. Format characters vanish, but control characters turn into underscores. The
    // limit is 255 bytes with the extension included: 文 takes 3 bytes, so 83 of them and ".pdf"
    // make 253, and one more would make 256. The cat takes 4 bytes, so 62 of them and ".png" make
    // 252. An extension too long to keep is cut at the end like any other text.
    const Case cases[] = {
        {"plain", QStringLiteral("photo.jpg"), QStringLiteral("photo.jpg")},
        {"last path piece", QStringLiteral("../../escape.txt"), QStringLiteral("escape.txt")},
        {"backslashes", QStringLiteral("reports\\2024/Q1: draft?.pdf"), QStringLiteral("Q1_ draft_.pdf")},
        {"special characters", QStringLiteral("a*b<c>d|e\"f.txt"), QStringLiteral("a_b_c_d_e_f.txt")},
        {"controls", QStringLiteral("line\nbreak\t\x01.txt"), QStringLiteral("line_break__.txt")},
        {"only slashes", QStringLiteral("///"), QStringLiteral("received-file")},
        {"dot dot", QStringLiteral(".."), QStringLiteral("received-file")},
        {"hidden file kept", QStringLiteral(".profile"), QStringLiteral(".profile")},
        {"right-to-left override", QStringLiteral("invoice_\u202Egpj.exe"), QStringLiteral("invoice_gpj.exe")},
        {"isolates and embeddings", QStringLiteral("\u2067a\u2069\u202Bb\u202C\u200E\u200F.pdf"),
         QStringLiteral("ab.pdf")},
        {"zero width", QStringLiteral("pay\u200Bment\u200D\u2060\uFEFF.pdf"), QStringLiteral("payment.pdf")},
        {"line and paragraph separators", QStringLiteral("a\u2028b\u2029c.txt"), QStringLiteral("abc.txt")},
        {"format character beyond the BMP", QStringLiteral("tag\U000E0041.txt"), QStringLiteral("tag.txt")},
        {"space run hiding the extension",
         QStringLiteral("photo.jpg") + QString(40, QLatin1Char(' ')) + QStringLiteral(".exe"),
         QStringLiteral("photo.jpg .exe")},
        {"other white space", QStringLiteral("a\u3000\u00A0\u2003b.txt"), QStringLiteral("a b.txt")},
        {"surrounding white space", QStringLiteral("\u3000 name.txt \u00A0"), QStringLiteral("name.txt")},
        {"fullwidth slash", QStringLiteral("docs\uFF0Fpasswd"), QStringLiteral("docs_passwd")},
        {"slash look-alikes", QStringLiteral("a\u2215b\u2044c\uFF3Cd\u29F8e\uFF1Af"), QStringLiteral("a_b_c_d_e_f")},
        {"trailing dots", QStringLiteral("report.pdf..."), QStringLiteral("report.pdf")},
        {"trailing dots and spaces", QStringLiteral("report . . "), QStringLiteral("report")},
        {"device name", QStringLiteral("CON"), QStringLiteral("_CON")},
        {"device name with extension", QStringLiteral("NUL.txt"), QStringLiteral("_NUL.txt")},
        {"device name in lower case", QStringLiteral("com1.tar.gz"), QStringLiteral("_com1.tar.gz")},
        {"device name with spaces", QStringLiteral("aux .log"), QStringLiteral("_aux .log")},
        {"device name with trailing dot", QStringLiteral("prn."), QStringLiteral("_prn")},
        {"not a device name", QStringLiteral("CONSOLE.txt"), QStringLiteral("CONSOLE.txt")},
        {"lone surrogate", QString(QChar(0xD800)) + QStringLiteral("x.txt"), QStringLiteral("_x.txt")},
        {"emoji kept", QStringLiteral("\U0001F431 cat.png"), QStringLiteral("\U0001F431 cat.png")},
        {"only format characters", QStringLiteral("\u202E\u200B"), QStringLiteral("received-file")},
        {"long Chinese name keeps its extension", repeated(QStringLiteral("文"), 100) + QStringLiteral(".pdf"),
         repeated(QStringLiteral("文"), 83) + QStringLiteral(".pdf")},
        {"long name without extension", QString(300, QLatin1Char('a')), QString(255, QLatin1Char('a'))},
        {"overlong extension is cut like the rest", QStringLiteral("a.") + QString(300, QLatin1Char('b')),
         QStringLiteral("a.") + QString(253, QLatin1Char('b'))},
        {"no cut inside a surrogate pair", repeated(QStringLiteral("\U0001F431"), 70) + QStringLiteral(".png"),
         repeated(QStringLiteral("\U0001F431"), 62) + QStringLiteral(".png")},
        {"no cut between a letter and its accent", repeated(QStringLiteral("e\u0301"), 100) + QStringLiteral(".txt"),
         repeated(QStringLiteral("e\u0301"), 83) + QStringLiteral(".txt")},
        {"exactly 255 bytes stays", QString(251, QLatin1Char('x')) + QStringLiteral(".txt"),
         QString(251, QLatin1Char('x')) + QStringLiteral(".txt")},
    };
    for (const Case &c : cases) {
        const QString stored = receivedFileName(c.offered);
        EXPECT_EQ(stored, c.stored) << c.what;
        // The limit counts UTF-8 bytes, not the UTF-16 units of QString::size(): 文 is one unit but
        // three bytes.
        EXPECT_LE(stored.toUtf8().size(), kMaxFileNameBytes) << c.what;
        // A second pass must not add to the first: "_CON" may not gain another underscore, nor may
        // a shortened name lose more characters.
        EXPECT_EQ(receivedFileName(stored), stored) << c.what << ": a safe name stays as it is";
    }
}

TEST(ReceivedFileNameTest, NumberedNamesKeepTheExtensionAndTheLimit) {
    struct Case {
        QString name;
        int n;
        QString numbered;
    };
    // The number goes before the last extension, so "archive.tar.gz" is split at ".gz", and a
    // leading dot does not start an extension. A full name gives up characters for the number: "
    // (3)" and ".pdf" take 8 of the 255 bytes, which leaves 247, enough for 82 characters of 3
    // bytes. In the last case the long tail is not kept as an extension; 4 of its letters make way
    // for " (1)" at the end.
    const Case cases[] = {
        {QStringLiteral("photo.jpg"), 1, QStringLiteral("photo (1).jpg")},
        {QStringLiteral(".profile"), 2, QStringLiteral(".profile (2)")},
        {QStringLiteral("archive.tar.gz"), 1, QStringLiteral("archive.tar (1).gz")},
        {QStringLiteral("README"), 12, QStringLiteral("README (12)")},
        {repeated(QStringLiteral("文"), 83) + QStringLiteral(".pdf"), 3,
         repeated(QStringLiteral("文"), 82) + QStringLiteral(" (3).pdf")},
        {QStringLiteral("a.") + QString(253, QLatin1Char('b')), 1,
         QStringLiteral("a.") + QString(249, QLatin1Char('b')) + QStringLiteral(" (1)")},
    };
    for (const Case &c : cases) {
        const QString numbered = numberedFileName(c.name, c.n);
        EXPECT_EQ(numbered, c.numbered) << c.name.toStdString();
        EXPECT_LE(numbered.toUtf8().size(), kMaxFileNameBytes) << c.name.toStdString();
    }
}

}  // namespace
}  // namespace tavvel
