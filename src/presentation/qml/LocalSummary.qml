import QtQuick
import QtQuick.Layouts
import Tavvel

// This device: avatar, name, address line and status, with the address actions on narrow windows.
Card {
    id: root
    property string displayName
    property string addressLine
    property string addressDetails  // the technical text of a start-up failure, else ""
    property string avatarEmoji
    property bool isOnline
    property bool isStarting
    property bool showAddressActions
    property transferStrings strings

    signal copyAddress()
    signal showQr()

    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingMedium
        AvatarCircle {
            emoji: root.avatarEmoji
            fallbackIcon: "devices"
            avatarRadius: 22
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingTiny
            PlainLabel {
                objectName: "localSummaryName"
                Layout.fillWidth: true
                text: root.displayName
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.titleMedium
                font.weight: Font.DemiBold
                color: Theme.onSurface
            }
            PlainLabel {
                objectName: "localSummaryAddress"
                Layout.fillWidth: true
                visible: root.addressDetails.length === 0
                text: root.addressLine
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
            // A failed start says why in full: the reason wraps instead of being cut.
            ErrorText {
                objectName: "localSummaryFailure"
                Layout.fillWidth: true
                visible: root.addressDetails.length > 0
                technical: root.addressDetails
                strings: root.strings
                plainOverride: root.addressLine
                color: Theme.error
            }
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: Theme.spacingXSmall
        StatusChip {
            isOnline: root.isOnline
            isStarting: root.isStarting
            strings: root.strings
        }
        Item { Layout.fillWidth: true }
        IconButton {
            objectName: "localSummaryCopyButton"
            visible: root.showAddressActions
            iconName: "content_copy"
            tooltip: root.strings.copyAddress
            onClicked: root.copyAddress()
        }
        IconButton {
            objectName: "localSummaryQrButton"
            visible: root.showAddressActions
            iconName: "qr_code"
            tooltip: root.strings.showQr
            onClicked: root.showQr()
        }
    }
}
