import QtQuick
import QtQuick.Layouts
import Tavvel

// The top of the desktop chat workspace: who the conversation is with.
Rectangle {
    id: root
    property var device     // undefined while no device is selected
    property var group      // undefined while no group is selected
    property var keys       // the device's key state; undefined while no device is selected
    property transferStrings strings
    property int transferCount

    signal showFileHistory()
    // The user confirmed deleting the group with this id.
    signal deleteGroup(string groupId)
    signal showDeviceDetails()
    signal setTrusted(bool trusted)

    readonly property bool hasGroup: group !== undefined && group !== null
    readonly property bool hasDevice: !hasGroup && device !== undefined && device !== null
    readonly property bool hasKeys: hasDevice && keys !== undefined && keys !== null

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
            RowLayout {
                objectName: "conversationSecurityLine"
                visible: root.hasKeys
                spacing: Theme.spacingXSmall
                SecurityIcon {
                    objectName: "conversationSecurityIcon"
                    size: 14
                    security: root.hasKeys ? root.keys.security : ""
                    hint: root.hasKeys ? root.keys.securityHint : ""
                }
                PlainLabel {
                    objectName: "conversationSecurityLabel"
                    text: root.hasKeys ? root.keys.securityLabel : ""
                    font.pixelSize: Theme.labelSmall
                    font.weight: root.hasKeys && root.keys.keyChanged ? Font.DemiBold : Font.Normal
                    color: securityStyle.color
                }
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
            objectName: "conversationSecurityButton"
            visible: root.hasKeys
            iconName: securityStyle.glyph
            iconColor: securityStyle.color
            tooltip: root.hasKeys ? root.keys.securityHint : ""
            onClicked: root.showDeviceDetails()
        }
        IconButton {
            objectName: "deviceMenuButton"
            visible: root.hasKeys
            iconName: "more_horiz"
            tooltip: root.strings.moreActions
            onClicked: deviceMenu.open()
            DeviceMenu {
                id: deviceMenu
                objectName: "deviceMenu"
                y: parent.height
                keys: root.hasKeys ? root.keys : undefined
                strings: root.strings
                onShowDeviceDetails: root.showDeviceDetails()
                onSetTrusted: (trusted) => root.setTrusted(trusted)
            }
        }
        IconButton {
            objectName: "deleteGroupButton"
            visible: root.hasGroup
            iconName: "delete"
            tooltip: root.strings.deleteGroup
            onClicked: deleteDialog.ask(root.group)
        }
    }

    SecurityStyle {
        id: securityStyle
        security: root.hasKeys ? root.keys.security : ""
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
