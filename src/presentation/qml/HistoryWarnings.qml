import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// History trouble at the top of the window: a load warning stays until the user closes it,
// a save failure as long as saves fail. The texts name files, so they are shown as plain text.
Column {
    id: root
    property string loadWarning
    property string saveError
    property transferStrings strings
    signal dismissLoadWarning()

    parent: Overlay.overlay
    z: 900
    anchors.top: parent ? parent.top : undefined
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.topMargin: Theme.spacingSmall
    width: Math.min(720, (parent ? parent.width : 400) - 32)
    spacing: Theme.spacingCompact
    visible: loadWarning !== "" || saveError !== ""

    Rectangle {
        objectName: "historyLoadWarning"
        visible: root.loadWarning !== ""
        width: root.width
        height: visible ? loadRow.implicitHeight + 16 : 0
        radius: 8
        color: Theme.withAlpha(Theme.error, 0.12)
        RowLayout {
            id: loadRow
            anchors.fill: parent
            anchors.margins: Theme.spacingSmall
            PlainLabel {
                objectName: "historyLoadWarningText"
                Layout.fillWidth: true
                text: root.loadWarning
                wrapMode: Text.Wrap
                color: Theme.error
                font.pixelSize: Theme.bodySmall
            }
            Button {
                objectName: "historyLoadWarningClose"
                flat: true
                text: root.strings.close
                onClicked: root.dismissLoadWarning()
            }
        }
    }
    Rectangle {
        objectName: "historySaveError"
        visible: root.saveError !== ""
        width: root.width
        height: visible ? saveText.implicitHeight + 16 : 0
        radius: 8
        color: Theme.withAlpha(Theme.error, 0.12)
        PlainLabel {
            id: saveText
            objectName: "historySaveErrorText"
            anchors.fill: parent
            anchors.margins: Theme.spacingSmall
            text: root.saveError
            wrapMode: Text.Wrap
            color: Theme.error
            font.pixelSize: Theme.bodySmall
        }
    }
}
