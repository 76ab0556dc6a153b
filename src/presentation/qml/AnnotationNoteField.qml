import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavvel

// An outlined, labelled text field one to two lines high that accepts line breaks; longer text
// scrolls inside it.
Item {
    id: field

    property alias text: area.text
    property string label

    readonly property real lineHeight: area.font.pixelSize * 1.4
    readonly property bool labelRaised: area.activeFocus || area.text.length > 0

    implicitHeight: Math.min(Math.max(area.contentHeight, lineHeight), 2 * lineHeight)
                    + area.topPadding + area.bottomPadding

    Rectangle {
        anchors.fill: parent
        color: "transparent"
        radius: 4
        border.width: area.activeFocus ? 2 : 1
        border.color: area.activeFocus ? Theme.primary : Theme.outline
    }

    ScrollView {
        id: scroller
        anchors.fill: parent

        TextArea {
            id: area
            wrapMode: TextEdit.Wrap
            leftPadding: Theme.spacingMedium
            rightPadding: Theme.spacingMedium
            topPadding: Theme.spacingMedium
            bottomPadding: Theme.spacingMedium
            background: null
            Accessible.name: field.label
        }
    }

    // The label sits inside the empty field and moves onto the outline once there is text.
    PlainLabel {
        x: 10
        y: field.labelRaised ? -height / 2 : area.topPadding
        leftPadding: Theme.spacingTiny
        rightPadding: Theme.spacingTiny
        text: field.label
        font.pixelSize: field.labelRaised ? 12 : area.font.pixelSize
        color: area.activeFocus ? Theme.primary : Material.hintTextColor
        background: Rectangle {
            visible: field.labelRaised
            color: field.Material.dialogColor
        }
    }
}
