import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavvel

// The row of a dialog's buttons, right-aligned on the dialog's own background.
DialogButtonBox {
    alignment: Qt.AlignRight
    spacing: Theme.spacingSmall
    leftPadding: Theme.spacingXLarge
    rightPadding: Theme.spacingXLarge
    topPadding: Theme.spacingSmall
    bottomPadding: Theme.spacingRoomy
    Material.elevation: 0
    background: Item {}
}
