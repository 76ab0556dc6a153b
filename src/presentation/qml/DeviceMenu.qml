import QtQuick
import QtQuick.Controls
import Tavvel

// The open device's actions: its details (keys, safety number, trust) and trust or untrust.
// Drawn flat: elevation shadows are layer effects the software renderer leaves out.
Menu {
    id: root
    property var keys             // the dashboard's selectedDeviceKeys; undefined without a device
    property transferStrings strings
    property bool showGroupActions
    readonly property bool hasKeys: keys !== undefined && keys !== null

    signal showDeviceDetails()
    signal setTrusted(bool trusted)
    signal deleteGroup()

    background: Rectangle {
        implicitWidth: 220
        radius: 12
        color: Theme.cardColor
        border.color: Theme.outlineVariant
    }
    MenuItem {
        objectName: "deviceDetailsMenuItem"
        visible: root.hasKeys
        height: visible ? implicitHeight : 0
        text: root.strings.deviceDetails
        onTriggered: root.showDeviceDetails()
    }
    MenuItem {
        objectName: "trustMenuItem"
        visible: root.hasKeys
        height: visible ? implicitHeight : 0
        enabled: root.hasKeys && root.keys.canTrust
        text: root.hasKeys && root.keys.trusted ? root.strings.untrust : root.strings.trust
        onTriggered: root.setTrusted(!root.keys.trusted)
    }
    MenuItem {
        objectName: "deleteGroupMenuItem"
        visible: root.showGroupActions
        height: visible ? implicitHeight : 0
        text: root.strings.deleteGroup
        enabled: root.showGroupActions
        onTriggered: root.deleteGroup()
    }
}
