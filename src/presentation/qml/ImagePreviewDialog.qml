import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavvel

// An image at size, panned and zoomed by the user, with its note to edit. Close keeps the
// stored note; Save hands the trimmed note to `noteSaved` and closes.
TavvelDialog {
    id: dialog
    objectName: "imagePreviewDialog"
    property transferStrings strings
    property string messageId
    property url fileUrl          // empty unless the file may be opened

    signal noteSaved(string messageId, string note)

    // Opens the dialog for one message, the field filled with its stored note.
    function openFor(id, url, note) {
        messageId = id
        fileUrl = url
        noteArea.text = note
        zoom.reset()
        open()
    }

    closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside
    width: Math.min(820, (parent ? parent.width : 820) - 32)
    height: Math.min(760, (parent ? parent.height : 760) - 32)
    leftPadding: Theme.spacingLarge
    rightPadding: Theme.spacingLarge
    topPadding: Theme.spacingLarge
    bottomPadding: Theme.spacingLarge

    onClosed: {
        // The note being edited goes with the dialog.
        noteArea.text = ""
        fileUrl = ""
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: Theme.spacingMedium

        // The picture, fitted; a wheel or a pinch zooms it (1 to 8 times), dragging pans it,
        // a double click fits it again.
        Item {
            id: zoom
            objectName: "imagePreviewArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            function reset() {
                picture.scale = 1
                picture.x = 0
                picture.y = 0
            }

            Image {
                id: picture
                objectName: "imagePreviewImage"
                width: zoom.width
                height: zoom.height
                source: dialog.fileUrl
                asynchronous: true
                fillMode: Image.PreserveAspectFit
                transformOrigin: Item.Center

                DragHandler {
                    target: picture
                    enabled: picture.scale > 1
                }
                PinchHandler {
                    target: picture
                    minimumScale: 1
                    maximumScale: 8
                    minimumRotation: 0
                    maximumRotation: 0
                }
                WheelHandler {
                    target: picture
                    property: "scale"
                    orientation: Qt.Vertical
                    rotationScale: 1 / 120
                    targetScaleMultiplier: 1.2
                    targetTransformAroundCursor: true
                    onWheel: picture.scale = Math.max(1, Math.min(8, picture.scale))
                }
                TapHandler {
                    acceptedButtons: Qt.LeftButton
                    onDoubleTapped: zoom.reset()
                }
            }
        }

        // An outlined field labelled with the note's name, one to three lines high.
        Item {
            id: noteField
            Layout.fillWidth: true
            readonly property real lineHeight: noteArea.font.pixelSize * 1.4
            readonly property bool labelRaised: noteArea.activeFocus || noteArea.text.length > 0
            implicitHeight: Math.min(Math.max(noteArea.contentHeight, lineHeight), 3 * lineHeight)
                            + noteArea.topPadding + noteArea.bottomPadding

            Rectangle {
                anchors.fill: parent
                color: "transparent"
                radius: 4
                border.width: noteArea.activeFocus ? 2 : 1
                border.color: noteArea.activeFocus ? Theme.primary : Theme.outline
            }
            ScrollView {
                anchors.fill: parent
                TextArea {
                    id: noteArea
                    objectName: "imageNoteField"
                    wrapMode: TextEdit.Wrap
                    leftPadding: Theme.spacingMedium
                    rightPadding: Theme.spacingMedium
                    topPadding: Theme.spacingMedium
                    bottomPadding: Theme.spacingMedium
                    background: null
                    Accessible.name: dialog.strings.imageNote
                }
            }
            PlainLabel {
                objectName: "imageNoteLabel"
                x: 10
                y: noteField.labelRaised ? -height / 2 : noteArea.topPadding
                leftPadding: Theme.spacingTiny
                rightPadding: Theme.spacingTiny
                text: dialog.strings.imageNote
                font.pixelSize: noteField.labelRaised ? 12 : noteArea.font.pixelSize
                color: noteArea.activeFocus ? Theme.primary : Material.hintTextColor
                background: Rectangle {
                    visible: noteField.labelRaised
                    color: dialog.Material.dialogColor
                }
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall
            Item { Layout.fillWidth: true }
            Button {
                objectName: "imagePreviewCloseButton"
                flat: true
                text: dialog.strings.close
                onClicked: dialog.close()
            }
            Button {
                objectName: "imagePreviewSaveButton"
                highlighted: true
                text: dialog.strings.save
                icon.source: "icons/edit_note.svg"
                onClicked: {
                    dialog.noteSaved(dialog.messageId, ChatFormat.trimmed(noteArea.text))
                    dialog.close()
                }
            }
        }
    }
}
