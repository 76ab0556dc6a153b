import QtQuick
import QtQuick.Layouts
import Tavvel

// The full-screen phone conversation's header with the way back to the devices.
Rectangle {
    id: root
    property var device
    property var group
    property var keys       // the open device's key state; undefined without a device
    property transferStrings strings
    property int transferCount

    signal back()
    signal showFileHistory()
    // The user confirmed deleting the group with this id.
    signal deleteGroup(string groupId)
    signal showDeviceDetails()
    signal setTrusted(bool trusted)

    readonly property bool hasGroup: group !== undefined && group !== null
    readonly property bool hasDevice: !hasGroup && device !== undefined && device !== null
    readonly property bool hasKeys: hasDevice && keys !== undefined && keys !== null

    implicitHeight: 64
    color: Theme.surface

    RowLayout {
        anchors.fill: parent
        spacing: 0
        IconButton {
            objectName: "backButton"
            iconName: "arrow_back"
            iconColor: Theme.onSurface
            tooltip: root.strings.backToDevices
            onClicked: root.back()
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            spacing: Theme.spacingTiny
            PlainLabel {
                objectName: "mobileChatTitle"
                Layout.fillWidth: true
                text: root.hasGroup ? root.group.name : (root.hasDevice ? root.device.name : "Tavvel")
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Bold
                color: Theme.onSurface
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 5
                Rectangle {
                    width: 8
                    height: 8
                    radius: 4
                    color: root.hasKeys && root.keys.keyChanged ? Theme.error
                           : (root.hasGroup || root.hasDevice ? Theme.primary : Theme.onSurfaceVariant)
                }
                SecurityIcon {
                    objectName: "mobileChatSecurity"
                    visible: root.hasKeys
                    size: 14
                    security: root.hasKeys ? root.keys.security : ""
                    hint: root.hasKeys ? root.keys.securityHint : ""
                    TapHandler { onTapped: root.showDeviceDetails() }
                }
                PlainLabel {
                    objectName: "mobileChatSubtitle"
                    Layout.fillWidth: true
                    text: root.hasGroup ? root.strings.groupMemberCount(root.group.memberCount)
                                        : (root.hasKeys && root.keys.keyChanged ? root.keys.securityLabel
                                           : (root.hasDevice ? root.device.endpoint : root.strings.selectOnlineDevice))
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.bodySmall
                    color: root.hasKeys && root.keys.keyChanged ? Theme.error : Theme.onSurfaceVariant
                }
            }
        }
        FileHistoryButton {
            objectName: "mobileFileHistoryButton"
            transferCount: root.transferCount
            strings: root.strings
            onClicked: root.showFileHistory()
        }
        IconButton {
            objectName: "moreActionsButton"
            iconName: "more_horiz"
            tooltip: root.strings.moreActions
            onClicked: if (root.hasGroup || root.hasKeys) moreMenu.open()
            DeviceMenu {
                id: moreMenu
                objectName: "moreActionsMenu"
                y: parent.height
                keys: root.hasKeys ? root.keys : undefined
                strings: root.strings
                showGroupActions: root.hasGroup
                onShowDeviceDetails: root.showDeviceDetails()
                onSetTrusted: (trusted) => root.setTrusted(trusted)
                onDeleteGroup: deleteDialog.ask(root.group)
            }
        }
        Item { Layout.preferredWidth: Theme.spacingXSmall }
    }
    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 1
        color: Theme.outlineVariant
    }

    DeleteGroupDialog {
        id: deleteDialog
        strings: root.strings
        onConfirmed: (groupId) => root.deleteGroup(groupId)
    }
}
