import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavvel

// The open device's keys and trust: how the connection is protected, both fingerprints, the
// safety number two people compare, and the trust switches. Everything follows the dashboard
// while the dialog is open.
TavvelDialog {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    readonly property transferStrings strings: dashboard.strings
    readonly property var device: dashboard.selectedDevice
    readonly property var keys: dashboard.selectedDeviceKeys
    readonly property bool hasKeys: device !== undefined && device !== null && keys !== undefined && keys !== null

    objectName: "deviceDetailsDialog"
    title: strings.deviceDetails
    width: Math.min(440, parent.width - 48) + leftPadding + rightPadding
    height: Math.min(implicitHeight, parent.height - 48)

    // The dialog has nothing to show once its device is gone.
    onHasKeysChanged: if (!hasKeys) close()

    Flickable {
        id: scroller
        anchors.fill: parent
        implicitHeight: content.implicitHeight
        contentHeight: content.implicitHeight
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        ColumnLayout {
            id: content
            width: scroller.width
            spacing: Theme.spacingSmall

            RowLayout {
                Layout.fillWidth: true
                spacing: Theme.spacingSmall
                SecurityIcon {
                    objectName: "detailsSecurityIcon"
                    size: 22
                    security: root.hasKeys ? root.keys.security : ""
                    hint: root.hasKeys ? root.keys.securityHint : ""
                }
                PlainLabel {
                    objectName: "detailsDeviceName"
                    Layout.fillWidth: true
                    text: root.hasKeys ? root.device.name : ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font.pixelSize: Theme.titleMedium
                    font.weight: Font.DemiBold
                    color: Theme.onSurface
                }
            }
            PlainLabel {
                objectName: "detailsSecurityHint"
                Layout.fillWidth: true
                text: root.hasKeys ? root.keys.securityHint : ""
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySmall
                color: root.hasKeys && root.keys.keyChanged ? Theme.error : Theme.onSurfaceVariant
            }

            Heading { text: root.strings.theirKey }
            KeyText {
                objectName: "detailsTheirKey"
                text: root.hasKeys && root.keys.fingerprint.length > 0 ? root.keys.fingerprint : root.strings.noKey
            }
            Heading {
                visible: root.hasKeys && root.keys.keyChanged
                text: root.strings.newKey
            }
            KeyText {
                objectName: "detailsNewKey"
                visible: root.hasKeys && root.keys.keyChanged
                text: root.hasKeys ? root.keys.pendingFingerprint : ""
                color: Theme.error
            }
            Heading { text: root.strings.yourKey }
            KeyText {
                objectName: "detailsYourKey"
                text: root.dashboard.ownFingerprint
            }

            ColumnLayout {
                objectName: "detailsSafetySection"
                Layout.fillWidth: true
                visible: root.hasKeys && root.keys.showSafetyNumber
                spacing: Theme.spacingSmall
                Heading { text: root.strings.safetyNumber }
                KeyText {
                    objectName: "detailsSafetyNumber"
                    text: root.hasKeys ? root.keys.safetyNumber : ""
                    font.pixelSize: Theme.titleMedium
                    font.weight: Font.Medium
                }
                PlainLabel {
                    Layout.fillWidth: true
                    text: root.strings.safetyNumberHint
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
                Button {
                    objectName: "markVerifiedButton"
                    visible: root.hasKeys && root.keys.canMarkVerified
                    highlighted: true
                    Material.elevation: 0
                    text: root.strings.markAsVerified
                    onClicked: root.dashboard.markKeyVerified(root.device.id)
                }
                RowLayout {
                    objectName: "verifiedByYou"
                    visible: root.hasKeys && root.keys.verifiedByUser
                    spacing: Theme.spacingXSmall
                    Icon {
                        glyph: "check_circle"
                        size: 18
                        color: Theme.primary
                    }
                    PlainLabel {
                        text: root.strings.verifiedByYou
                        font.pixelSize: Theme.bodyMedium
                        color: Theme.primary
                    }
                }
            }

            ToggleSwitch {
                id: trustedSwitch
                objectName: "trustedSwitch"
                Layout.fillWidth: true
                Layout.topMargin: Theme.spacingSmall
                text: root.strings.trusted
                enabled: root.hasKeys && root.keys.canTrust
                checked: root.hasKeys && root.keys.trusted
                onToggled: {
                    root.dashboard.setDeviceTrusted(root.device.id, checked)
                    checked = Qt.binding(() => root.hasKeys && root.keys.trusted)
                }
            }
            ToggleSwitch {
                id: autoAcceptSwitch
                objectName: "autoAcceptSwitch"
                Layout.fillWidth: true
                visible: root.hasKeys && root.keys.trusted
                text: root.strings.autoAcceptOffers
                enabled: root.hasKeys && root.keys.canAutoAccept
                checked: root.hasKeys && root.keys.autoAcceptOffers
                onToggled: {
                    root.dashboard.setAutoAcceptOffers(root.device.id, checked)
                    checked = Qt.binding(() => root.hasKeys && root.keys.autoAcceptOffers)
                }
            }
            PlainLabel {
                objectName: "autoAcceptNeedsTrust"
                Layout.fillWidth: true
                visible: autoAcceptSwitch.visible && !autoAcceptSwitch.enabled
                text: root.strings.autoAcceptNeedsTrust
                wrapMode: Text.Wrap
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
        }
    }

    footer: DialogFooter {
        Button {
            objectName: "deviceDetailsCloseButton"
            flat: true
            text: root.strings.close
            DialogButtonBox.buttonRole: Dialog.ActionRole
            onClicked: root.close()
        }
    }

    component Heading: PlainLabel {
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingSmall
        font.pixelSize: Theme.bodyMedium
        font.weight: Font.DemiBold
        color: Theme.onSurface
    }

    // A key or number people read and compare: fixed-width digits, selectable to copy.
    component KeyText: TextEdit {
        Layout.fillWidth: true
        readOnly: true
        selectByMouse: true
        wrapMode: TextEdit.Wrap
        font.family: "monospace"
        font.pixelSize: Theme.bodyMedium
        color: Theme.onSurface
        selectionColor: Theme.primaryContainer
        selectedTextColor: Theme.onPrimaryContainer
    }
}
