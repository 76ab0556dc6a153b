import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtMultimedia
import Tavvel

// Play or pause, the kind icon, the title over a seek bar, and the time read-out; 280 wide
// unless the bubble gives it less.
RowLayout {
    id: root
    property MediaPlayer player
    property string title
    property string kindGlyph
    property transferStrings strings

    readonly property bool playing: player && player.playbackState === MediaPlayer.PlayingState
    // The player's times are qint64, a type Qt 6.4's QML tooling does not know (the engine reads
    // them as numbers); only these two lines are exempt from the type check.
    // qmllint disable type
    readonly property real duration: player ? player.duration : 0
    // At the end the read-out says the whole length: the last position a player reports may
    // fall short of it by a frame.
    readonly property real position: !player ? 0
        : (player.mediaStatus === MediaPlayer.EndOfMedia ? duration : player.position)
    // qmllint enable type

    implicitWidth: 280
    spacing: Theme.spacingSmall

    RoundButton {
        id: playButton
        objectName: "playPauseButton"
        readonly property string tooltip: root.playing ? root.strings.pause : root.strings.play
        implicitWidth: 36
        implicitHeight: 36
        padding: 0
        flat: true
        icon.source: root.playing ? "icons/pause.svg" : "icons/play_arrow.svg"
        icon.width: 18
        icon.height: 18
        icon.color: Theme.onPrimaryContainer
        Accessible.name: tooltip
        ToolTip.text: tooltip
        ToolTip.visible: hovered
        ToolTip.delay: 500
        background: Rectangle {
            radius: width / 2
            color: playButton.pressed ? Theme.withAlpha(Theme.primary, 0.30) : Theme.withAlpha(Theme.primary, 0.16)
        }
        onClicked: root.playing ? root.player.pause() : root.player.play()
    }
    Icon {
        glyph: root.kindGlyph
        size: 18
        color: Theme.onSurfaceVariant
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        PlainLabel {
            Layout.fillWidth: true
            text: root.title
            elide: Text.ElideRight
            maximumLineCount: 1
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Theme.onSurface
        }
        Slider {
            id: seek
            objectName: "seekSlider"
            Layout.fillWidth: true
            implicitHeight: 20
            padding: 0
            from: 0
            to: ChatFormat.sliderMaximum(root.duration)
            value: ChatFormat.sliderValue(root.position, root.duration)
            onMoved: root.player.setPosition(Math.round(value))

            background: Item {
                x: seek.leftPadding
                width: seek.availableWidth
                height: seek.height
                Rectangle {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: 2
                    radius: 1
                    color: Theme.withAlpha(Theme.primary, 0.24)
                    Rectangle {
                        width: seek.visualPosition * parent.width
                        height: parent.height
                        radius: 1
                        color: Theme.primary
                    }
                }
            }
            handle: Item {
                x: seek.leftPadding + seek.visualPosition * (seek.availableWidth - 10) - 5
                y: seek.topPadding + seek.availableHeight / 2 - 10
                width: 20
                height: 20
                Rectangle {  // touch halo
                    anchors.fill: parent
                    radius: 10
                    visible: seek.pressed || seek.hovered
                    color: Theme.withAlpha(Theme.primary, 0.16)
                }
                Rectangle {
                    anchors.centerIn: parent
                    width: 10
                    height: 10
                    radius: 5
                    color: Theme.primary
                }
            }
        }
    }
    PlainLabel {
        objectName: "mediaReadout"
        text: ChatFormat.mediaReadout(root.position, root.duration)
        font.pixelSize: Theme.labelSmall
        color: Theme.onSurfaceVariant
    }
}
