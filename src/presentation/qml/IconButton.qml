import QtQuick
import QtQuick.Controls
import Tavvel

// An icon-only button whose tooltip is its label.
ToolButton {
    id: root
    property string iconName
    property string tooltip
    property color iconColor: Theme.onSurfaceVariant

    display: AbstractButton.IconOnly
    icon.source: iconName.length > 0 ? "icons/" + iconName + ".svg" : ""
    icon.color: enabled ? iconColor : Theme.withAlpha(Theme.onSurface, 0.38)
    icon.width: 24
    icon.height: 24
    Accessible.name: tooltip
    ToolTip.text: tooltip
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.delay: 500
}
