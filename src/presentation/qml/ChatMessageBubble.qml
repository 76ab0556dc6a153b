import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// A message of any kind in its bubble. The list hands one pool of these per content type
// (text, image, media) to its view, so a reused bubble keeps its content view.
ChatBubbleFrame {
    id: message
    required property string bubble
    required property string messageId
    required property string kind
    required property string content
    required property string timeText
    required property string imageNote
    required property string noteText
    required property url fileUrl
    required property bool fileAvailable
    required isOutbound
    required showSenderLabel
    required senderLabel
    required gapAbove
    property var strings
    // False while the view keeps this bubble in its pool for reuse.
    property bool inUse: true

    signal copyRequested(string content)
    signal viewImageRequested(string messageId, url fileUrl, string imageNote)
    signal openLinkRequested(string content)

    objectName: "messageBubble_" + messageId
    contentImplicitWidth: loader.item ? loader.item.implicitWidth : 0
    contentImplicitHeight: loader.item ? loader.item.implicitHeight : 0

    ListView.onPooled: inUse = false
    ListView.onReused: inUse = true

    Loader {
        id: loader
        width: parent.width
        sourceComponent: message.bubble === "image" ? imageBody
                                                    : (message.bubble === "media" ? mediaBody : textBody)
    }

    Component {
        id: textBody
        RowLayout {
            spacing: Theme.spacingSmall
            Icon {
                objectName: "linkIcon"
                visible: message.kind === "link"
                Layout.alignment: Qt.AlignTop
                Layout.topMargin: 1
                glyph: "link"
                size: 18
                color: message.mutedColor
            }
            // The text's width on unwrapped lines, which the bubble grows to before it wraps.
            Text {
                id: measure
                visible: false
                text: messageText.text
                font: messageText.font
                textFormat: Text.PlainText
            }
            // Selectable text for text and links; a big emoji for stickers.
            TextEdit {
                id: messageText
                objectName: "messageText"
                visible: message.kind !== "sticker"
                Layout.fillWidth: true
                Layout.preferredWidth: Math.ceil(measure.implicitWidth) + 1
                Layout.maximumWidth: Math.ceil(measure.implicitWidth) + 1
                text: message.kind !== "sticker" ? message.content : ""
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.Wrap
                readOnly: true
                selectByMouse: true
                font.pixelSize: Theme.bodyMedium
                font.underline: message.kind === "link"
                color: message.textColor
                selectionColor: Theme.withAlpha(Theme.primary, 0.30)
                selectedTextColor: message.textColor
            }
            PlainLabel {
                objectName: "stickerText"
                visible: message.kind === "sticker"
                text: message.kind === "sticker" ? message.content : ""
                font.pixelSize: 57
                color: message.textColor
            }
            MessageTimeLabel {
                Layout.alignment: Qt.AlignBottom
                text: message.timeText
                color: message.mutedColor
            }
            MessageActions {
                Layout.alignment: Qt.AlignBottom
                strings: message.strings
                color: message.mutedColor
                canOpenLink: message.kind === "link"
                onCopy: message.copyRequested(message.content)
                onOpenLink: message.openLinkRequested(message.content)
            }
        }
    }

    Component {
        id: imageBody
        ColumnLayout {
            spacing: Theme.spacingCompact
            ImageMessageContent {
                fileUrl: message.fileUrl
                noteText: message.noteText
                cornerColor: message.fillColor
                onOpened: message.viewImageRequested(message.messageId, message.fileUrl, message.imageNote)
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                Item { Layout.fillWidth: true }
                MessageTimeLabel {
                    text: message.timeText
                    color: message.mutedColor
                }
                MessageActions {
                    strings: message.strings
                    color: message.mutedColor
                    canViewImage: true
                    onCopy: message.copyRequested(message.content)
                    onViewImage: message.viewImageRequested(message.messageId, message.fileUrl, message.imageNote)
                }
            }
        }
    }

    Component {
        id: mediaBody
        ColumnLayout {
            spacing: Theme.spacingCompact
            MediaMessageContent {
                isVideo: message.kind === "video"
                fileUrl: message.fileUrl
                fileAvailable: message.fileAvailable
                active: message.inUse && message.visible
                strings: message.strings
                cornerColor: message.fillColor
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                Item { Layout.fillWidth: true }
                MessageTimeLabel {
                    text: message.timeText
                    color: message.mutedColor
                }
                MessageActions {
                    strings: message.strings
                    color: message.mutedColor
                    onCopy: message.copyRequested(message.content)
                }
            }
        }
    }
}
