import QtQuick
import Tavvel

// A conversation row's marks: a dot while a file offer waits for Accept or Reject, and the
// number of messages and offers that arrived while it was not open.
Row {
    id: root
    property int unreadCount
    property bool pendingDecision
    property transferStrings strings

    spacing: Theme.spacingXSmall

    Rectangle {
        objectName: "pendingDecisionMark"
        visible: root.pendingDecision
        anchors.verticalCenter: parent.verticalCenter
        width: 20
        height: 20
        radius: 10
        color: Theme.tertiary
        Accessible.name: root.strings.offerAwaitsDecision
        Icon {
            anchors.centerIn: parent
            glyph: "download"
            size: 14
            color: Theme.onPrimary
        }
    }
    Rectangle {
        objectName: "unreadBadge"
        visible: root.unreadCount > 0
        anchors.verticalCenter: parent.verticalCenter
        height: 20
        width: Math.max(20, unreadText.implicitWidth + 10)
        radius: 10
        color: Theme.error
        PlainLabel {
            id: unreadText
            objectName: "unreadBadgeText"
            anchors.centerIn: parent
            text: root.unreadCount < 100 ? String(root.unreadCount) : "99+"
            color: Theme.onError
            font.pixelSize: 11
            font.weight: Font.Bold
        }
    }
}
