pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl
import QtQuick.Controls.Material
import QtQuick.Layouts
import Tavvel

// The modal editor in which the user draws over a picture before it is sent. Everything it
// decides (strokes, widths, export, result) lives in the session; this file only shows it.
TavvelDialog {
    id: dialog
    objectName: "imageAnnotationEditor"

    required property ImageAnnotationSession session
    property transferStrings strings


    // Only Escape closes it from outside (never a tap beside it), and not while exporting.
    closePolicy: session.exporting ? Popup.NoAutoClose : Popup.CloseOnEscape
    width: Math.min(960, (parent ? parent.width : 960) - 80)
    height: Math.min(760, (parent ? parent.height : 760) - 48)
    leftPadding: Theme.spacingLarge
    rightPadding: Theme.spacingLarge
    topPadding: Theme.spacingLarge
    bottomPadding: Theme.spacingLarge

    onClosed: session.close()

    Connections {
        target: dialog.session
        function onClosedChanged() {
            if (dialog.session.closed)
                dialog.close()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingSmall

            IconImage {
                source: "icons/annotation_draw.svg"
                sourceSize.width: 24
                sourceSize.height: 24
                color: Theme.primary
            }
            PlainLabel {
                Layout.fillWidth: true
                text: dialog.strings.annotateImage
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.titleLarge
            }
            ToolButton {
                objectName: "annotationUndoButton"
                icon.source: "icons/annotation_undo.svg"
                enabled: dialog.session.strokeCount > 0
                onClicked: dialog.session.undo()
                ToolTip.visible: hovered
                ToolTip.text: dialog.strings.undo
                Accessible.name: dialog.strings.undo
            }
            ToolButton {
                objectName: "annotationClearButton"
                icon.source: "icons/annotation_clear.svg"
                enabled: dialog.session.strokeCount > 0
                onClicked: dialog.session.clear()
                ToolTip.visible: hovered
                ToolTip.text: dialog.strings.clearAnnotations
                Accessible.name: dialog.strings.clearAnnotations
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: Theme.spacingMedium
            color: "black"
            radius: 8

            AnnotationCanvas {
                id: canvas
                objectName: "annotationCanvas"
                anchors.fill: parent
                session: dialog.session
                cornerRadius: 8
                visible: dialog.session.ready
            }
            BusyIndicator {
                anchors.centerIn: parent
                running: !dialog.session.ready
                visible: running
            }
        }

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingMedium
            spacing: Theme.spacingSmall

            Repeater {
                model: dialog.session.colorChoices
                delegate: Rectangle {
                    id: swatch
                    required property color modelData
                    required property int index
                    readonly property bool selected: Qt.colorEqual(dialog.session.selectedColor, modelData)
                    objectName: "annotationColor" + index
                    implicitWidth: 28
                    implicitHeight: 28
                    radius: 14
                    color: modelData
                    border.width: selected ? 3 : 1
                    border.color: selected ? Theme.onSurface : modelData
                    TapHandler {
                        onTapped: dialog.session.selectedColor = swatch.modelData
                    }
                }
            }
            IconImage {
                Layout.leftMargin: Theme.spacingSmall
                source: "icons/annotation_line_weight.svg"
                sourceSize.width: 24
                sourceSize.height: 24
                color: Theme.primary
            }
            Slider {
                id: widthSlider
                objectName: "annotationWidthSlider"
                Layout.fillWidth: true
                from: dialog.session.minLineWidth
                to: dialog.session.maxLineWidth
                stepSize: dialog.session.lineWidthStep
                snapMode: Slider.SnapAlways
                value: dialog.session.lineWidth
                onMoved: dialog.session.lineWidth = value
                Accessible.name: dialog.strings.lineWidth
                ToolTip {
                    parent: widthSlider.handle
                    visible: widthSlider.pressed
                    text: dialog.strings.lineWidth
                }
            }
        }

        AnnotationNoteField {
            id: noteField
            objectName: "annotationNote"
            Layout.fillWidth: true
            Layout.topMargin: Theme.spacingSmall
            label: dialog.strings.imageNote
            Component.onCompleted: text = dialog.session.note
            onTextChanged: dialog.session.note = text
        }

        RowLayout {
            Layout.alignment: Qt.AlignRight
            Layout.topMargin: Theme.spacingMedium
            spacing: Theme.spacingSmall

            Button {
                objectName: "annotationCloseButton"
                flat: true
                text: dialog.strings.close
                enabled: !dialog.session.exporting
                onClicked: dialog.session.close()
            }
            Button {
                id: sendButton
                objectName: "annotationSendButton"
                highlighted: true
                text: dialog.strings.sendImage
                enabled: dialog.session.canSend
                onClicked: dialog.session.send()
                contentItem: RowLayout {
                    spacing: Theme.spacingSmall
                    BusyIndicator {
                        visible: dialog.session.exporting
                        running: visible
                        implicitWidth: 18
                        implicitHeight: 18
                        padding: 0
                        Material.accent: sendButton.icon.color
                    }
                    IconImage {
                        visible: !dialog.session.exporting
                        source: "icons/send.svg"
                        sourceSize.width: 18
                        sourceSize.height: 18
                        color: sendButton.icon.color
                    }
                    PlainLabel {
                        text: sendButton.text
                        font: sendButton.font
                        color: sendButton.icon.color
                    }
                }
            }
        }
    }
}
