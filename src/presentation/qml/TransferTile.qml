import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tavvel

// One transfer: what, with whom, its state and size; progress while it runs; accept and reject
// while an offer waits; open and show-in-folder once a file is here; its error if it failed.
ColumnLayout {
    id: root
    property string transferId
    property string direction
    property string deviceName
    property string fileName
    property string statusWord
    property string sizeText
    property bool showProgress
    property real progress: -1
    property bool canOpen
    property bool canDecide
    property string decisionFolder  // the folder its answer decides; "" for one file
    property bool canResume
    property string localPath
    property string errorMessage
    property transferStrings strings

    signal accept()
    signal reject()
    signal resume()
    signal openFile()
    signal showInFolder()

    spacing: 0

    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingXSmall
        Layout.bottomMargin: (root.showProgress || root.canDecide || root.errorMessage.length > 0) ? 0 : Theme.spacingXSmall
        spacing: Theme.spacingSnug
        Icon {
            glyph: root.direction === "receive" ? "download" : "upload_file"
            size: 24
            color: Theme.primary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: Theme.spacingTiny
            PlainLabel {
                objectName: "transferFileName"
                Layout.fillWidth: true
                text: root.fileName
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodyMedium
                font.weight: Font.Medium
                font.underline: root.canOpen
                color: Theme.onSurface
                TapHandler {
                    enabled: root.canOpen
                    onTapped: root.openFile()
                }
                HoverHandler {
                    enabled: root.canOpen
                    cursorShape: Qt.PointingHandCursor
                }
            }
            PlainLabel {
                objectName: "transferSubtitle"
                Layout.fillWidth: true
                text: (root.direction === "receive" ? root.strings.fromDevice(root.deviceName)
                                                    : root.strings.toDevice(root.deviceName))
                      + " · " + root.statusWord
                elide: Text.ElideRight
                maximumLineCount: 1
                font.pixelSize: Theme.bodySmall
                color: Theme.onSurfaceVariant
            }
        }
        PlainLabel {
            objectName: "transferSize"
            horizontalAlignment: Text.AlignRight
            text: root.sizeText
            font.pixelSize: Theme.bodySmall
            color: Theme.onSurfaceVariant
        }
        Row {
            visible: root.canOpen
            Layout.leftMargin: Theme.spacingCompact - Theme.spacingSnug
            IconButton {
                objectName: "transferOpenButton"
                iconName: "open_in_new"
                iconColor: Theme.onSurfaceVariant
                tooltip: root.strings.openFile
                implicitWidth: 36
                implicitHeight: 36
                icon.width: 20
                icon.height: 20
                padding: 0
                onClicked: root.openFile()
            }
            IconButton {
                objectName: "transferFolderButton"
                iconName: "folder_open"
                iconColor: Theme.onSurfaceVariant
                tooltip: root.strings.showInFolder
                implicitWidth: 36
                implicitHeight: 36
                icon.width: 20
                icon.height: 20
                padding: 0
                onClicked: root.showInFolder()
            }
        }
    }
    ProgressBar {
        objectName: "transferProgress"
        visible: root.showProgress
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingCompact
        Layout.bottomMargin: Theme.spacingXSmall
        Layout.preferredHeight: 3
        from: 0
        to: 1
        value: Math.max(0, root.progress)
        indeterminate: root.progress < 0
    }
    // The parts only some transfers have are made only for those: the file list makes a tile for
    // every transfer at once, and thousands of them must stay light. (Qt 6.4 cannot load a
    // component bound to this file's ids, so the loaded parts are given what they show.)
    Loader {
        id: resumeLoader
        active: root.canResume
        visible: active
        sourceComponent: Component {
            ResumeButton {
                objectName: "transferResumeButton"
            }
        }
        onLoaded: item.strings = Qt.binding(() => root.strings)
    }
    Connections {
        target: resumeLoader.item
        function onClicked() { root.resume() }
    }
    Loader {
        id: decisionLoader
        active: root.canDecide
        visible: active
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingSmall
        Layout.bottomMargin: Theme.spacingXSmall
        sourceComponent: Component {
            DecisionButtons {
                acceptName: "transferAcceptButton"
                rejectName: "transferRejectButton"
            }
        }
        onLoaded: {
            item.strings = Qt.binding(() => root.strings)
            item.folder = Qt.binding(() => root.decisionFolder)
        }
    }
    Connections {
        target: decisionLoader.item
        function onAccepted() { root.accept() }
        function onRejected() { root.reject() }
    }
    Loader {
        id: errorLoader
        active: root.errorMessage.length > 0
        visible: active
        Layout.fillWidth: true
        Layout.topMargin: Theme.spacingXSmall
        Layout.bottomMargin: Theme.spacingXSmall
        sourceComponent: Component {
            ErrorText {
                objectName: "transferError"
                fontSize: Theme.bodySmall
                color: Theme.error
            }
        }
        onLoaded: {
            item.technical = Qt.binding(() => root.errorMessage)
            item.strings = Qt.binding(() => root.strings)
        }
    }
}
