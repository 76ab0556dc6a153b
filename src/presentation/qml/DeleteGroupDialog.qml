import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavvel

// Asks before a group is deleted from this device; `confirmed` carries the group asked about,
// even if the open conversation changed meanwhile.
TavvelDialog {
    id: root
    property transferStrings strings
    property string groupId
    property string groupName

    signal confirmed(string groupId)

    function ask(group) {
        groupId = group.id
        groupName = group.name
        open()
    }

    objectName: "deleteGroupDialog"
    title: strings.deleteGroup
    width: Math.min(420, parent ? parent.width - 48 : 420)

    PlainLabel {
        objectName: "deleteGroupQuestion"
        width: parent ? parent.width : implicitWidth
        text: root.strings.deleteGroupQuestion(root.groupName)
        wrapMode: Text.Wrap
        font.pixelSize: Theme.bodyMedium
        color: Theme.onSurfaceVariant
    }

    footer: DialogFooter {
        Button {
            objectName: "deleteGroupCancelButton"
            flat: true
            text: root.strings.cancel
            DialogButtonBox.buttonRole: Dialog.RejectRole
        }
        Button {
            objectName: "deleteGroupConfirmButton"
            flat: true
            text: root.strings.deleteAction
            Material.foreground: Theme.error
            DialogButtonBox.buttonRole: Dialog.AcceptRole
        }
    }
    onAccepted: confirmed(groupId)
}
