import QtQuick
import QtQuick.Controls
import Tavvel

// The device sidebar: a header bar over a scrolling column of panels.
Rectangle {
    id: root
    property transferStrings strings
    default property alias panels: panelColumn.data

    implicitWidth: 336
    color: Theme.pageBackground

    Rectangle {
        id: headerBar
        anchors.left: parent.left
        anchors.right: parent.right
        height: 52
        color: Theme.pageBackground
        PlainLabel {
            objectName: "sidebarTitle"
            anchors.verticalCenter: parent.verticalCenter
            anchors.left: parent.left
            anchors.leftMargin: Theme.spacingLarge
            text: root.strings.devices
            font.pixelSize: Theme.titleMedium + 2
            font.weight: Font.Bold
            color: Theme.onSurface
        }
    }

    Flickable {
        anchors.top: headerBar.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        contentHeight: panelColumn.implicitHeight + 2 * Theme.spacingMedium
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: panelColumn
            x: Theme.spacingMedium
            y: Theme.spacingXSmall
            width: parent.width - 2 * Theme.spacingMedium
            spacing: Theme.spacingMedium
        }
    }
}
