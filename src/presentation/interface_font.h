#pragma once
// The font the whole interface is drawn in: the system's text font, then a colour emoji font.

#include <QFont>
#include <QStringList>

namespace tavvel {

// Qt takes each character from the first of a font's families that has it, before any system
// fallback. A text font that draws its own plain emoji (DejaVu Sans, the usual default on a bare
// Debian) would hide the colour font behind it, so such a text font is swapped for an installed
// one without emoji. `installed` is the font database's families (given, so tests can vary it).
QFont interfaceFont(const QFont &base, const QStringList &installed);

// The application's font made so once, before the first window.
void useInterfaceFont();

}  // namespace tavvel
