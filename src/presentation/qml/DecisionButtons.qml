import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavvel

// Accept and Reject for an offer that waits, one look wherever an offer is shown: a filled pill
// and an outlined pill, each with its icon.
Flow {
    id: root
    property string acceptName
    property string rejectName
    property transferStrings strings

    signal accepted()
    signal rejected()

    spacing: Theme.spacingSmall

    Button {
        id: acceptButton
        objectName: root.acceptName
        text: root.strings.accept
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
        text: root.strings.reject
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
