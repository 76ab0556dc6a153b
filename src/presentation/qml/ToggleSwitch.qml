import QtQuick
import QtQuick.Controls
import Tavvel

// A setting that is on or off: its text wraps on the left, the switch sits on the right. Drawn
// flat from the theme: the style's handle carries a shadow effect, which the software renderer
// leaves out together with the handle.
Switch {
    id: root

    leftPadding: 0
    rightPadding: 0
    spacing: Theme.spacingMedium
    indicator: Rectangle {
        implicitWidth: 44
        implicitHeight: 24
        x: root.width - width - root.rightPadding
        y: root.topPadding + (root.availableHeight - height) / 2
        radius: height / 2
        opacity: root.enabled ? 1 : 0.38
        color: root.checked ? Theme.primary : Theme.surfaceContainerHighest
        border.width: root.checked ? 0 : 2
        border.color: Theme.outline
        Rectangle {
            readonly property int side: root.checked ? 16 : 12
            width: side
            height: side
            radius: side / 2
            x: root.checked ? parent.width - side - 4 : 6
            y: (parent.height - side) / 2
            color: root.checked ? Theme.onPrimary : Theme.outline
            Behavior on x { NumberAnimation { duration: 120 } }
        }
    }
    contentItem: PlainLabel {
        text: root.text
        wrapMode: Text.Wrap
        rightPadding: root.indicator.width + root.spacing
        verticalAlignment: Text.AlignVCenter
        font.pixelSize: Theme.bodyMedium
        color: root.enabled ? Theme.onSurface : Theme.onSurfaceVariant
    }
}
