#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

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

class SeedColorScheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor seed READ seed WRITE setSeed NOTIFY changed)
    Q_PROPERTY(QColor primary READ primary NOTIFY changed)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY changed)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY changed)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY changed)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY changed)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY changed)
    Q_PROPERTY(QColor error READ error NOTIFY changed)
    Q_PROPERTY(QColor onError READ onError NOTIFY changed)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY changed)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY changed)
    Q_PROPERTY(QColor surface READ surface NOTIFY changed)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY changed)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY changed)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY changed)
    Q_PROPERTY(QColor outline READ outline NOTIFY changed)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY changed)

public:
    explicit SeedColorScheme(QObject *parent = nullptr);

    QColor seed() const { return m_seed; }
    void setSeed(const QColor &seed);

    QColor primary() const { return m_roles.primary; }
    QColor onPrimary() const { return m_roles.onPrimary; }
    QColor primaryContainer() const { return m_roles.primaryContainer; }
    QColor onPrimaryContainer() const { return m_roles.onPrimaryContainer; }
    QColor secondary() const { return m_roles.secondary; }
    QColor tertiary() const { return m_roles.tertiary; }
    QColor error() const { return m_roles.error; }
    QColor onError() const { return m_roles.onError; }
    QColor errorContainer() const { return m_roles.errorContainer; }
    QColor onErrorContainer() const { return m_roles.onErrorContainer; }
    QColor surface() const { return m_roles.surface; }
    QColor onSurface() const { return m_roles.onSurface; }
    QColor surfaceVariant() const { return m_roles.surfaceVariant; }
    QColor onSurfaceVariant() const { return m_roles.onSurfaceVariant; }
    QColor surfaceContainerHighest() const { return m_roles.surfaceContainerHighest; }
    QColor outline() const { return m_roles.outline; }
    QColor outlineVariant() const { return m_roles.outlineVariant; }

Q_SIGNALS:
    void changed();

private:
    QColor m_seed;
    ColorSchemeRoles m_roles;
};

}  // namespace tavvel
