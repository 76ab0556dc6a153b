import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

// The row of a dialog's buttons, right-aligned on the dialog's own background.
DialogButtonBox {
    alignment: Qt.AlignRight
    spacing: 8
    leftPadding: 24
    rightPadding: 24
    topPadding: 8
    bottomPadding: 20
    Material.elevation: 0
    background: Item {}
}
