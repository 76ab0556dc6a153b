pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tavvel

// Every transfer of a list as a tile: direction, peer, state, size, progress, and the accept,
// reject and open actions where they apply.
Rectangle {
    id: root
    property TransferListModel transfersModel: null
    property transferStrings strings

    signal acceptTransfer(string transferId)
    signal rejectTransfer(string transferId)
    signal resumeTransfer(string transferId)

    color: Theme.cardColor
    radius: Theme.cardRadius
    implicitHeight: column.implicitHeight + Theme.spacingMedium + Theme.spacingSnug
    implicitWidth: 360

    // Tiles are made for every transfer at once, so a hidden panel (the other layout, another
    // tab) follows no list: a batch of a thousand files would build a thousand unseen tiles.
    TransferTileModel {
        id: tiles
        transfers: root.visible ? root.transfersModel : null
    }
    ChatMessageActions {
        id: actions
        dashboard: TransferDashboard
    }

    ColumnLayout {
        id: column
        x: Theme.spacingMedium + Theme.spacingTiny
        y: Theme.spacingMedium
        width: root.width - 2 * (Theme.spacingMedium + Theme.spacingTiny)
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingMedium
            Icon {
                glyph: "folder_copy"
                color: Theme.primary
            }
            PlainLabel {
                objectName: "transfersPanelTitle"
                Layout.fillWidth: true
                text: root.strings.fileTransfers
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.titleMedium
                font.weight: Font.Medium
                color: Theme.onSurface
            }
        }
        PlainLabel {
            objectName: "noFileTransfersText"
            visible: tiles.count === 0
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingSmall + Theme.spacingRoomy
            Layout.bottomMargin: Theme.spacingRoomy
            horizontalAlignment: Text.AlignHCenter
            text: root.strings.noFileTransfersYet
            font.pixelSize: Theme.bodyMedium
            color: Theme.onSurfaceVariant
        }
        Item {
            visible: tiles.count > 0
            Layout.preferredHeight: Theme.spacingSmall
        }
        Repeater {
            objectName: "transferTiles"
            model: tiles
            delegate: ColumnLayout {
                id: entry
                required property int index
                required property string transferId
                required property string direction
                required property string deviceName
                required property string fileName
                required property string statusWord
                required property string sizeText
                required property bool showProgress
                required property real progress
                required property bool canOpen
                required property bool canDecide
                required property string decisionFolder
                required property bool canResume
                required property string localPath
                required property string errorMessage
                required property bool isLast
                Layout.fillWidth: true
                spacing: 0

                TransferTile {
                    objectName: "transferTile" + entry.index
                    Layout.fillWidth: true
                    transferId: entry.transferId
                    direction: entry.direction
                    deviceName: entry.deviceName
                    fileName: entry.fileName
                    statusWord: entry.statusWord
                    sizeText: entry.sizeText
                    showProgress: entry.showProgress
                    progress: entry.progress
                    canOpen: entry.canOpen
                    canDecide: entry.canDecide
                    decisionFolder: entry.decisionFolder
                    canResume: entry.canResume
                    localPath: entry.localPath
                    errorMessage: entry.errorMessage
                    strings: root.strings
                    onAccept: root.acceptTransfer(entry.transferId)
                    onReject: root.rejectTransfer(entry.transferId)
                    onResume: root.resumeTransfer(entry.transferId)
                    onOpenFile: actions.openLocalFile(entry.localPath)
                    onShowInFolder: actions.openContainingFolder(entry.localPath)
                }
                Item {
                    visible: !entry.isLast
                    Layout.fillWidth: true
                    Layout.preferredHeight: Theme.spacingMedium
                    Rectangle {
                        anchors.verticalCenter: parent.verticalCenter
                        width: parent.width
                        height: 1
                        color: Theme.outlineVariant
                    }
                }
            }
        }
    }
}
