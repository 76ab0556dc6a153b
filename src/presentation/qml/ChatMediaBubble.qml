import QtQuick
import QtQuick.Layouts
import Tavvel

// A voice or video message in its bubble: the player, its time and its actions.
ChatMessageBubble {
    id: message
    contentImplicitWidth: body.implicitWidth
    contentImplicitHeight: body.implicitHeight

    ColumnLayout {
        id: body
        width: parent.width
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
