import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavvel

// The one window: the desktop layout from 820 wide, the phone layout below, files droppable
// everywhere. Dialogs open from the dashboard's request signals.
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    readonly property TransferDashboard dashboard: TransferDashboard
    readonly property transferStrings strings: dashboard.strings

    title: "Tavvel"
    width: 1180
    height: 760
    minimumWidth: 320
    minimumHeight: 480
    visible: true
    color: Theme.pageBackground
    // Every control and dialog inherits this: button labels keep the case the strings give them,
    // where the Material style would put them all in capitals.
    font.capitalization: Font.MixedCase

    Material.theme: Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.pageBackground
    Material.foreground: Theme.onSurface

    Binding {
        target: window.dashboard
        property: "windowWidth"
        value: window.width
    }
    Binding {
        target: window.dashboard
        property: "bodyWidth"
        value: body.width
    }

    header: Loader {
        objectName: "appBarLoader"
        // Hidden when empty: an unloaded loader may keep its last height, leaving a blank bar.
        visible: item !== null
        sourceComponent: window.dashboard.wideWindow ? desktopAppBar
                                                     : (window.dashboard.hasConversation ? null : mobileAppBar)
    }
    // The bars read the dashboard singleton rather than the window's ids: the loader makes them
    // in a context of its own.
    Component {
        id: desktopAppBar
        DesktopAppBar {
            objectName: "desktopAppBar"
            isOnline: TransferDashboard.isOnline
            isStarting: TransferDashboard.isStarting
            strings: TransferDashboard.strings
            onRefresh: TransferDashboard.refreshNearbyDevices()
        }
    }
    Component {
        id: mobileAppBar
        MobileAppBar {
            objectName: "mobileAppBar"
            isOnline: TransferDashboard.isOnline
            isStarting: TransferDashboard.isStarting
            strings: TransferDashboard.strings
            onRefresh: TransferDashboard.refreshNearbyDevices()
            onSettings: TransferDashboard.showSettingsDialog()
        }
    }

    DropArea {
        id: body
        objectName: "dropTarget"
        anchors.fill: parent
        onEntered: (drag) => {
            drag.accept(Qt.CopyAction)
            window.dashboard.dragEntered()
        }
        onExited: window.dashboard.dragExited()
        onDropped: (drop) => {
            drop.accept(Qt.CopyAction)
            window.dashboard.dropFiles(drop.urls)
        }

        DesktopLayout {
            objectName: "desktopLayout"
            anchors.fill: parent
            visible: window.dashboard.wideBody
            enabled: visible
        }
        PhoneLayout {
            objectName: "phoneLayout"
            anchors.fill: parent
            visible: !window.dashboard.wideBody
            enabled: visible
        }
    }

    DashboardDialogs {
        objectName: "dashboardDialogs"
    }

    HistoryWarnings {
        objectName: "historyWarnings"
        loadWarning: window.dashboard.historyWarning
        saveError: window.dashboard.historySaveError
        strings: window.strings
        onDismissLoadWarning: window.dashboard.dismissHistoryWarning()
    }

    Notice {
        id: notice
        objectName: "notice"
    }
    Connections {
        target: window.dashboard
        function onNoticeRequested(text) { notice.show(text) }
    }
}
