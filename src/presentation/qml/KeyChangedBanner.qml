import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavvel

// Over the open conversation while the device's key changed: what happened, the new key, and
// the two ways out. Nothing is sent to the device until one of them is taken.
Rectangle {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    readonly property transferStrings strings: dashboard.strings
    readonly property var keys: dashboard.selectedDeviceKeys
    readonly property var device: dashboard.selectedDevice
    readonly property bool keyChanged: keys !== undefined && keys !== null && keys.keyChanged

    visible: keyChanged
    implicitHeight: visible ? column.implicitHeight + 2 * Theme.spacingMedium : 0
    color: Theme.errorContainer

    ColumnLayout {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.margins: Theme.spacingMedium
        spacing: Theme.spacingSmall

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            Icon {
                Layout.alignment: Qt.AlignTop
                glyph: "warning"
                size: 20
                color: Theme.error
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingTiny
                PlainLabel {
                    objectName: "keyChangedTitle"
                    Layout.fillWidth: true
                    text: root.strings.keyChanged
                    font.pixelSize: Theme.bodyMedium
                    font.weight: Font.DemiBold
                    color: Theme.onErrorContainer
                }
                PlainLabel {
                    objectName: "keyChangedHint"
                    Layout.fillWidth: true
                    text: root.strings.keyChangedHint
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.bodySmall
                    color: Theme.onErrorContainer
                }
                PlainLabel {
                    objectName: "keyChangedNewKey"
                    Layout.fillWidth: true
                    text: root.keyChanged ? root.strings.newKey + ": " + root.keys.pendingFingerprint : ""
                    wrapMode: Text.Wrap
                    font.family: "monospace"
                    font.pixelSize: Theme.bodySmall
                    color: Theme.onErrorContainer
                }
            }
        }
        RowLayout {
            Layout.alignment: Qt.AlignRight
            spacing: Theme.spacingSmall
            Button {
                objectName: "blockNewKeyButton"
                flat: true
                text: root.strings.blockNewKey
                Material.foreground: Theme.error
                onClicked: root.dashboard.blockNewKey(root.device.id)
            }
            Button {
                objectName: "acceptNewKeyButton"
                flat: true
                text: root.strings.acceptNewKey
                Material.foreground: Theme.onErrorContainer
                onClicked: root.dashboard.acceptNewKey(root.device.id)
            }
        }
    }
}
