pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// Chats, files and me, in this order; the selected one shows a filled icon in a pill.
Rectangle {
    id: root
    property int tab
    property transferStrings strings
    property int unreadCount        // on the chats tab
    property bool pendingDecision   // on the files tab

    signal tabSelected(int tab)

    implicitHeight: 72
    color: Theme.surface

    Rectangle {
        anchors.left: parent.left
        anchors.right: parent.right
        height: 1
        color: Theme.withAlpha(Theme.outlineVariant, 0.6)
    }

    RowLayout {
        anchors.fill: parent
        spacing: 0
        Repeater {
            model: [
                { label: root.strings.conversations, icon: "chat_bubble_outline", selectedIcon: "chat_bubble" },
                { label: root.strings.files, icon: "folder_outline", selectedIcon: "folder" },
                { label: root.strings.me, icon: "person_outline", selectedIcon: "person" }
            ]
            delegate: AbstractButton {
                id: destination
                required property var modelData
                required property int index
                readonly property bool current: root.tab === index
                objectName: "navigationDestination" + index
                Layout.fillWidth: true
                Layout.fillHeight: true
                Accessible.name: modelData.label
                onClicked: root.tabSelected(index)
                contentItem: Column {
                    spacing: Theme.spacingXSmall
                    topPadding: Theme.spacingSnug
                    Rectangle {
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: 64
                        height: 32
                        radius: 16
                        color: destination.current ? Theme.primaryContainer : "transparent"
                        Icon {
                            anchors.centerIn: parent
                            glyph: destination.current ? destination.modelData.selectedIcon : destination.modelData.icon
                            color: destination.current ? Theme.onPrimaryContainer : Theme.onSurfaceVariant
                        }
                        ConversationBadges {
                            objectName: "navigationBadges" + destination.index
                            x: parent.width - 24
                            y: -2
                            unreadCount: destination.index === 0 ? root.unreadCount : 0
                            pendingDecision: destination.index === 1 && root.pendingDecision
                            strings: root.strings
                        }
                    }
                    PlainLabel {
                        objectName: "navigationLabel" + destination.index
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: destination.modelData.label
                        font.pixelSize: Theme.bodySmall
                        font.weight: destination.current ? Font.Bold : Font.Medium
                        color: destination.current ? Theme.onSurface : Theme.onSurfaceVariant
                    }
                }
                background: Item {}
            }
        }
    }
}
