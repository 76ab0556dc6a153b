import QtQuick
import Tavvel

// The timeline of the open conversation, wired to the dashboard; both layouts show this one.
ChatMessageList {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard

    messagesModel: dashboard.messages
    transfersModel: dashboard.transfers
    strings: dashboard.strings
    framed: dashboard.wideBody
    showHeader: dashboard.wideBody
    onImageNoteChanged: (messageId, note) => root.dashboard.updateMessageImageNote(messageId, note)
    onAcceptTransfer: (transferId) => root.dashboard.acceptTransfer(transferId)
    onResumeTransfer: (transferId) => root.dashboard.resumeTransfer(transferId)
    onRejectTransfer: (transferId) => root.dashboard.rejectTransfer(transferId)
}
