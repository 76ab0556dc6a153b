import QtQuick
import QtQuick.Layouts
import Tavvel

// Hold to talk: a long press starts recording, releasing it sends, and a press that ends or
// moves away before it counts as long cancels. The kind chip at the end switches back.
Rectangle {
    id: root
    property bool active            // a conversation is open
    property bool isRecording
    property string kind
    property transferStrings strings
    property bool voiceAllowed

    signal startRecording()
    signal stopRecordingAndSend()
    signal cancelRecording()
    signal kindChosen(string kind)

    readonly property color foreground: active ? Theme.onSurface : Theme.onSurfaceVariant

    radius: 20
    implicitHeight: 44
    color: !active ? Theme.withAlpha(Theme.surfaceContainerHighest, 0.64)
                   : (isRecording ? Theme.withAlpha(Theme.primaryContainer, 0.86) : Theme.surface)

    RowLayout {
        anchors.fill: parent
        anchors.rightMargin: Theme.spacingTiny
        spacing: 0

        Item {
            id: pressArea
            objectName: "voicePressArea"
            Layout.fillWidth: true
            Layout.fillHeight: true

            Row {
                objectName: "voiceIdle"
                anchors.centerIn: parent
                spacing: Theme.spacingSmall
                opacity: root.isRecording ? 0 : 1
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 120 } }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: "mic_none"
                    size: 20
                    color: root.foreground
                }
                PlainLabel {
                    objectName: "holdToTalkText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.strings.holdToTalk
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: root.foreground
                }
            }
            Row {
                objectName: "voiceRecording"
                anchors.centerIn: parent
                spacing: Theme.spacingSmall
                opacity: root.isRecording ? 1 : 0
                visible: opacity > 0
                Behavior on opacity { NumberAnimation { duration: 120 } }
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    glyph: "graphic_eq"
                    size: 20
                    color: root.foreground
                }
                PlainLabel {
                    objectName: "releaseToSendText"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.strings.releaseToSend
                    font.pixelSize: 16
                    font.weight: Font.DemiBold
                    color: root.foreground
                }
            }

            MouseArea {
                id: press
                objectName: "voicePressHandler"
                anchors.fill: parent
                enabled: root.active
                // Set by a long press; `ended` once this press has been answered.
                property bool longPressed
                property bool ended
                property point origin

                onPressed: (mouse) => {
                    longPressed = false
                    ended = false
                    origin = Qt.point(mouse.x, mouse.y)
                }
                onPressAndHold: {
                    if (ended)
                        return
                    longPressed = true
                    root.startRecording()
                }
                onPositionChanged: (mouse) => {
                    if (longPressed || ended)
                        return
                    const dx = mouse.x - origin.x
                    const dy = mouse.y - origin.y
                    if (Math.sqrt(dx * dx + dy * dy) > Qt.styleHints.startDragDistance) {
                        ended = true
                        root.cancelRecording()
                    }
                }
                onReleased: {
                    if (ended)
                        return
                    ended = true
                    if (longPressed)
                        root.stopRecordingAndSend()
                    else
                        root.cancelRecording()
                }
                onCanceled: {
                    if (ended)
                        return
                    ended = true
                    root.cancelRecording()
                }
            }
        }

        KindMenu {
            Layout.alignment: Qt.AlignVCenter
            kind: root.kind
            strings: root.strings
            active: root.active
            voiceAllowed: root.voiceAllowed
            onKindChosen: (kind) => root.kindChosen(kind)
        }
    }
}
