import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavvel

// Accept and Reject for an offer that waits, one look wherever an offer is shown: a filled pill
// and an outlined pill, each with its icon. For an offer that is part of a folder the answer
// covers the whole folder, and says so.
Flow {
    id: root
    property string acceptName
    property string rejectName
    property transferStrings strings
    property string folder  // the folder the answer decides; "" for one file

    signal accepted()
    signal rejected()

    spacing: Theme.spacingSmall

    PlainLabel {
        objectName: "folderDecisionNote"
        visible: root.folder.length > 0
        width: root.width
        text: root.strings.folderDecisionNote(root.folder)
        wrapMode: Text.Wrap
        font.pixelSize: Theme.bodySmall
        color: Theme.onSurfaceVariant
    }
    Button {
        id: acceptButton
        objectName: root.acceptName
        text: root.folder.length > 0 ? root.strings.acceptFolder : root.strings.accept
        icon.source: "icons/check.svg"
        icon.width: 18
        icon.height: 18
        icon.color: Theme.onPrimary
        Material.foreground: Theme.onPrimary
        leftPadding: Theme.spacingLarge
        rightPadding: Theme.spacingRoomy
        topInset: 0
        bottomInset: 0
        implicitHeight: 36
        background: Rectangle {
            radius: height / 2
            color: acceptButton.pressed ? Qt.darker(Theme.primary, 1.12) : Theme.primary
        }
        onClicked: root.accepted()
    }
    Button {
        id: rejectButton
        objectName: root.rejectName
        text: root.folder.length > 0 ? root.strings.rejectFolder : root.strings.reject
        icon.source: "icons/close.svg"
        icon.width: 18
        icon.height: 18
        icon.color: Theme.primary
        Material.foreground: Theme.primary
        leftPadding: Theme.spacingLarge
        rightPadding: Theme.spacingRoomy
        topInset: 0
        bottomInset: 0
        implicitHeight: 36
        background: Rectangle {
            radius: height / 2
            color: rejectButton.pressed ? Theme.withAlpha(Theme.primary, 0.12) : "transparent"
            border.width: 1
            border.color: Theme.outline
        }
        onClicked: root.rejected()
    }
}
