import QtQuick
import QtQuick.Layouts
import Tavvel

// Rail, device sidebar, divider and chat workspace, side by side.
Item {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    readonly property transferStrings strings: dashboard.strings

    RowLayout {
        anchors.fill: parent
        spacing: 0

        WorkspaceRail {
            objectName: "workspaceRail"
            Layout.fillHeight: true
            Layout.preferredWidth: 64
            isOnline: root.dashboard.isOnline
            isStarting: root.dashboard.isStarting
            hasLocalEndpoint: root.dashboard.hasLocalEndpoint
            pendingDecision: root.dashboard.hasPendingDecisions
            strings: root.strings
            onManualConnection: root.dashboard.showManualConnectionDialog()
            onShowFiles: root.dashboard.showAllFilesDialog()
            onCopyAddress: root.dashboard.copyLocalEndpoint()
            onShowQr: root.dashboard.showLocalQr()
            onSettings: root.dashboard.showSettingsDialog()
        }

        DesktopDeviceSidebar {
            objectName: "deviceSidebar"
            Layout.fillHeight: true
            Layout.preferredWidth: 336
            strings: root.strings

            LocalSummary {
                objectName: "localSummary"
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
            GroupList {
                objectName: "groupList"
                width: parent.width
                groupsModel: root.dashboard.groups
                canCreateGroup: root.dashboard.canCreateGroup
                strings: root.strings
                onGroupSelected: (groupId) => root.dashboard.selectGroup(groupId)
                onCreateGroup: root.dashboard.showCreateGroupDialog()
            }
            OnlineDeviceList {
                objectName: "onlineDeviceList"
                width: parent.width
                devicesModel: root.dashboard.devices
                strings: root.strings
                title: root.dashboard.wideBody ? "" : root.strings.nearbyDevices
                compact: !root.dashboard.wideBody
                showQrAvailable: root.dashboard.offerAddressActions
                onDeviceSelected: (deviceId) => root.dashboard.selectDevice(deviceId)
                onShowQr: root.dashboard.showLocalQr()
            }
        }

        Rectangle {
            Layout.fillHeight: true
            Layout.preferredWidth: 1
            color: Theme.outlineVariant
        }

        DesktopChatWorkspace {
            objectName: "chatWorkspace"
            Layout.fillWidth: true
            Layout.fillHeight: true
            isDragging: root.dashboard.dragging
            strings: root.strings

            ConversationHeader {
                objectName: "conversationHeader"
                Layout.fillWidth: true
                device: root.dashboard.selectedDevice
                group: root.dashboard.selectedGroup
                keys: root.dashboard.selectedDeviceKeys
                strings: root.strings
                transferCount: root.dashboard.transferCount
                onShowFileHistory: root.dashboard.showFileHistoryDialog()
                onDeleteGroup: (groupId) => root.dashboard.deleteGroup(groupId)
                onShowDeviceDetails: root.dashboard.showDeviceDetails()
                onSetTrusted: (trusted) => root.dashboard.setDeviceTrusted(root.dashboard.selectedDevice.id, trusted)
            }
            KeyChangedBanner {
                objectName: "keyChangedBanner"
                Layout.fillWidth: true
            }
            DashboardMessageList {
                objectName: "chatMessageList"
                Layout.fillWidth: true
                Layout.fillHeight: true
            }
            DashboardComposer {
                objectName: "chatComposer"
                Layout.fillWidth: true
            }
        }
    }
}
