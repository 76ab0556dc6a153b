import QtQuick
import QtQuick.Layouts
import Tavvel

// A voice or video message in its bubble: the player, its time and its actions.
ChatMessageBubble {
    id: message
    // The player's own width, so that the bubble's width does not follow what it gives the player.
    contentImplicitWidth: media.implicitWidth
    contentImplicitHeight: body.implicitHeight

    ColumnLayout {
        id: body
        width: parent.width
        spacing: Theme.spacingCompact
        MediaMessageContent {
            id: media
            Layout.preferredWidth: mediaWidth
            mediaWidth: Math.min(280, body.width)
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
