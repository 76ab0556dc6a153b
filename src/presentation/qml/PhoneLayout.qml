import QtQuick
import QtQuick.Layouts
import Tavvel

// The phone layout: the home screen with tabs, or the open conversation full-screen.
Item {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    readonly property transferStrings strings: dashboard.strings

    MobileDeviceListScreen {
        objectName: "mobileHomeScreen"
        anchors.fill: parent
        visible: !root.dashboard.hasConversation
    }

    ColumnLayout {
        objectName: "mobileConversation"
        anchors.fill: parent
        visible: root.dashboard.hasConversation
        spacing: 0

        MobileChatHeader {
            objectName: "mobileChatHeader"
            Layout.fillWidth: true
            device: root.dashboard.selectedDevice
            group: root.dashboard.selectedGroup
            keys: root.dashboard.selectedDeviceKeys
            strings: root.strings
            transferCount: root.dashboard.transferCount
            onBack: root.dashboard.leaveConversation()
            onShowFileHistory: root.dashboard.showFileHistoryDialog()
            onDeleteGroup: (groupId) => root.dashboard.deleteGroup(groupId)
            onShowDeviceDetails: root.dashboard.showDeviceDetails()
            onSetTrusted: (trusted) => root.dashboard.setDeviceTrusted(root.dashboard.selectedDevice.id, trusted)
        }
        KeyChangedBanner {
            objectName: "mobileKeyChangedBanner"
            Layout.fillWidth: true
        }
        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            color: Theme.phoneBackground
            DashboardMessageList {
                objectName: "mobileMessageList"
                anchors.fill: parent
                anchors.leftMargin: Theme.spacingMedium
                anchors.rightMargin: Theme.spacingMedium
                anchors.topMargin: Theme.spacingSnug
                anchors.bottomMargin: Theme.spacingSmall
            }
        }
        DashboardComposer {
            objectName: "mobileComposer"
            Layout.fillWidth: true
        }
    }
}
