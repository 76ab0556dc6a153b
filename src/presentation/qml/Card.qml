import QtQuick
import QtQuick.Layouts
import Tavvel

// A white, flat card with rounded corners; children stack in a column inside the padding.
Rectangle {
    id: root
    property int padding: Theme.spacingLarge
    property int spacing: Theme.spacingMedium
    default property alias content: column.data

    color: Theme.cardColor
    radius: Theme.cardRadius
    implicitHeight: column.implicitHeight + 2 * padding
    implicitWidth: column.implicitWidth + 2 * padding

    ColumnLayout {
        id: column
        x: root.padding
        y: root.padding
        width: root.width - 2 * root.padding
        spacing: root.spacing
    }
}
