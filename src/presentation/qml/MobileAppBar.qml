import QtQuick
import Tavvel

// The phone home screen's app bar: logo, centred title and status, refresh and settings.
Rectangle {
    id: root
    property bool isOnline
    property bool isStarting
    property transferStrings strings

    signal refresh()
    signal settings()

    implicitHeight: 60
    color: Theme.appBarBackground

    Item {
        id: leading
        width: 64
        height: parent.height
        AppLogo {
            anchors.centerIn: parent
            size: 36
            radius: 9
        }
    }
    MobileHomeTitle {
        objectName: "mobileHomeTitle"
        anchors.centerIn: parent
        isOnline: root.isOnline
        isStarting: root.isStarting
        strings: root.strings
    }
    Row {
        anchors.right: parent.right
        anchors.rightMargin: Theme.spacingCompact
        anchors.verticalCenter: parent.verticalCenter
        IconButton {
            objectName: "mobileRefreshButton"
            iconName: "refresh"
            tooltip: root.strings.retryNetwork
            enabled: !root.isStarting
            onClicked: root.refresh()
        }
        IconButton {
            objectName: "mobileSettingsButton"
            iconName: "settings_outline"
            tooltip: root.strings.settings
            onClicked: root.settings()
        }
    }
}
