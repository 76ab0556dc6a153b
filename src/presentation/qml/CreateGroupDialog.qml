pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavvel

// Name a new group and tick its members among the devices known when the dialog opened.
TavvelDialog {
    id: root
    property CreateGroupDialogState dialogState
    readonly property transferStrings strings: dialogState ? dialogState.strings : TransferDashboard.strings

    objectName: "createGroupDialog"
    title: strings.createGroup
    width: Math.min(420, parent.width - 80) + leftPadding + rightPadding
    height: Math.min(implicitHeight, parent.height - 48)

    Connections {
        target: root.dialogState
        function onCloseRequested() { root.close() }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        OutlinedTextField {
            objectName: "groupNameField"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingCompact
            label: root.strings.groupName
            text: root.dialogState ? root.dialogState.name : ""
            onTextEdited: root.dialogState.name = text
        }
        PlainLabel {
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingMedium
            text: root.strings.groupMembers
            font.pixelSize: Theme.bodyMedium
            font.weight: Font.Medium
            color: Theme.onSurface
        }
        ListView {
            id: memberList
            objectName: "groupMemberList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: Theme.spacingSmall
            Layout.preferredHeight: contentHeight
            implicitHeight: contentHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: root.dialogState ? root.dialogState.devices : []
            ScrollBar.vertical: ScrollBar {}
            delegate: ItemDelegate {
                id: row
                required property var modelData
                required property int index
                readonly property bool ticked: root.dialogState !== null && root.dialogState.selectedIds.indexOf(modelData.id) >= 0
                objectName: "groupMemberRow" + index
                width: memberList.width
                leftPadding: Theme.spacingXSmall
                rightPadding: Theme.spacingXSmall
                Accessible.checkable: true
                Accessible.checked: ticked
                onClicked: root.dialogState.toggle(modelData.id)
                contentItem: RowLayout {
                    spacing: Theme.spacingLarge
                    AvatarCircle {
                        emoji: row.modelData.avatarEmoji
                        fallbackIcon: row.modelData.platformIcon
                        avatarRadius: 18
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: Theme.spacingTiny
                        PlainLabel {
                            Layout.fillWidth: true
                            text: row.modelData.name
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: Theme.bodyMedium + 2
                            color: Theme.onSurface
                        }
                        PlainLabel {
                            Layout.fillWidth: true
                            text: row.modelData.endpoint
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            font.pixelSize: Theme.bodyMedium
                            color: Theme.onSurfaceVariant
                        }
                    }
                    CheckBox {
                        objectName: "groupMemberCheck" + row.index
                        checked: row.ticked
                        focusPolicy: Qt.NoFocus
                        // The row decides; the box only shows the state.
                        onToggled: {
                            checked = Qt.binding(() => row.ticked)
                            root.dialogState.toggle(row.modelData.id)
                        }
                    }
                }
            }
        }
        PlainLabel {
            objectName: "createGroupError"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingMedium
            visible: root.dialogState !== null && root.dialogState.errorText.length > 0
            text: root.dialogState ? root.dialogState.errorText : ""
            wrapMode: Text.Wrap
            color: Theme.error
            font.pixelSize: Theme.bodyMedium
        }
    }

    footer: DialogFooter {
        Button {
            objectName: "createGroupCloseButton"
            flat: true
            text: root.strings.close
            DialogButtonBox.buttonRole: Dialog.ActionRole
            onClicked: root.close()
        }
        Button {
            objectName: "createGroupCreateButton"
            highlighted: true
            Material.elevation: 0
            enabled: root.dialogState !== null && root.dialogState.canCreate
            text: root.strings.create
            icon.source: "icons/group_add.svg"
            icon.width: 18
            icon.height: 18
            DialogButtonBox.buttonRole: Dialog.ActionRole
            onClicked: root.dialogState.create()
        }
    }
}
