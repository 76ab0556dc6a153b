pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Tavvel

// The last send errors above the composer, one row each, the message error first.
Rectangle {
    id: root
    property string messageError
    property string fileError
    property transferStrings strings

    radius: 12
    color: Theme.errorContainer
    implicitHeight: rows.implicitHeight + 2 * Theme.spacingSmall

    Column {
        id: rows
        x: Theme.spacingMedium
        y: Theme.spacingSmall
        width: root.width - 2 * Theme.spacingMedium
        spacing: 0
        Repeater {
            model: [root.messageError, root.fileError]
            delegate: RowLayout {
                id: errorRow
                required property string modelData
                visible: modelData.length > 0
                width: rows.width
                spacing: Theme.spacingSmall
                Icon {
                    Layout.alignment: Qt.AlignTop
                    glyph: "error_outline"
                    size: 18
                    color: Theme.onErrorContainer
                }
                ErrorText {
                    objectName: "composerErrorText"
                    Layout.fillWidth: true
                    technical: errorRow.modelData
                    strings: root.strings
                }
            }
        }
    }
}
