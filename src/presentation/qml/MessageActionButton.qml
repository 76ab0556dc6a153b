import QtQuick
import QtQuick.Controls
import Tavvel

// One small icon button of a bubble: a 14 icon in a fixed 24 by 24 box; its text is the tooltip.
AbstractButton {
    id: root
    property string glyph
    property string tooltip
    property color color

    implicitWidth: 24
    implicitHeight: 24
    padding: 0
    hoverEnabled: true
    focusPolicy: Qt.NoFocus
    Accessible.name: tooltip
    ToolTip.text: tooltip
    ToolTip.visible: hovered && tooltip.length > 0
    ToolTip.delay: 500

    background: Rectangle {
        radius: 12
        color: root.pressed ? Theme.withAlpha(root.color, 0.16)
                            : (root.hovered ? Theme.withAlpha(root.color, 0.08) : "transparent")
    }
    contentItem: Item {
        Icon {
            anchors.centerIn: parent
            glyph: root.glyph
            size: 14
            color: root.color
        }
    }
}
