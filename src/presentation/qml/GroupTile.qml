import QtQuick
import QtQuick.Layouts
import Tavvel

// One group: icon, name and member count; highlighted and checked while selected.
Rectangle {
    id: root
    property string name
    property int memberCount
    property bool selected
    property int unreadCount
    property bool pendingDecision
    property transferStrings strings

    signal tapped()

    implicitHeight: row.implicitHeight + 2 * Theme.spacingSmall
    radius: 8
    color: selected ? Theme.withAlpha(Theme.primaryContainer, 0.58) : "transparent"
    Behavior on color { ColorAnimation { duration: 200 } }

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingSmall
        anchors.rightMargin: Theme.spacingSmall
        spacing: Theme.spacingMedium
        Rectangle {
            width: 40
            height: 40
            radius: 20
            color: root.selected ? Theme.primary : Theme.surfaceContainerHighest
            Icon {
                anchors.centerIn: parent
                glyph: "groups"
                size: 21
                color: root.selected ? Theme.onPrimary : Theme.onSurfaceVariant
            }
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingTiny
            PlainLabel {
                objectName: "groupTileName"
                Layout.fillWidth: true
                text: root.name
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodyMedium
                font.weight: root.selected ? Font.DemiBold : Font.Medium
                color: Theme.onSurface
            }
            PlainLabel {
                objectName: "groupTileMembers"
                Layout.fillWidth: true
                text: root.strings.groupMemberCount(root.memberCount)
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
        }
        ConversationBadges {
            unreadCount: root.unreadCount
            pendingDecision: root.pendingDecision
            strings: root.strings
        }
        Icon {
            glyph: root.selected ? "check_circle" : "chevron_right"
            size: 20
            color: root.selected ? Theme.primary : Theme.onSurfaceVariant
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: root.tapped()
    }
}
