import QtQuick
import QtQuick.Layouts
import Tavvel

// Header, message list and composer in a column; a tinted overlay while files are dragged over.
Item {
    id: root
    property bool isDragging
    property transferStrings strings
    default property alias panels: column.data

    ColumnLayout {
        id: column
        anchors.fill: parent
        spacing: 0
    }

    Rectangle {
        objectName: "dropOverlay"
        anchors.fill: parent
        visible: root.isDragging
        color: Theme.withAlpha(Theme.primary, 0.10)
        border.width: 2
        border.color: Theme.withAlpha(Theme.primary, 0.45)

        Rectangle {
            anchors.centerIn: parent
            width: overlayColumn.implicitWidth + 48
            height: overlayColumn.implicitHeight + 40
            radius: 16
            color: Theme.cardColor
            border.width: 1
            border.color: Theme.withAlpha(Theme.primary, 0.45)
            Column {
                id: overlayColumn
                anchors.centerIn: parent
                spacing: Theme.spacingSnug
                Icon {
                    anchors.horizontalCenter: parent.horizontalCenter
                    glyph: "upload_file"
                    size: 40
                    color: Theme.primary
                }
                PlainLabel {
                    objectName: "dropOverlayText"
                    text: root.strings.dropFilesToSend
                    color: Theme.primary
                    font.pixelSize: Theme.titleMedium
                    font.weight: Font.DemiBold
                }
            }
        }
    }
}
