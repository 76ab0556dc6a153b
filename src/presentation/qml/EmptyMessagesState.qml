import QtQuick
import Tavvel

// What an empty conversation shows instead of the list.
Rectangle {
    id: root
    property transferStrings strings

    implicitWidth: column.implicitWidth + 2 * Theme.spacingXLarge
    implicitHeight: column.implicitHeight + 2 * Theme.spacingRoomy
    radius: 8
    color: Theme.withAlpha(Theme.surfaceContainerHighest, 0.42)
    border.width: 1
    border.color: Theme.withAlpha(Theme.outlineVariant, 0.60)

    Column {
        id: column
        anchors.centerIn: parent
        spacing: Theme.spacingSnug
        Icon {
            anchors.horizontalCenter: parent.horizontalCenter
            glyph: "mark_unread_chat"
            size: 32
            color: Theme.onSurfaceVariant
        }
        PlainLabel {
            objectName: "noMessagesText"
            anchors.horizontalCenter: parent.horizontalCenter
            text: root.strings.noMessagesYet
            font.pixelSize: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
    }
}
