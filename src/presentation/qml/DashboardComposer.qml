import QtQuick
import Tavvel

// The composer of the open conversation, wired to the dashboard; both layouts show this one.
ChatComposer {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard

    device: dashboard.selectedDevice
    recipientName: dashboard.conversationName
    text: dashboard.messageText
    strings: dashboard.strings
    isSendingMessage: dashboard.sendingMessage
    isSendingFile: dashboard.sendingFile
    isRecording: dashboard.recording
    messageError: dashboard.messageError
    fileError: dashboard.fileError
    blockedReason: dashboard.sendBlockedReason
    kind: dashboard.messageKind
    onTextEdited: (text) => root.dashboard.messageText = text
    onKindChosen: (kind) => root.dashboard.messageKind = kind
    onSendMessage: root.dashboard.sendMessage()
    onSendFile: root.dashboard.sendFile()
    onSendFolder: root.dashboard.sendFolder()
    onSendImage: root.dashboard.sendImage()
    onTakePhoto: root.dashboard.takePhoto()
    onSendVideo: root.dashboard.sendVideo()
    onCaptureScreen: root.dashboard.sendScreenshot()
    onSendSticker: (sticker) => root.dashboard.sendSticker(sticker)
    onStartRecording: root.dashboard.startVoiceRecording()
    onStopRecordingAndSend: root.dashboard.stopVoiceRecordingAndSend()
    onCancelRecording: root.dashboard.cancelVoiceRecording()
}
