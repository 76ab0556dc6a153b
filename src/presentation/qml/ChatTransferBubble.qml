import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// A file transfer in its bubble: name and status, progress while it runs, the decision for an
// offer received, open actions once the file is here, and the error when there is one.
ChatBubbleFrame {
    id: transfer
    required property string transferId
    required property string direction
    required property string fileName
    required property string statusLine
    required property bool showProgress
    required property real progress
    required property bool canDecide
    required property string decisionFolder
    required property bool canOpen
    required property bool canResume
    required property string localPath
    required property string errorMessage
    required isOutbound
    required showSenderLabel
    required senderLabel
    required gapAbove
    property transferStrings strings

    signal acceptRequested(string transferId)
    signal resumeRequested(string transferId)
    signal rejectRequested(string transferId)
    signal openFileRequested(string path)
    signal showInFolderRequested(string path)

    objectName: "transferBubble_" + transferId
    isTransfer: true
    contentImplicitWidth: column.implicitWidth
    contentImplicitHeight: column.implicitHeight

    ColumnLayout {
        id: column
        width: parent.width
        spacing: Theme.spacingSmall

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSnug
            Icon {
                glyph: transfer.direction === "send" ? "upload_file" : "download"
                size: 24
                color: transfer.mutedColor
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingTiny
                PlainLabel {
                    objectName: "transferFileName"
                    Layout.fillWidth: true
                    text: transfer.fileName
                    elide: Text.ElideMiddle
                    maximumLineCount: 1
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: transfer.textColor
                }
                PlainLabel {
                    objectName: "transferStatusLine"
                    Layout.fillWidth: true
                    text: transfer.statusLine
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.bodySmall
                    color: transfer.mutedColor
                }
            }
            MessageActionButton {
                objectName: "openFileButton"
                visible: transfer.canOpen
                glyph: "open_in_new"
                tooltip: transfer.strings.openFile
                color: transfer.mutedColor
                onClicked: transfer.openFileRequested(transfer.localPath)
            }
            MessageActionButton {
                objectName: "showInFolderButton"
                visible: transfer.canOpen
                glyph: "folder_open"
                tooltip: transfer.strings.showInFolder
                color: transfer.mutedColor
                onClicked: transfer.showInFolderRequested(transfer.localPath)
            }
        }

        ProgressBar {
            objectName: "transferProgress"
            visible: transfer.showProgress
            Layout.fillWidth: true
            Layout.preferredHeight: 3
            implicitHeight: 3
            indeterminate: transfer.progress < 0
            value: Math.max(0, transfer.progress)
        }

        DecisionButtons {
            objectName: "transferDecision"
            visible: transfer.canDecide
            Layout.fillWidth: true
            acceptName: "acceptTransferButton"
            rejectName: "rejectTransferButton"
            strings: transfer.strings
            folder: transfer.decisionFolder
            onAccepted: transfer.acceptRequested(transfer.transferId)
            onRejected: transfer.rejectRequested(transfer.transferId)
        }

        ResumeButton {
            objectName: "resumeTransferButton"
            visible: transfer.canResume
            strings: transfer.strings
            onClicked: transfer.resumeRequested(transfer.transferId)
        }
        ErrorText {
            objectName: "transferError"
            visible: transfer.errorMessage.length > 0
            Layout.fillWidth: true
            technical: transfer.errorMessage
            strings: transfer.strings
            fontSize: Theme.bodySmall
            color: Theme.error
        }
    }
}
