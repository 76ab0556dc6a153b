import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// The bar that writes to the open conversation: a text field and a send button for now.
// The full composer (kinds, stickers, attachments, voice) replaces this view with the same inputs.
Rectangle {
    id: root
    property var device             // undefined unless a device is selected
    property string recipientName   // empty while nothing is selected
    property string text
    property var strings
    property bool isSendingMessage
    property bool isSendingFile
    property bool isRecording
    property string messageError
    property string fileError

    signal textEdited(string text)
    signal sendMessage()

    readonly property bool hasTarget: recipientName.length > 0 || (device !== undefined && device !== null)

    implicitHeight: column.implicitHeight + 20
    color: Theme.cardColor

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.outlineVariant
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 6

        Label {
            objectName: "composerMessageError"
            Layout.fillWidth: true
            visible: root.messageError.length > 0
            text: root.messageError
            wrapMode: Text.Wrap
            color: Theme.error
            font.pixelSize: Theme.bodySmall
        }
        Label {
            objectName: "composerFileError"
            Layout.fillWidth: true
            visible: root.fileError.length > 0
            text: root.fileError
            wrapMode: Text.Wrap
            color: Theme.error
            font.pixelSize: Theme.bodySmall
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 8
            TextField {
                id: field
                objectName: "composerField"
                Layout.fillWidth: true
                enabled: root.hasTarget
                text: root.text
                placeholderText: root.hasTarget ? root.strings.messageDevice(root.recipientName)
                                                : root.strings.selectDeviceToSendMessages
                onTextEdited: root.textEdited(text)
                onAccepted: root.sendMessage()
            }
            IconButton {
                objectName: "composerSendButton"
                iconName: "send"
                iconColor: Theme.primary
                tooltip: root.strings.send
                enabled: root.hasTarget && !root.isSendingMessage && root.text.trim().length > 0
                onClicked: root.sendMessage()
            }
        }
    }
}
