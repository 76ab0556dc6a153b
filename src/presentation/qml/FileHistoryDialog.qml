import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// The transfers of the open conversation (all of them with none open, or when asked for every
// conversation's), following every change.
TavvelDialog {
    id: root
    readonly property TransferDashboard dashboard: TransferDashboard
    // The texts of the language the dialog was opened in.
    property transferStrings strings
    property bool everyConversation

    objectName: "fileHistoryDialog"
    leftPadding: Theme.spacingLarge
    rightPadding: Theme.spacingLarge
    topPadding: Theme.spacingLarge
    bottomPadding: Theme.spacingLarge
    header: null
    width: Math.min(760, parent.width - 80)
    height: Math.min(720, parent.height - 48)

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spacingMedium
        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Icon {
                glyph: "folder_copy"
                color: Theme.primary
            }
            PlainLabel {
                objectName: "fileHistoryTitle"
                Layout.fillWidth: true
                text: root.strings.fileTransfers
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.titleLarge
                color: Theme.onSurface
            }
            IconButton {
                objectName: "fileHistoryCloseButton"
                iconName: "close"
                tooltip: root.strings.close
                onClicked: root.close()
            }
        }
        Flickable {
            id: scroller
            Layout.fillWidth: true
            Layout.fillHeight: true
            contentHeight: panel.implicitHeight
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {}
            TransfersPanel {
                id: panel
                objectName: "fileHistoryPanel"
                width: scroller.width
                transfersModel: root.everyConversation ? root.dashboard.allTransfers : root.dashboard.transfers
                strings: root.strings
                border.width: 1
                border.color: Theme.outlineVariant
                onAcceptTransfer: (transferId) => root.dashboard.acceptTransfer(transferId)
                onResumeTransfer: (transferId) => root.dashboard.resumeTransfer(transferId)
                onRejectTransfer: (transferId) => root.dashboard.rejectTransfer(transferId)
            }
        }
    }
}
