import QtQuick
import QtQuick.Layouts
import Tavvel

// An image message in its bubble: the picture over its note, its time and its actions.
ChatMessageBubble {
    id: message
    contentImplicitWidth: body.implicitWidth
    contentImplicitHeight: body.implicitHeight

    ColumnLayout {
        id: body
        width: parent.width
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
