import QtQuick
import Tavvel

// "Tavvel" over a status line, centred as one block.
Column {
    id: root
    property bool isOnline
    property bool isStarting
    property transferStrings strings

    spacing: Theme.spacingTiny

    PlainLabel {
        anchors.horizontalCenter: parent.horizontalCenter
        text: "Tavvel"
        font.pixelSize: Theme.titleLarge
        font.weight: Font.Bold
        color: Theme.onSurface
    }
    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 5
        Rectangle {
            objectName: "mobileStatusDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: root.isOnline ? Theme.statusGreen : (root.isStarting ? Theme.statusAmber : Theme.error)
        }
        PlainLabel {
            objectName: "mobileStatusText"
            anchors.verticalCenter: parent.verticalCenter
            text: root.isOnline ? root.strings.online : (root.isStarting ? root.strings.starting : root.strings.offline)
            font.pixelSize: Theme.labelSmall
            font.weight: Font.Medium
            color: Theme.onSurfaceVariant
        }
    }
}
