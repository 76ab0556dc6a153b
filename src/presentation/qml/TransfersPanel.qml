import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// Every file transfer as a plain row; the full transfer list replaces this view.
Card {
    id: root
    property var transfersModel
    property var strings

    signal acceptTransfer(string transferId)
    signal rejectTransfer(string transferId)

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        Icon {
            glyph: "folder_copy"
            color: Theme.primary
        }
        Label {
            Layout.fillWidth: true
            text: root.strings.fileTransfers
            font.pixelSize: Theme.titleMedium
            font.weight: Font.DemiBold
            color: Theme.onSurface
        }
    }
    Label {
        objectName: "noFileTransfersText"
        visible: !root.transfersModel || root.transfersModel.count === 0
        text: root.strings.noFileTransfersYet
        font.pixelSize: Theme.bodySmall
        color: Theme.onSurfaceVariant
    }
    Repeater {
        model: root.transfersModel
        delegate: RowLayout {
            id: row
            required property string transferId
            required property string direction
            required property string deviceName
            required property string fileName
            required property string status
            Layout.fillWidth: true
            spacing: 8
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                Label {
                    Layout.fillWidth: true
                    text: row.fileName
                    elide: Text.ElideMiddle
                    font.pixelSize: Theme.bodyMedium
                    color: Theme.onSurface
                }
                Label {
                    Layout.fillWidth: true
                    text: (row.direction === "send" ? root.strings.toDevice(row.deviceName)
                                                    : root.strings.fromDevice(row.deviceName)) + " · " + row.status
                    elide: Text.ElideRight
                    font.pixelSize: Theme.bodySmall
                    color: Theme.onSurfaceVariant
                }
            }
            Button {
                visible: row.status === "awaitingDecision"
                flat: true
                text: root.strings.accept
                onClicked: root.acceptTransfer(row.transferId)
            }
            Button {
                visible: row.status === "awaitingDecision"
                flat: true
                text: root.strings.reject
                onClicked: root.rejectTransfer(row.transferId)
            }
        }
    }
}
