pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavvel

// The peers known right now; tapping one opens its conversation.
Card {
    id: root
    property var devicesModel
    property transferStrings strings
    property string title               // empty: the "online devices" text
    property bool compact               // phone layout
    property bool showQrAvailable       // the QR action is offered

    signal deviceSelected(string deviceId)
    signal showQr()

    readonly property int deviceCount: devicesModel ? devicesModel.count : 0

    component OnlineCountBadge: Rectangle {
        id: badge
        property int count
        objectName: "onlineCountBadge"
        implicitHeight: 28
        implicitWidth: badgeLabel.implicitWidth + 2 * Theme.spacingMedium
        radius: 14
        color: count > 0 ? Theme.primaryContainer : Theme.surfaceContainerHighest
        PlainLabel {
            id: badgeLabel
            objectName: "onlineCountText"
            anchors.centerIn: parent
            text: root.strings.onlineCount(badge.count)
            color: badge.count > 0 ? Theme.onPrimaryContainer : Theme.onSurfaceVariant
            font.pixelSize: Theme.bodySmall
            font.weight: Font.DemiBold
        }
    }

    component DeviceAvatar: Item {
        id: avatar
        property string platformIcon
        property bool selected
        implicitWidth: 40
        implicitHeight: 40
        Rectangle {
            anchors.fill: parent
            radius: 20
            color: avatar.selected ? Theme.primary : Theme.surfaceContainerHighest
            Icon {
                anchors.centerIn: parent
                glyph: avatar.platformIcon
                size: 21
                color: avatar.selected ? Theme.onPrimary : Theme.onSurfaceVariant
            }
        }
        // The online dot reaches 1 beyond the circle on the right and at the bottom.
        Rectangle {
            objectName: "deviceOnlineDot"
            x: 40 - 12 + 1
            y: 40 - 12 + 1
            width: 12
            height: 12
            radius: 6
            color: Theme.onlineDot
            border.width: 2
            border.color: Theme.surface
        }
    }

    component OnlineDeviceTile: Rectangle {
        id: tile
        property string deviceId
        property string name
        property string endpoint
        property string platformIcon
        property bool selected
        property string security
        property int unreadCount
        property bool pendingDecision
        signal tapped()

        implicitHeight: tileRow.implicitHeight + 2 * Theme.spacingSmall
        radius: 8
        color: selected ? Theme.withAlpha(Theme.primaryContainer, 0.58) : "transparent"
        Behavior on color { ColorAnimation { duration: 200 } }

        RowLayout {
            id: tileRow
            anchors.fill: parent
            anchors.leftMargin: Theme.spacingSmall
            anchors.rightMargin: Theme.spacingSmall
            spacing: Theme.spacingMedium
            DeviceAvatar {
                platformIcon: tile.platformIcon
                selected: tile.selected
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingTiny
                PlainLabel {
                    objectName: "deviceTileName"
                    Layout.fillWidth: true
                    text: tile.name
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.bodyMedium
                    font.weight: tile.selected ? Font.DemiBold : Font.Medium
                    color: Theme.onSurface
                }
                PlainLabel {
                    objectName: "deviceTileEndpoint"
                    Layout.fillWidth: true
                    // A changed key is what matters about the device until the user decides.
                    text: tile.security === "keyChanged" ? root.strings.keyChanged : tile.endpoint
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.bodySmall
                    font.weight: tile.security === "keyChanged" ? Font.DemiBold : Font.Normal
                    color: tile.security === "keyChanged" ? Theme.error : Theme.onSurfaceVariant
                }
            }
            ConversationBadges {
                unreadCount: tile.unreadCount
                pendingDecision: tile.pendingDecision
                strings: root.strings
            }
            SecurityIcon {
                objectName: "deviceTileSecurity_" + tile.deviceId
                security: tile.security
                hint: root.strings.securityHint(tile.security)
            }
            Icon {
                objectName: "deviceTileTrailing"
                glyph: tile.selected ? "check_circle" : "chevron_right"
                size: 20
                color: tile.selected ? Theme.primary : Theme.onSurfaceVariant
            }
        }
        MouseArea {
            anchors.fill: parent
            cursorShape: Qt.PointingHandCursor
            onClicked: tile.tapped()
        }
    }

    component EmptyDeviceState: Rectangle {
        objectName: "emptyDeviceState"
        implicitHeight: emptyColumn.implicitHeight + 2 * Theme.spacingLarge
        radius: 8
        color: Theme.withAlpha(Theme.surfaceContainerHighest, 0.42)
        border.width: 1
        border.color: Theme.withAlpha(Theme.outlineVariant, 0.6)
        Column {
            id: emptyColumn
            anchors.centerIn: parent
            width: parent.width - 2 * Theme.spacingLarge
            spacing: Theme.spacingSnug
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                glyph: "person_search"
                size: 32
                color: Theme.onSurfaceVariant
            }
            PlainLabel {
                objectName: "noOnlineDevicesText"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: root.strings.noOnlineDevicesYet
                color: Theme.onSurfaceVariant
                font.pixelSize: Theme.bodyMedium
            }
            Button {
                objectName: "emptyStateQrButton"
                anchors.horizontalCenter: parent.horizontalCenter
                visible: root.showQrAvailable
                flat: true
                text: root.strings.showQr
                icon.source: "icons/qr_code.svg"
                icon.color: Theme.primary
                Material.foreground: Theme.primary
                background: Rectangle {
                    implicitHeight: 40
                    radius: 20
                    color: "transparent"
                    border.width: 1
                    border.color: Theme.outline
                }
                onClicked: root.showQr()
            }
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        Icon {
            glyph: "devices"
            color: Theme.primary
        }
        PlainLabel {
            objectName: "deviceListTitle"
            Layout.fillWidth: true
            text: root.title.length > 0 ? root.title : root.strings.onlineDevices
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: Theme.titleMedium
            font.weight: Font.DemiBold
            color: Theme.onSurface
        }
        Button {
            objectName: "deviceListQrButton"
            visible: root.compact && root.showQrAvailable
            flat: true
            text: root.strings.showQr
            icon.source: "icons/qr_code.svg"
            icon.color: Theme.primary
            Material.foreground: Theme.primary
            onClicked: root.showQr()
        }
        OnlineCountBadge {
            visible: !(root.compact && root.showQrAvailable)
            count: root.deviceCount
        }
    }

    EmptyDeviceState {
        Layout.fillWidth: true
        visible: root.deviceCount === 0
    }

    Column {
        Layout.fillWidth: true
        visible: root.deviceCount > 0
        spacing: Theme.spacingXSmall
        Repeater {
            model: root.devicesModel
            delegate: OnlineDeviceTile {
                required deviceId
                required name
                required endpoint
                required platformIcon
                required selected
                required security
                required unreadCount
                required pendingDecision
                objectName: "deviceTile_" + deviceId
                width: parent ? parent.width : 0
                onTapped: root.deviceSelected(deviceId)
            }
        }
    }
}
