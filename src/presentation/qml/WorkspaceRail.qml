import QtQuick
import Tavvel

// The narrow dark column on the left of the desktop layout.
Rectangle {
    id: root
    property bool isOnline
    property bool isStarting
    property bool hasLocalEndpoint
    property bool pendingDecision
    property transferStrings strings

    signal manualConnection()
    signal showFiles()
    signal copyAddress()
    signal showQr()
    signal settings()

    implicitWidth: 64
    color: Theme.railBackground

    Column {
        anchors.top: parent.top
        anchors.topMargin: Theme.spacingMedium + Theme.spacingTiny
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: Theme.spacingSmall

        AppLogo {
            anchors.horizontalCenter: parent.horizontalCenter
            size: 40
            radius: 10
        }
        Item { width: 1; height: Theme.spacingSnug }
        RailButton {
            objectName: "railDevicesButton"
            label: root.strings.devices
            iconName: "chat_bubble_outline"
            selected: true
        }
        RailButton {
            objectName: "railFilesButton"
            label: root.pendingDecision ? root.strings.offerAwaitsDecision : root.strings.fileTransfers
            iconName: "folder_copy"
            onClicked: root.showFiles()
            Rectangle {
                objectName: "railPendingDecisionDot"
                visible: root.pendingDecision
                x: parent.width - width - 6
                y: 6
                width: 10
                height: 10
                radius: 5
                color: Theme.tertiary
                border.width: 2
                border.color: Theme.railBackground
            }
        }
        RailButton {
            objectName: "railManualConnectionButton"
            label: root.strings.manualConnection
            iconName: "add_link"
            onClicked: root.manualConnection()
        }
        RailButton {
            objectName: "railCopyAddressButton"
            label: root.strings.copyAddress
            iconName: "content_copy"
            enabled: root.hasLocalEndpoint
            onClicked: root.copyAddress()
        }
        RailButton {
            objectName: "railShowQrButton"
            label: root.strings.showQr
            iconName: "qr_code"
            enabled: root.hasLocalEndpoint
            onClicked: root.showQr()
        }
        RailButton {
            objectName: "railSettingsButton"
            label: root.strings.settings
            iconName: "settings_outline"
            onClicked: root.settings()
        }
    }

    Rectangle {
        objectName: "railStatusDot"
        anchors.bottom: parent.bottom
        anchors.bottomMargin: Theme.spacingRoomy
        anchors.horizontalCenter: parent.horizontalCenter
        width: 10
        height: 10
        radius: 5
        color: root.isOnline ? Theme.statusGreen : (root.isStarting ? Theme.statusAmber : Theme.statusRed)
    }
}
