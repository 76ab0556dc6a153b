import QtQuick
import QtQuick.Controls
import Tavvel

// The round 44 face of the attachment and sticker buttons. The tooltip also shows while the
// button is disabled, so it can say why, but not over the button's own open menu.
Item {
    id: root
    property string glyph
    property string tooltip
    property bool active: true
    property bool busy
    property bool menuOpen
    property alias button: face
    signal clicked()

    implicitWidth: 44
    implicitHeight: 44

    HoverHandler { id: hover }
    ToolTip.text: tooltip
    ToolTip.visible: hover.hovered && tooltip.length > 0 && !menuOpen
    ToolTip.delay: 500

    AbstractButton {
        id: face
        objectName: root.objectName + "Face"
        anchors.fill: parent
        enabled: root.active
        focusPolicy: Qt.TabFocus  // Tab reaches it; a click leaves the focus in the field
        Accessible.name: root.tooltip
        readonly property color foreground: enabled ? Theme.onPrimaryContainer : Theme.onSurfaceVariant

        background: Rectangle {
            radius: width / 2
            color: face.enabled ? (face.pressed ? Theme.primaryContainer : Theme.withAlpha(Theme.primaryContainer, 0.72))
                                : Theme.surfaceContainerHighest
            border.width: face.visualFocus ? 2 : 0
            border.color: Theme.onSurface
        }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                visible: !root.busy
                glyph: root.glyph
                color: face.foreground
            }
            BusySpinner {
                objectName: root.objectName + "Spinner"
                anchors.centerIn: parent
                visible: root.busy
                width: 20
                height: 20
                strokeWidth: 2.2
                color: face.foreground
            }
        }
        onClicked: root.clicked()
    }
}
