import QtQuick
import Tavvel

// Online, starting or offline, as a small tinted pill; online wins over starting.
Rectangle {
    id: root
    property bool isOnline
    property bool isStarting
    property transferStrings strings

    readonly property color chipColor: isOnline ? Theme.primary : (isStarting ? Theme.tertiary : Theme.error)
    readonly property string label: isOnline ? strings.online : (isStarting ? strings.starting : strings.offline)

    implicitWidth: row.implicitWidth + 2 * Theme.spacingSnug
    implicitHeight: 28
    radius: height / 2
    color: Theme.withAlpha(chipColor, 0.12)

    Row {
        id: row
        anchors.centerIn: parent
        spacing: Theme.spacingCompact
        Rectangle {
            objectName: "statusChipDot"
            anchors.verticalCenter: parent.verticalCenter
            width: 8
            height: 8
            radius: 4
            color: root.chipColor
        }
        PlainLabel {
            objectName: "statusChipText"
            anchors.verticalCenter: parent.verticalCenter
            text: root.label
            color: root.chipColor
            font.pixelSize: Theme.bodySmall
            font.weight: Font.DemiBold
        }
    }
}
