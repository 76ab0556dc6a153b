import QtQuick
import QtQuick.Controls
import Tavvel

// A text field with an outlined border and a label that rises onto the border once the field
// has focus or text; the hint shows only then, as in outlined Material fields.
TextField {
    id: root
    property string label
    property string hint
    // Room kept free at the right end for buttons placed inside the field.
    property real trailingWidth: 0
    readonly property bool floating: activeFocus || text.length > 0

    implicitHeight: 56
    leftPadding: Theme.spacingMedium + Theme.spacingTiny
    rightPadding: Theme.spacingMedium + Theme.spacingTiny + trailingWidth
    topPadding: Theme.spacingLarge
    bottomPadding: Theme.spacingLarge
    verticalAlignment: TextInput.AlignVCenter
    placeholderText: floating ? hint : ""
    placeholderTextColor: Theme.onSurfaceVariant
    selectByMouse: true
    font.pixelSize: Theme.bodyMedium + 2
    color: Theme.onSurface

    background: Rectangle {
        radius: 4
        color: "transparent"
        border.width: root.activeFocus ? 2 : 1
        border.color: root.activeFocus ? Theme.primary : Theme.outline
    }

    Rectangle {
        // Cuts the border behind the risen label.
        visible: root.floating && root.label.length > 0
        x: labelText.x - 4
        y: labelText.y
        width: labelText.width + 8
        height: labelText.height
        color: Theme.cardColor
    }
    PlainLabel {
        id: labelText
        objectName: "fieldLabel"
        x: 12
        y: root.floating ? -height / 2 : (root.height - height) / 2
        text: root.label
        font.pixelSize: root.floating ? Theme.bodySmall : Theme.bodyMedium + 2
        color: root.activeFocus ? Theme.primary : Theme.onSurfaceVariant
        Behavior on y { NumberAnimation { duration: 120 } }
    }
}
