pragma Singleton
import QtQuick
import Tavvel

// The colours and sizes every screen uses. The colour roles come from the seed colour once;
// the fixed colours below are the ones the screens name directly.
QtObject {
    readonly property color seed: "#07C160"
    readonly property SeedColorScheme scheme: SeedColorScheme { seed: "#07C160" }

    readonly property color primary: scheme.primary
    readonly property color onPrimary: scheme.onPrimary
    readonly property color primaryContainer: scheme.primaryContainer
    readonly property color onPrimaryContainer: scheme.onPrimaryContainer
    readonly property color secondary: scheme.secondary
    readonly property color tertiary: scheme.tertiary
    readonly property color error: scheme.error
    readonly property color onError: scheme.onError
    readonly property color errorContainer: scheme.errorContainer
    readonly property color onErrorContainer: scheme.onErrorContainer
    readonly property color surface: scheme.surface
    readonly property color onSurface: scheme.onSurface
    readonly property color onSurfaceVariant: scheme.onSurfaceVariant
    readonly property color surfaceContainerHighest: scheme.surfaceContainerHighest
    readonly property color outline: scheme.outline
    readonly property color outlineVariant: scheme.outlineVariant

    readonly property color pageBackground: "#F5F5F5"
    readonly property color appBarBackground: "#F5F5F5"
    readonly property color cardColor: "#FFFFFF"
    readonly property int cardRadius: 8
    readonly property color phoneBackground: "#EDEDED"

    readonly property color railBackground: "#1E2422"
    readonly property color railIcon: "#C9D1CC"
    readonly property color railSelected: "#2F3A35"
    readonly property color statusGreen: "#07C160"
    readonly property color statusAmber: "#F59E0B"
    readonly property color statusRed: "#EF4444"
    readonly property color onlineDot: "#22C55E"

    // Type scale (pixel sizes) after Material 3.
    readonly property int displayLarge: 57
    readonly property int headlineSmall: 24
    readonly property int titleLarge: 22
    readonly property int titleMedium: 16
    readonly property int titleSmall: 14
    readonly property int bodyLarge: 16
    readonly property int bodyMedium: 14
    readonly property int bodySmall: 12
    readonly property int labelLarge: 14
    readonly property int labelMedium: 12
    readonly property int labelSmall: 11

    function withAlpha(c, a) { return Qt.rgba(c.r, c.g, c.b, a) }
}
