import QtQuick
import QtQuick.Layouts
import Tavvel

// A text, link or sticker message in its bubble: the selectable text (a big emoji for a
// sticker), its time and its actions.
ChatMessageBubble {
    id: message
    contentImplicitWidth: body.implicitWidth
    contentImplicitHeight: body.implicitHeight

    RowLayout {
        id: body
        width: parent.width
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
            // A sticker is an emoji; anything longer a peer sends is cut at the bubble's edge.
            Layout.fillWidth: true
            Layout.maximumWidth: implicitWidth
            text: message.kind === "sticker" ? message.content : ""
            elide: Text.ElideRight
            maximumLineCount: 1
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
