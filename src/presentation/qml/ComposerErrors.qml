import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// The last send errors above the composer, the message error first.
Rectangle {
    id: root
    property var texts: []

    radius: 12
    color: Theme.errorContainer
    implicitHeight: rows.implicitHeight + 16

    Column {
        id: rows
        x: 12
        y: 8
        width: root.width - 24
        spacing: 0
        Repeater {
            model: root.texts
            delegate: RowLayout {
                id: errorRow
                required property string modelData
                width: rows.width
                spacing: Theme.spacingSmall
                Icon {
                    Layout.alignment: Qt.AlignTop
                    glyph: "error_outline"
                    size: 18
                    color: Theme.onErrorContainer
                }
                PlainLabel {
                    objectName: "composerErrorText"
                    Layout.fillWidth: true
                    text: errorRow.modelData
                    wrapMode: Text.Wrap
                    font.pixelSize: Theme.bodySmall
                    color: Theme.onErrorContainer
                }
            }
        }
    }
}
