/*
 * Gives QML one shared set of colours, text sizes and spacings as constant properties. The
 * constructor passes a single seed colour to ColorSchemeRoles::fromSeed and stores the result, and
 * the colour role getters hand out fields of that result. The other properties read members whose
 * values are fixed at their declaration. All properties are CONSTANT, so QML bindings expect no
 * change signal and the members must keep their values once the object exists. withAlpha is the
 * one calculation offered to QML, and it works on a copy.
 */
#pragma once
// The colours and sizes of every screen, as one QML singleton. The colour roles are derived
// once from the seed colour; the fixed colours are those the screens name directly.

#include "presentation/seed_color_scheme.h"

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace tavvel {

// QML creates this object itself through the constructor's default argument, so construction must
// keep working without any arguments. A value that should change at run time would need a NOTIFY
// signal in place of CONSTANT, or the screens would go on showing the old one.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(QColor seed MEMBER m_seed CONSTANT)
    Q_PROPERTY(QColor primary READ primary CONSTANT)
    Q_PROPERTY(QColor onPrimary READ onPrimary CONSTANT)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer CONSTANT)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer CONSTANT)
    Q_PROPERTY(QColor secondary READ secondary CONSTANT)
    Q_PROPERTY(QColor tertiary READ tertiary CONSTANT)
    Q_PROPERTY(QColor error READ error CONSTANT)
    Q_PROPERTY(QColor onError READ onError CONSTANT)
    Q_PROPERTY(QColor errorContainer READ errorContainer CONSTANT)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer CONSTANT)
    Q_PROPERTY(QColor surface READ surface CONSTANT)
    Q_PROPERTY(QColor onSurface READ onSurface CONSTANT)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant CONSTANT)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest CONSTANT)
    Q_PROPERTY(QColor outline READ outline CONSTANT)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant CONSTANT)

    Q_PROPERTY(QColor pageBackground MEMBER m_pageBackground CONSTANT)
    Q_PROPERTY(QColor appBarBackground MEMBER m_pageBackground CONSTANT)
    Q_PROPERTY(QColor cardColor MEMBER m_cardColor CONSTANT)
    Q_PROPERTY(int cardRadius MEMBER m_cardRadius CONSTANT)
    Q_PROPERTY(QColor phoneBackground MEMBER m_phoneBackground CONSTANT)
    Q_PROPERTY(QColor railBackground MEMBER m_railBackground CONSTANT)
    Q_PROPERTY(QColor railIcon MEMBER m_railIcon CONSTANT)
    Q_PROPERTY(QColor railHover MEMBER m_railHover CONSTANT)
    Q_PROPERTY(QColor statusGreen MEMBER m_statusGreen CONSTANT)
    Q_PROPERTY(QColor statusAmber MEMBER m_statusAmber CONSTANT)
    Q_PROPERTY(QColor statusRed MEMBER m_statusRed CONSTANT)
    Q_PROPERTY(QColor onlineDot MEMBER m_onlineDot CONSTANT)

    // Type scale (pixel sizes) after Material 3.
    Q_PROPERTY(int titleLarge MEMBER m_titleLarge CONSTANT)
    Q_PROPERTY(int titleMedium MEMBER m_titleMedium CONSTANT)
    Q_PROPERTY(int bodyMedium MEMBER m_bodyMedium CONSTANT)
    Q_PROPERTY(int bodySmall MEMBER m_bodySmall CONSTANT)
    Q_PROPERTY(int labelSmall MEMBER m_labelSmall CONSTANT)

    // Spacing scale (pixels) for gaps, margins and paddings: steps of 4 from XSmall to
    // XXLarge, and the in-between steps Tiny (2), Compact (6), Snug (10) and Roomy (20).
    Q_PROPERTY(int spacingTiny MEMBER m_spacingTiny CONSTANT)
    Q_PROPERTY(int spacingXSmall MEMBER m_spacingXSmall CONSTANT)
    Q_PROPERTY(int spacingCompact MEMBER m_spacingCompact CONSTANT)
    Q_PROPERTY(int spacingSmall MEMBER m_spacingSmall CONSTANT)
    Q_PROPERTY(int spacingSnug MEMBER m_spacingSnug CONSTANT)
    Q_PROPERTY(int spacingMedium MEMBER m_spacingMedium CONSTANT)
    Q_PROPERTY(int spacingLarge MEMBER m_spacingLarge CONSTANT)
    Q_PROPERTY(int spacingRoomy MEMBER m_spacingRoomy CONSTANT)
    Q_PROPERTY(int spacingXLarge MEMBER m_spacingXLarge CONSTANT)
    Q_PROPERTY(int spacingXXLarge MEMBER m_spacingXXLarge CONSTANT)

