import QtQuick
import QtQuick.Controls
import Tavvel

// A button of the dark workspace rail: an icon with its label as tooltip.
AbstractButton {
    id: root
    property string label
    property string iconName
    property bool selected

    implicitWidth: 44
    implicitHeight: 44
    hoverEnabled: true
    opacity: enabled ? 1.0 : 0.38
    Accessible.name: label
    ToolTip.text: label
    ToolTip.visible: hovered
    ToolTip.delay: 300

    background: Rectangle {
        radius: 10
        color: root.selected ? Theme.withAlpha(Theme.statusGreen, 0.22)
                             : (root.hovered || root.pressed ? Theme.railHover : "transparent")
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            glyph: root.iconName
            color: root.selected ? Theme.statusGreen : Theme.railIcon
        }
    }
}
