import QtQuick
import QtQuick.Layouts
import Tavvel

// The top of the desktop chat workspace: who the conversation is with.
Rectangle {
    id: root
    property var device     // undefined while no device is selected
    property var group      // undefined while no group is selected
    property transferStrings strings
    property int transferCount

    signal showFileHistory()
    // The user confirmed deleting the group with this id.
    signal deleteGroup(string groupId)

    readonly property bool hasGroup: group !== undefined && group !== null
    readonly property bool hasDevice: !hasGroup && device !== undefined && device !== null

    implicitHeight: 72
    color: Theme.cardColor

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingRoomy
        anchors.rightMargin: Theme.spacingMedium
        spacing: Theme.spacingMedium
        AvatarCircle {
            avatarRadius: 24
            emoji: root.hasDevice ? root.device.avatarEmoji : ""
            fallbackIcon: root.hasGroup ? "groups" : (root.hasDevice ? root.device.platformIcon : "person_search")
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingTiny
            PlainLabel {
                objectName: "conversationTitle"
                Layout.fillWidth: true
                text: root.hasGroup ? root.group.name : (root.hasDevice ? root.device.name : root.strings.chooseRecipient)
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.titleLarge - 2
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
            PlainLabel {
                objectName: "conversationSubtitle"
                Layout.fillWidth: true
                text: root.hasGroup ? root.strings.groupMemberCount(root.group.memberCount)
                                    : (root.hasDevice ? root.device.endpoint : root.strings.selectOnlineDevice)
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
        }
        FileHistoryButton {
            objectName: "desktopFileHistoryButton"
            transferCount: root.transferCount
            strings: root.strings
            onClicked: root.showFileHistory()
        }
        IconButton {
            objectName: "conversationKindButton"
            visible: root.hasGroup || root.hasDevice
            iconName: root.hasGroup ? "groups" : "check_circle"
            iconColor: Theme.primary
            tooltip: root.hasGroup ? root.strings.group : root.strings.deviceConnected
        }
        IconButton {
            objectName: "deleteGroupButton"
            visible: root.hasGroup
            iconName: "delete"
            tooltip: root.strings.deleteGroup
            onClicked: deleteDialog.ask(root.group)
        }
    }

    DeleteGroupDialog {
        id: deleteDialog
        strings: root.strings
        onConfirmed: (groupId) => root.deleteGroup(groupId)
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.outlineVariant
    }
}
