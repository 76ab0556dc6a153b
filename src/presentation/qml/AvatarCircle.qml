import QtQuick
import Tavvel

// A round avatar: the emoji when there is one, else the fallback icon.
Rectangle {
    id: root
    property string emoji
    property string fallbackIcon: "person"
    property real avatarRadius: 20

    readonly property bool showsEmoji: emoji.trim().length > 0

    // Implicit, so layouts keep the circle at its size instead of squeezing it away.
    implicitWidth: 2 * avatarRadius
    implicitHeight: 2 * avatarRadius
    radius: avatarRadius
    color: Theme.primaryContainer

    PlainLabel {
        anchors.centerIn: parent
        visible: root.showsEmoji
        text: root.emoji.trim()
        font.pixelSize: 1.05 * root.avatarRadius
        color: Theme.onPrimaryContainer
    }
    Icon {
        anchors.centerIn: parent
        visible: !root.showsEmoji
        glyph: root.fallbackIcon
        size: root.avatarRadius
        color: Theme.onPrimaryContainer
    }
}
