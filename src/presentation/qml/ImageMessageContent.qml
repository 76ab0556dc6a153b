import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material.impl
import Tavvel

// An image message inside its bubble: the picture cropped to 260 by 180 over its note, or a
// grey box when the file cannot be shown. A tap opens the preview.
AbstractButton {
    id: root
    property url fileUrl          // empty unless the file may be opened
    property string noteText
    property color cornerColor    // the bubble's fill, for the rounded corners

    signal opened()

    readonly property bool broken: String(fileUrl) === "" || picture.status === Image.Error

    padding: 0
    hoverEnabled: true
    implicitWidth: 260
    implicitHeight: column.implicitHeight
    onClicked: opened()

    background: Item {
        Ripple {
            anchors.fill: parent
            clipRadius: 8
            pressed: root.pressed
            anchor: root
            active: root.down || root.visualFocus || root.hovered
            color: Theme.withAlpha(Theme.onSurface, 0.10)
        }
    }

    Column {
        id: column
        spacing: Theme.spacingSmall

        Item {
            width: 260
            height: root.broken ? 120 : 180

            Image {
                id: picture
                objectName: "imageThumbnail"
                anchors.fill: parent
                visible: !root.broken
                source: root.fileUrl
                asynchronous: true
                fillMode: Image.PreserveAspectCrop
                // Decoded no larger than needed to cover the box on a dense screen.
                sourceSize.width: 520
                sourceSize.height: 360
                clip: true
            }
            RoundedCorners {
                anchors.fill: parent
                visible: !root.broken
                radius: 8
                color: root.cornerColor
            }
            Rectangle {
                objectName: "brokenImage"
                anchors.fill: parent
                visible: root.broken
                radius: 8
                color: Theme.surfaceContainerHighest
                Icon {
                    anchors.centerIn: parent
                    glyph: "broken_image"
                    color: Theme.onSurfaceVariant
                }
            }
        }
        PlainLabel {
            objectName: "imageNoteText"
            width: 260
            text: root.noteText
            wrapMode: Text.Wrap
            font.pixelSize: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }
    }
}
