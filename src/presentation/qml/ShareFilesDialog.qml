pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// Whom to send files handed over from outside: the online devices and the groups, live, so a
// device that appears while the dialog is open can be chosen at once.
TavvelDialog {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    property ShareFilesDialogState dialogState
    readonly property transferStrings strings: dialogState ? dialogState.strings : dashboard.strings

    objectName: "shareFilesDialog"
    title: dialogState ? dialogState.title : ""
    width: Math.min(420, parent.width - 32 - leftPadding - rightPadding) + leftPadding + rightPadding
    height: Math.min(implicitHeight, parent.height - 48)

    Connections {
        target: root.dialogState
        function onCloseRequested() { root.close() }
    }

    component TargetRow: ItemDelegate {
        id: row
        property string title
        property string detail
        property string emoji
        property string fallbackIcon
        width: ListView.view ? ListView.view.width : implicitWidth
        leftPadding: Theme.spacingXSmall
        rightPadding: Theme.spacingXSmall
        Accessible.name: title
        contentItem: RowLayout {
            spacing: Theme.spacingLarge
            AvatarCircle {
                emoji: row.emoji
                fallbackIcon: row.fallbackIcon
                avatarRadius: 18
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingTiny
                PlainLabel {
                    Layout.fillWidth: true
                    text: row.title
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.bodyMedium + 2
                    color: Theme.onSurface
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: row.detail
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.bodyMedium
                    color: Theme.onSurfaceVariant
                }
            }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        PlainLabel {
            objectName: "shareFilesNames"
            Layout.fillWidth: true
            text: root.dialogState ? root.dialogState.fileNames : ""
            elide: Text.ElideMiddle
            maximumLineCount: 1
            font.pixelSize: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
        PlainLabel {
            objectName: "shareFilesEmpty"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingMedium
            visible: deviceTargets.count === 0 && groupTargets.count === 0
            text: root.strings.noOnlineDevicesYet
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
        }
        ListView {
            id: deviceTargets
            objectName: "shareDeviceList"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingSmall
            Layout.preferredHeight: contentHeight
            implicitHeight: contentHeight
            interactive: false
            model: root.dashboard.devices
            delegate: TargetRow {
                required property string deviceId
                required property string name
                required property string endpoint
                required property string avatarEmoji
                required property string platformIcon
                required property int index
                objectName: "shareDeviceRow" + index
                title: name
                detail: endpoint
                emoji: avatarEmoji
                fallbackIcon: platformIcon
                onClicked: root.dialogState.sendToDevice(deviceId)
            }
        }
        ListView {
            id: groupTargets
            objectName: "shareGroupList"
            Layout.fillWidth: true
            Layout.preferredHeight: contentHeight
            implicitHeight: contentHeight
            interactive: false
            model: root.dashboard.groups
            delegate: TargetRow {
                required property string groupId
                required property string name
                required property int memberCount
                required property int index
                objectName: "shareGroupRow" + index
                title: name
                detail: root.strings.groupMemberCount(memberCount)
                fallbackIcon: "groups"
                onClicked: root.dialogState.sendToGroup(groupId)
            }
        }
    }

    footer: DialogFooter {
        Button {
            objectName: "shareFilesCancelButton"
            flat: true
            text: root.strings.cancel
            DialogButtonBox.buttonRole: Dialog.RejectRole
            onClicked: root.close()
        }
    }
}
