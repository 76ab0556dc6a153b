import QtQuick
import Tavvel

// Opens the file history; a badge counts the conversation's transfers.
IconButton {
    id: root
    property int transferCount
    property transferStrings strings

    iconName: "folder_copy"
    tooltip: strings.fileTransfers

    Rectangle {
        objectName: "fileHistoryBadge"
        visible: root.transferCount > 0
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: Theme.spacingXSmall
        anchors.rightMargin: Theme.spacingXSmall
        height: 16
        width: Math.max(16, badgeText.implicitWidth + 8)
        radius: 8
        color: Theme.error
        PlainLabel {
            id: badgeText
            objectName: "fileHistoryBadgeText"
            anchors.centerIn: parent
            text: root.transferCount < 100 ? String(root.transferCount) : "99+"
            color: Theme.onError
            font.pixelSize: 10
            font.weight: Font.Bold
        }
    }
}
