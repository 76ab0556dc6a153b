import QtQuick
import QtQuick.Layouts
import Tavvel

// The bar that writes to the open conversation: the last send errors, then the attachment
// button, the message field (or the hold-to-talk area for voice), the sticker button and the
// send button. It holds no state; the dashboard passes everything in and does the work on
// its signals. It decides only what is shown and what is enabled.
Rectangle {
    id: root
    property var device             // undefined unless a device is selected
    property string recipientName   // empty while nothing is selected
    property string text            // the message field's text, owned by the dashboard
    property string kind: "text"    // "text", "link" or "audio"
    property transferStrings strings
    property bool isSendingMessage
    property bool isSendingFile
    property bool isRecording
    property string messageError
    property string fileError
    property string blockedReason   // why nothing can be sent to the open conversation; "" while it can

    signal textEdited(string text)
    signal kindChosen(string kind)
    signal sendMessage()
    signal sendFile()
    signal sendFolder()
    signal sendImage()
    signal takePhoto()      // no menu entry offers it; kept for platforms with a camera
    signal sendVideo()
    signal captureScreen()
    signal sendSticker(string sticker)
    signal startRecording()
    signal stopRecordingAndSend()
    signal cancelRecording()

    readonly property bool hasTarget: recipientName.length > 0 || (device !== undefined && device !== null)
    // Whether the open conversation takes anything now.
    readonly property bool canWrite: hasTarget && blockedReason.length === 0
    readonly property bool canSend: canWrite && !isSendingMessage && !ChatFormat.isBlank(text)
    readonly property bool voiceAllowed: canWrite && !isSendingFile
    // A phone-narrow bar: smaller round buttons and an icon-only kind chip leave the field room
    // for its hint.
    readonly property bool compact: width < 480
    readonly property int buttonSize: compact ? 40 : 44

    // Enter and the send button go through here, so both obey the same rule.
    function submit() {
        if (canSend)
            sendMessage()
    }

    color: Theme.surface
    implicitHeight: column.implicitHeight + 2 * Theme.spacingSnug

    // A hairline and a soft shade above the bar make it look slightly raised.
    Rectangle {
        anchors.bottom: parent.top
        width: parent.width
        height: 6
        gradient: Gradient {
            GradientStop { position: 0; color: "transparent" }
            GradientStop { position: 1; color: Theme.withAlpha(Theme.onSurface, 0.05) }
        }
    }
    Rectangle {
        width: parent.width
        height: 1
        color: Theme.withAlpha(Theme.outlineVariant, 0.72)
    }

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: Theme.spacingMedium
        anchors.rightMargin: Theme.spacingMedium
        anchors.topMargin: Theme.spacingSnug
        spacing: Theme.spacingSmall

        RowLayout {
            objectName: "composerBlockedReason"
            Layout.fillWidth: true
            visible: root.hasTarget && root.blockedReason.length > 0
            spacing: Theme.spacingSmall
            Icon {
                Layout.alignment: Qt.AlignTop
                glyph: "lock"
                size: 18
                color: Theme.error
            }
            PlainLabel {
                objectName: "composerBlockedReasonText"
                Layout.fillWidth: true
                text: root.blockedReason
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySmall
                color: Theme.error
            }
        }

        ComposerErrors {
            objectName: "composerErrors"
            Layout.fillWidth: true
            visible: root.messageError.length > 0 || root.fileError.length > 0
            messageError: root.messageError
            fileError: root.fileError
            strings: root.strings
        }

        Rectangle {
            objectName: "composerBox"
            Layout.fillWidth: true
            implicitHeight: row.implicitHeight + 2 * Theme.spacingCompact
            radius: 24
            color: Theme.withAlpha(Theme.surfaceContainerHighest, 0.42)
            border.width: 1
            border.color: root.hasTarget ? Theme.withAlpha(Theme.primary, 0.18) : Theme.outlineVariant

            RowLayout {
                id: row
                anchors.fill: parent
                anchors.margins: Theme.spacingCompact
                spacing: Theme.spacingCompact

                AttachmentMenu {
                    objectName: "attachmentButton"
                    Layout.preferredWidth: root.buttonSize
                    Layout.preferredHeight: root.buttonSize
                    Layout.alignment: Qt.AlignBottom
                    strings: root.strings
                    hasTarget: root.canWrite
                    isSendingFile: root.isSendingFile
                    onSendFile: root.sendFile()
                    onSendFolder: root.sendFolder()
                    onSendImage: root.sendImage()
                    onSendVideo: root.sendVideo()
                    onCaptureScreen: root.captureScreen()
                }

                MessageField {
                    objectName: "messageField"
                    visible: root.kind !== "audio"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom
                    text: root.text
                    kind: root.kind
                    strings: root.strings
                    recipientName: root.recipientName
                    compact: root.compact
                    hasTarget: root.canWrite
                    voiceAllowed: root.voiceAllowed
                    onTextEdited: (text) => root.textEdited(text)
                    onSubmitted: root.submit()
                    onKindChosen: (kind) => root.kindChosen(kind)
                }

                VoiceRecordControl {
                    objectName: "voiceRecordControl"
                    visible: root.kind === "audio"
                    Layout.fillWidth: true
                    Layout.alignment: Qt.AlignBottom
                    active: root.canWrite
                    isRecording: root.isRecording
                    kind: root.kind
                    strings: root.strings
                    voiceAllowed: root.voiceAllowed
                    onStartRecording: root.startRecording()
                    onStopRecordingAndSend: root.stopRecordingAndSend()
                    onCancelRecording: root.cancelRecording()
                    onKindChosen: (kind) => root.kindChosen(kind)
                }

                StickerMenu {
                    objectName: "stickerButton"
                    Layout.preferredWidth: root.buttonSize
                    Layout.preferredHeight: root.buttonSize
                    Layout.alignment: Qt.AlignBottom
                    strings: root.strings
                    hasTarget: root.canWrite
                    isSendingMessage: root.isSendingMessage
                    onStickerChosen: (sticker) => root.sendSticker(sticker)
                }

                ComposerIconButton {
                    objectName: "sendButton"
                    Layout.preferredWidth: root.buttonSize
                    Layout.preferredHeight: root.buttonSize
                    visible: root.kind !== "audio"
                    Layout.alignment: Qt.AlignBottom
                    active: root.canSend
                    busy: root.isSendingMessage
                    tooltip: root.hasTarget ? root.strings.send : root.strings.selectDeviceToSendMessages
                    onClicked: root.submit()
                }
            }
        }
    }
}
