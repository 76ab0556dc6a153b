import QtQuick
import QtQuick.Controls
import Tavvel

// The round send button: an upward arrow, or a white spinner while a message is on its way.
Item {
    id: root
    property string glyph: "arrow_upward"
    property string tooltip
    property bool active
    property bool busy
    property alias button: face
    signal clicked()

    implicitWidth: 44
    implicitHeight: 44

    HoverHandler { id: hover }
    ToolTip.text: tooltip
    ToolTip.visible: hover.hovered && tooltip.length > 0
    ToolTip.delay: 500

    AbstractButton {
        id: face
        objectName: root.objectName + "Face"
        anchors.fill: parent
        enabled: root.active
        focusPolicy: Qt.TabFocus  // Tab reaches it; a click leaves the focus in the field
        Accessible.name: root.tooltip

        background: Rectangle {
            radius: width / 2
            color: face.enabled ? (face.pressed ? Qt.darker(Theme.primary, 1.12) : Theme.primary)
                                : Theme.surfaceContainerHighest
            border.width: face.visualFocus ? 2 : 0
            border.color: Theme.onSurface
        }
        contentItem: Item {
            Icon {
                anchors.centerIn: parent
                visible: !root.busy
                glyph: root.glyph
                color: face.enabled ? Theme.onPrimary : Theme.onSurfaceVariant
            }
            BusySpinner {
                objectName: root.objectName + "Spinner"
                anchors.centerIn: parent
                visible: root.busy
                width: 20
                height: 20
                strokeWidth: 2.2
                color: "#FFFFFF"
            }
        }
        onClicked: root.clicked()
    }
}