public:
    // The initialiser of m_roles reads m_seed, which works because m_seed is declared before
    // m_roles: members are initialised in the order of their declaration, not in the order written
    // here.
    explicit Theme(QObject *parent = nullptr)
        : QObject(parent),
          m_roles(ColorSchemeRoles::fromSeed(m_seed)) {}

    // The role getters return copies of values worked out once in the constructor, so reading them
    // in many bindings costs no new colour calculation.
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
    QColor onSurfaceVariant() const { return m_roles.onSurfaceVariant; }
    QColor surfaceContainerHighest() const { return m_roles.surfaceContainerHighest; }
    QColor outline() const { return m_roles.outline; }
    QColor outlineVariant() const { return m_roles.outlineVariant; }

    // `color` with its opacity replaced by `alpha` (0..1).
    Q_INVOKABLE QColor withAlpha(const QColor &color, qreal alpha) const {
        // The argument is const and may be one of the theme's own colours, so the change is made
        // to a copy.
        QColor result = color;
        // The opacity is replaced, not multiplied: a colour that is already half transparent,
        // passed with 0.5, comes out at 0.5 and not at 0.25. Red, green and blue stay as they are.
        result.setAlphaF(float(alpha));
        return result;
    }

private:
    // Written as 0xAARRGGBB: FF is full opacity, then 07 red, C1 green and 60 blue. This member
    // has to stay above m_roles, which is computed from it.
    QColor m_seed = QColor::fromRgba(0xFF07C160);
    ColorSchemeRoles m_roles;
    // Two properties read this member, pageBackground and appBarBackground, so a new value here
    // changes both.
    QColor m_pageBackground = QColor::fromRgba(0xFFF5F5F5);
    QColor m_cardColor = QColor::fromRgba(0xFFFFFFFF);
    int m_cardRadius = 8;
    QColor m_phoneBackground = QColor::fromRgba(0xFFEDEDED);
    QColor m_railBackground = QColor::fromRgba(0xFF1E2422);
    QColor m_railIcon = QColor::fromRgba(0xFFC9D1CC);
    QColor m_railHover = QColor::fromRgba(0xFF2F3A35);
    // The same value as the seed, but stored separately: another seed changes the derived roles
    // and leaves this status colour alone.
    QColor m_statusGreen = QColor::fromRgba(0xFF07C160);
    QColor m_statusAmber = QColor::fromRgba(0xFFF59E0B);
    QColor m_statusRed = QColor::fromRgba(0xFFEF4444);
    QColor m_onlineDot = QColor::fromRgba(0xFF22C55E);
    int m_titleLarge = 22;
    int m_titleMedium = 16;
    int m_bodyMedium = 14;
    int m_bodySmall = 12;
    int m_labelSmall = 11;
    int m_spacingTiny = 2;
    int m_spacingXSmall = 4;
    int m_spacingCompact = 6;
    int m_spacingSmall = 8;
    int m_spacingSnug = 10;
    int m_spacingMedium = 12;
    int m_spacingLarge = 16;
    int m_spacingRoomy = 20;
    int m_spacingXLarge = 24;
    int m_spacingXXLarge = 32;
};

}  // namespace tavvel
