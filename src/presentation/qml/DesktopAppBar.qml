import QtQuick
import QtQuick.Layouts
import Tavvel

// The desktop app bar: logo, title, refresh and the status chip.
Rectangle {
    id: root
    property bool isOnline
    property bool isStarting
    property transferStrings strings

    signal refresh()

    implicitHeight: 56
    color: Theme.appBarBackground

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.spacingMedium
        anchors.rightMargin: Theme.spacingLarge
        spacing: Theme.spacingMedium
        AppLogo {
            size: 32
            radius: 8
        }
        PlainLabel {
            objectName: "appBarTitle"
            Layout.fillWidth: true
            text: "Tavvel"
            font.pixelSize: Theme.titleLarge
            font.weight: Font.DemiBold
            color: Theme.onSurface
        }
        IconButton {
            objectName: "refreshButton"
            iconName: "refresh"
            tooltip: root.strings.retryNetwork
            enabled: !root.isStarting
            onClicked: root.refresh()
        }
        StatusChip {
            objectName: "appBarStatusChip"
            isOnline: root.isOnline
            isStarting: root.isStarting
            strings: root.strings
        }
    }
}
