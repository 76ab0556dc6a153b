import QtQuick
import QtQuick.Controls
import Tavvel

// One entry of the kind and attachment menus: the icon, a gap of 12 and the label; 48 high.
MenuItem {
    id: root
    property string glyph

    implicitHeight: 48
    spacing: Theme.spacingMedium
    icon.source: glyph.length > 0 ? "icons/" + glyph + ".svg" : ""
    icon.width: 24
    icon.height: 24
    icon.color: enabled ? Theme.onSurfaceVariant : Theme.withAlpha(Theme.onSurface, 0.38)
}
