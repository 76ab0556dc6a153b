import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavvel

// This device's connection code as a QR code, with its address to read or copy. The texts are
// the same in every language.
TavvelDialog {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    property string endpoint
    property string payload

    objectName: "connectionQrDialog"
    title: "Connection QR"

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spacingLarge
        Rectangle {
            objectName: "qrBox"
            readonly property int side: qrCode.boxSide(root.parent ? root.parent.width : 0,
                                                       root.parent ? root.parent.height : 0)
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: side
            Layout.preferredHeight: side
            radius: 8
            color: "#FFFFFF"
            border.width: 1
            border.color: Theme.withAlpha(Theme.outline, 0.24)
            QrCodeView {
                id: qrCode
                objectName: "qrCode"
                anchors.fill: parent
                anchors.margins: Theme.spacingMedium + Theme.spacingTiny
                text: root.payload
            }
        }
        TextEdit {
            objectName: "qrEndpoint"
            Layout.alignment: Qt.AlignHCenter
            Layout.maximumWidth: Math.max(240, qrCode.parent.width)
            text: root.endpoint
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            horizontalAlignment: TextEdit.AlignHCenter
            font.pixelSize: Theme.titleMedium
            font.weight: Font.Medium
            color: Theme.onSurface
            selectionColor: Theme.primaryContainer
            selectedTextColor: Theme.onPrimaryContainer
        }
    }

    footer: DialogFooter {
        Button {
            objectName: "qrCopyButton"
            flat: true
            text: "Copy address"
            icon.source: "icons/content_copy.svg"
            icon.width: 18
            icon.height: 18
            DialogButtonBox.buttonRole: Dialog.ActionRole
            onClicked: root.dashboard.copyEndpointFromDialog(root.endpoint)
        }
        Button {
            objectName: "qrCloseButton"
            highlighted: true
            Material.elevation: 0
            text: "Close"
            DialogButtonBox.buttonRole: Dialog.ActionRole
            onClicked: root.close()
        }
    }
}
