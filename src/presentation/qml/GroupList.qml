pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tavvel

// The local groups with the create-group button.
Card {
    id: root
    property var groupsModel
    property bool canCreateGroup
    property transferStrings strings

    signal groupSelected(string groupId)
    signal createGroup()

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        Icon {
            glyph: "groups"
            color: Theme.primary
        }
        PlainLabel {
            Layout.fillWidth: true
            text: root.strings.groups
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Theme.titleMedium
            font.weight: Font.DemiBold
            color: Theme.onSurface
        }
        IconButton {
            objectName: "createGroupButton"
            iconName: "group_add"
            iconColor: Theme.primary
            tooltip: root.strings.createGroup
            enabled: root.canCreateGroup
            onClicked: root.createGroup()
        }
    }
    PlainLabel {
        objectName: "noGroupsText"
        visible: groupRepeater.count === 0
        Layout.fillWidth: true
        text: root.strings.noGroupsYet
        font.pixelSize: Theme.bodySmall
        color: Theme.onSurfaceVariant
    }
    Column {
        Layout.fillWidth: true
        visible: groupRepeater.count > 0
        spacing: Theme.spacingCompact
        Repeater {
            id: groupRepeater
            model: root.groupsModel
            delegate: GroupTile {
                required property string groupId
                required name
                required memberCount
                required selected
                required unreadCount
                required pendingDecision
                objectName: "groupTile_" + groupId
                width: parent ? parent.width : 0
                strings: root.strings
                onTapped: root.groupSelected(groupId)
            }
        }
    }
}
