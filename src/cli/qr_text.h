#pragma once
// A QR code drawn with text blocks, for terminals.

#include <QString>
#include <QStringList>

#include <vector>

namespace tavvel::cli {

// The code's modules, true for dark, with a quiet zone of `margin` light modules around
// it; empty when the text cannot be encoded. Smallest version, error correction level L.
std::vector<std::vector<bool>> qrModules(const QString &text, int margin = 2);

// The modules two rows per line with half blocks, dark on light whatever the terminal's
// own colours (ANSI black on white), so phone cameras read it on dark terminals too.
QStringList qrTextLines(const QString &text);

}  // namespace tavvel::cli
