import QtQuick
import QtMultimedia
import Tavvel

// A voice or video clip inside its bubble: a spinner while the player opens the file, then the
// video frame (for video) over the controls, or the unavailable line when it cannot be played.
Item {
    id: root
    property bool isVideo
    property url fileUrl          // empty unless the file may be opened
    property bool fileAvailable
    // The player holds the file only while the bubble is in use and shown.
    property bool active: true
    property transferStrings strings
    property color cornerColor
    // The width the bubble gives the frame and the controls: 280 where it has room, less on a
    // narrow screen.
    property real mediaWidth: 280

    readonly property bool failed: !fileAvailable || mediaPlayer.error !== MediaPlayer.NoError
                                   || mediaPlayer.mediaStatus === MediaPlayer.InvalidMedia
    readonly property bool loading: !failed && (mediaPlayer.mediaStatus === MediaPlayer.NoMedia
                                                || mediaPlayer.mediaStatus === MediaPlayer.LoadingMedia)
    readonly property bool ready: !failed && !loading
    readonly property alias player: mediaPlayer

    implicitWidth: failed ? missing.implicitWidth : (loading ? 220 : 280)
    implicitHeight: failed ? missing.implicitHeight : (loading ? 54 : readyColumn.implicitHeight)

    MediaPlayer {
        id: mediaPlayer
        source: root.active && root.fileAvailable ? root.fileUrl : ""
        audioOutput: AudioOutput {}
        videoOutput: root.isVideo ? videoView : null
        // Paused rather than stopped once loaded, a video shows its first frame instead of an
        // empty box until it is played.
        onMediaStatusChanged: {
            if (root.isVideo && mediaStatus === MediaPlayer.LoadedMedia
                    && playbackState === MediaPlayer.StoppedState) {
                pause()
            }
        }
    }

    Item {
        objectName: "mediaLoading"
        visible: root.loading
        width: 220
        height: 54
        BusySpinner {
            anchors.centerIn: parent
            width: 20
            height: 20
            strokeWidth: 2
            color: Theme.primary
            running: root.loading && root.active
        }
    }

    MissingMedia {
        id: missing
        objectName: "missingMedia"
        visible: root.failed
        strings: root.strings
    }

    Column {
        id: readyColumn
        objectName: "mediaReady"
        visible: root.ready
        spacing: Theme.spacingSmall

        Item {
            visible: root.isVideo
            width: root.mediaWidth
            objectName: "videoBox"
            // The size the file declares, else the size of the frames shown so far. Qt 6.4's type
            // files give MediaMetaData the C++ name of mediaMetaData, so its tooling cannot find
            // the enum; the engine does.
            // qmllint disable unqualified
            readonly property size declared: mediaPlayer.metaData.value(MediaMetaData.Resolution) ?? Qt.size(0, 0)
            // qmllint enable unqualified
            readonly property real aspectRatio: declared.width > 0
                ? ChatFormat.videoAspectRatio(declared.width, declared.height)
                : ChatFormat.videoAspectRatio(videoView.sourceRect.width, videoView.sourceRect.height)
            height: width / aspectRatio
            Rectangle {  // shows until the first frame arrives
                anchors.fill: parent
                color: Theme.surfaceContainerHighest
            }
            VideoOutput {
                id: videoView
                objectName: "videoFrame"
                anchors.fill: parent
                fillMode: VideoOutput.PreserveAspectFit
            }
            RoundedCorners {
                anchors.fill: parent
                radius: 8
                color: root.cornerColor
            }
        }
        MediaControls {
            objectName: "mediaControls"
            width: root.mediaWidth
            player: mediaPlayer
            title: root.isVideo ? root.strings.videoMessage : root.strings.audioMessage
            kindGlyph: root.isVideo ? "videocam" : "mic"
            strings: root.strings
        }
    }
}
