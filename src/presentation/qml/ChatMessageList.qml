import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// The conversation's messages and transfers as plain rows, newest at the bottom.
// A full chat timeline with bubbles replaces this view; its inputs stay the same.
Item {
    id: root
    property var messagesModel      // MessageListModel, newest first
    property var transfersModel     // TransferListModel, newest first
    property var strings
    property bool framed: true
    property bool showHeader: true

    signal imageNoteChanged(string messageId, string note)
    signal acceptTransfer(string transferId)
    signal rejectTransfer(string transferId)

    readonly property int messageCount: messagesModel ? messagesModel.count : 0
    readonly property int transferRows: transfersModel ? transfersModel.count : 0

    Label {
        objectName: "noMessagesText"
        anchors.centerIn: parent
        visible: root.messageCount === 0 && root.transferRows === 0
        text: root.strings.noMessagesYet
        color: Theme.onSurfaceVariant
        font.pixelSize: Theme.bodyMedium
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: root.framed ? 16 : 0
        spacing: 8

        ListView {
            id: messageView
            objectName: "messageView"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            spacing: 8
            verticalLayoutDirection: ListView.BottomToTop
            model: root.messagesModel
            ScrollBar.vertical: ScrollBar {}
            delegate: Item {
                id: messageRow
                required property string deviceName
                required property string kind
                required property string content
                required property bool isOutbound
                required property string imageNote
                width: ListView.view.width
                height: bubble.height
                Rectangle {
                    id: bubble
                    anchors.right: messageRow.isOutbound ? parent.right : undefined
                    anchors.left: messageRow.isOutbound ? undefined : parent.left
                    width: Math.min(messageRow.width * 0.72, bubbleColumn.implicitWidth + 24)
                    height: bubbleColumn.implicitHeight + 16
                    radius: 8
                    color: messageRow.isOutbound ? Theme.primaryContainer : Theme.cardColor
                    Column {
                        id: bubbleColumn
                        x: 12
                        y: 8
                        width: parent.width - 24
                        spacing: 2
                        Label {
                            visible: !messageRow.isOutbound
                            text: messageRow.deviceName
                            font.pixelSize: Theme.labelSmall
                            color: Theme.onSurfaceVariant
                        }
                        Label {
                            objectName: "messageText"
                            width: Math.min(implicitWidth, messageView.width * 0.72 - 24)
                            text: messageRow.kind === "text" || messageRow.kind === "link" || messageRow.kind === "sticker"
                                  ? messageRow.content
                                  : messageRow.content.split("/").pop()
                            wrapMode: Text.Wrap
                            font.pixelSize: messageRow.kind === "sticker" ? 28 : Theme.bodyMedium
                            color: Theme.onSurface
                        }
                    }
                }
            }
        }

        ListView {
            id: transferView
            objectName: "transferView"
            Layout.fillWidth: true
            Layout.preferredHeight: Math.min(contentHeight, 3 * 56)
            visible: root.transferRows > 0
            clip: true
            spacing: 4
            model: root.transfersModel
            delegate: Rectangle {
                id: transferRow
                required property string transferId
                required property string direction
                required property string deviceName
                required property string fileName
                required property string status
                required property real progress
                width: ListView.view.width
                height: 52
                radius: 8
                color: Theme.cardColor
                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 12
                    anchors.rightMargin: 8
                    spacing: 10
                    Icon {
                        name: "insert_drive_file"
                        color: Theme.primary
                    }
                    ColumnLayout {
                        Layout.fillWidth: true
                        spacing: 2
                        Label {
                            Layout.fillWidth: true
                            text: transferRow.fileName
                            elide: Text.ElideMiddle
                            font.pixelSize: Theme.bodyMedium
                            color: Theme.onSurface
                        }
                        Label {
                            Layout.fillWidth: true
                            text: (transferRow.direction === "send" ? root.strings.toDevice(transferRow.deviceName)
                                                                    : root.strings.fromDevice(transferRow.deviceName))
                                  + " · " + transferRow.status
                            elide: Text.ElideRight
                            font.pixelSize: Theme.bodySmall
                            color: Theme.onSurfaceVariant
                        }
                        ProgressBar {
                            Layout.fillWidth: true
                            visible: transferRow.status === "transferring"
                            indeterminate: transferRow.progress < 0
                            value: Math.max(0, transferRow.progress)
                        }
                    }
                    Button {
                        visible: transferRow.status === "awaitingDecision"
                        flat: true
                        text: root.strings.accept
                        onClicked: root.acceptTransfer(transferRow.transferId)
                    }
                    Button {
                        visible: transferRow.status === "awaitingDecision"
                        flat: true
                        text: root.strings.reject
                        onClicked: root.rejectTransfer(transferRow.transferId)
                    }
                }
            }
        }
    }
}
