import QtQuick
import Tavvel

// Said instead of a player when the media file is gone or cannot be played.
Item {
    id: root
    property transferStrings strings

    implicitWidth: 220
    implicitHeight: Math.max(18, label.implicitHeight)

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: Theme.spacingSmall
        Icon {
            anchors.verticalCenter: parent.verticalCenter
            glyph: "error_outline"
            size: 18
            color: Theme.error
        }
        PlainLabel {
            id: label
            objectName: "mediaUnavailableText"
            anchors.verticalCenter: parent.verticalCenter
            width: root.width - 26
            text: root.strings.mediaUnavailable
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodyMedium
            color: Theme.onSurface
        }
    }
}
