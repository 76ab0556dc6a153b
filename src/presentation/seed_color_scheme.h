#pragma once

#include <QColor>

namespace tavvel {

// A light colour scheme derived from one seed colour, Material 3 style: the seed gives five
// tonal palettes (primary, secondary, tertiary, neutral, neutral variant) plus a fixed error
// palette, and each role takes one tone of one palette. Tone is CIE L* and hue/chroma are
// CIELAB LCh, so a role keeps the seed's hue at the lightness the role asks for.
struct ColorSchemeRoles {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary;
    QColor tertiary, onTertiary;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, surfaceVariant, onSurfaceVariant;
    QColor surfaceContainerHighest;
    QColor outline, outlineVariant;

    static ColorSchemeRoles fromSeed(const QColor &seed);
};

// One colour of a tonal palette: the in-gamut sRGB colour with lightness `tone` (0..100)
// and the given hue (degrees), with the chroma reduced as far as the gamut needs.
QColor toneOf(double hueDegrees, double chroma, double tone);
// Lightness (CIE L*, 0..100) of a colour; the "tone" of Material 3.
double toneOfColor(const QColor &color);
// Hue angle (degrees) and chroma of a colour in CIELAB LCh.
double hueOfColor(const QColor &color);
double chromaOfColor(const QColor &color);

}  // namespace tavvel
