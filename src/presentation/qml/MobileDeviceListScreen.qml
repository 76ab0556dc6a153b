import QtQuick
import QtQuick.Controls
import Tavvel

// The phone home screen: the content of the chosen tab over the bottom navigation.
Rectangle {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    readonly property transferStrings strings: dashboard.strings
    readonly property int tab: dashboard.mobileTab

    color: Theme.phoneBackground

    Flickable {
        id: scroller
        objectName: "mobileTabContent"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: navigation.top
        contentHeight: content.implicitHeight + Theme.spacingMedium + Theme.spacingLarge + Theme.spacingTiny
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Column {
            id: content
            x: Theme.spacingMedium
            y: Theme.spacingMedium
            width: scroller.width - 2 * Theme.spacingMedium
            spacing: Theme.spacingMedium

            // conversations
            LocalSummary {
                objectName: "mobileLocalSummary"
                visible: root.tab === TransferDashboard.Conversations || root.tab === TransferDashboard.Me
                width: parent.width
                displayName: root.dashboard.displayName
                addressLine: root.dashboard.addressLine
                addressDetails: root.dashboard.addressDetails
                avatarEmoji: root.dashboard.avatarEmoji
                isOnline: root.dashboard.isOnline
                isStarting: root.dashboard.isStarting
                showAddressActions: root.dashboard.offerAddressActions
                strings: root.strings
                onCopyAddress: root.dashboard.copyLocalEndpoint()
                onShowQr: root.dashboard.showLocalQr()
            }
            OnlineDeviceList {
                objectName: "mobileDeviceList"
                visible: root.tab === TransferDashboard.Conversations
                width: parent.width
                devicesModel: root.dashboard.devices
                strings: root.strings
                title: root.dashboard.wideBody ? "" : root.strings.nearbyDevices
                compact: !root.dashboard.wideBody
                showQrAvailable: root.dashboard.offerAddressActions
                onDeviceSelected: (deviceId) => root.dashboard.selectDevice(deviceId)
                onShowQr: root.dashboard.showLocalQr()
            }
            GroupList {
                objectName: "mobileGroupList"
                visible: root.tab === TransferDashboard.Conversations
                width: parent.width
                groupsModel: root.dashboard.groups
                canCreateGroup: root.dashboard.canCreateGroup
                strings: root.strings
                onGroupSelected: (groupId) => root.dashboard.selectGroup(groupId)
                onCreateGroup: root.dashboard.showCreateGroupDialog()
            }
            ManualConnectionPanel {
                id: manualPanel
                objectName: "mobileManualConnectionPanel"
                visible: root.tab === TransferDashboard.Conversations
                width: parent.width
                asCard: true
                text: root.dashboard.manualEndpointText
                connecting: root.dashboard.connecting
                errorText: root.dashboard.manualConnectError
                strings: root.strings
                onTextEdited: (text) => root.dashboard.manualEndpointText = text
                onConnectRequested: root.dashboard.connectManually()
                onCancelRequested: root.dashboard.cancelManualConnection()
                onPasteRequested: root.dashboard.pasteManualEndpoint()
                onClearRequested: root.dashboard.clearManualEndpoint()
            }

            // files
            TransfersPanel {
                objectName: "mobileTransfersPanel"
                visible: root.tab === TransferDashboard.Files
                width: parent.width
                transfersModel: root.dashboard.allTransfers
                strings: root.strings
                onAcceptTransfer: (transferId) => root.dashboard.acceptTransfer(transferId)
                onResumeTransfer: (transferId) => root.dashboard.resumeTransfer(transferId)
                onRejectTransfer: (transferId) => root.dashboard.rejectTransfer(transferId)
            }

            // me
            MobileMeActions {
                objectName: "mobileMeActions"
                visible: root.tab === TransferDashboard.Me
                width: parent.width
                strings: root.strings
                onSettings: root.dashboard.showSettingsDialog()
            }
        }
    }

    Connections {
        target: root.dashboard
        function onManualEndpointCursorRequested(position) {
            manualPanel.placeCursor(position)
        }
    }

    MobileBottomNavigation {
        id: navigation
        objectName: "bottomNavigation"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        tab: root.tab
        strings: root.strings
        unreadCount: root.dashboard.unreadCount
        pendingDecision: root.dashboard.hasPendingDecisions
        onTabSelected: (tab) => root.dashboard.mobileTab = tab
    }
}
