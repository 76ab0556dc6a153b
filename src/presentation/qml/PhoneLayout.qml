import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// The phone layout: the home screen with tabs, or the open conversation full-screen.
Item {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    readonly property var strings: dashboard.strings

    MobileDeviceListScreen {
        objectName: "mobileHomeScreen"
        anchors.fill: parent
        visible: !root.dashboard.hasConversation
    }

    ColumnLayout {
        objectName: "mobileConversation"
        anchors.fill: parent
        visible: root.dashboard.hasConversation
        spacing: 0

        MobileChatHeader {
            objectName: "mobileChatHeader"
            Layout.fillWidth: true
            device: root.dashboard.selectedDevice
            group: root.dashboard.selectedGroup
            strings: root.strings
            transferCount: root.dashboard.transferCount
            onBack: root.dashboard.leaveConversation()
            onShowFileHistory: root.dashboard.showFileHistoryDialog()
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Theme.phoneBackground
            ChatMessageList {
                objectName: "mobileMessageList"
                anchors.fill: parent
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                anchors.topMargin: 10
                anchors.bottomMargin: 8
                messagesModel: root.dashboard.messages
                transfersModel: root.dashboard.transfers
                strings: root.strings
                framed: root.dashboard.wideBody
                showHeader: root.dashboard.wideBody
                onImageNoteChanged: (messageId, note) => root.dashboard.updateMessageImageNote(messageId, note)
                onAcceptTransfer: (transferId) => root.dashboard.acceptTransfer(transferId)
                onRejectTransfer: (transferId) => root.dashboard.rejectTransfer(transferId)
            }
        }
        ChatComposer {
            objectName: "mobileComposer"
            Layout.fillWidth: true
            device: root.dashboard.selectedDevice
            recipientName: root.dashboard.conversationName
            text: root.dashboard.messageText
            strings: root.strings
            isSendingMessage: root.dashboard.sendingMessage
            isSendingFile: root.dashboard.sendingFile
            isRecording: root.dashboard.recording
            messageError: root.dashboard.messageError
            fileError: root.dashboard.fileError
            onTextEdited: (text) => root.dashboard.messageText = text
            onSendMessage: root.dashboard.sendMessage()
        }
    }
}
