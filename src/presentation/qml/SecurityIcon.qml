import QtQuick
import QtQuick.Controls
import Tavvel

// A device's security state as a small glyph; hovering shows what it means.
Item {
    id: root
    property string security
    property string hint
    property int size: 18

    implicitWidth: size
    implicitHeight: size
    Accessible.name: hint

    SecurityStyle {
        id: style
        security: root.security
    }
    Icon {
        objectName: "securityGlyph"
        anchors.centerIn: parent
        glyph: style.glyph
        size: root.size
        color: style.color
    }
    HoverHandler { id: hover }
    ToolTip.text: hint
    ToolTip.visible: hover.hovered && hint.length > 0
    ToolTip.delay: 500
}
