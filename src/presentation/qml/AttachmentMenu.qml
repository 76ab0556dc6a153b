import QtQuick
import QtQuick.Controls
import Tavvel

// The attachment button and its menu: files, a folder, images, videos and a screen capture.
RoundMenuButton {
    id: root
    property transferStrings strings
    property bool hasTarget
    property bool isSendingFile

    signal sendFile()
    signal sendFolder()
    signal sendImage()
    signal sendVideo()
    signal captureScreen()

    glyph: "add_circle_outline"
    active: hasTarget && !isSendingFile
    busy: isSendingFile
    tooltip: active ? strings.sendFiles : strings.selectDeviceToSendFiles
    menuOpen: menu.visible
    onClicked: menu.open()

    Menu {
        id: menu
        objectName: "attachmentMenu"
        y: -height

        KindMenuItem {
            objectName: "attachmentSendFiles"
            glyph: "attach_file"
            text: root.strings.sendFiles
            onTriggered: root.sendFile()
        }
        KindMenuItem {
            objectName: "attachmentSendFolder"
            glyph: "folder_open"
            text: root.strings.sendFolder
            onTriggered: root.sendFolder()
        }
        KindMenuItem {
            objectName: "attachmentSendImage"
            glyph: "image"
            text: root.strings.sendImage
            onTriggered: root.sendImage()
        }
        KindMenuItem {
            objectName: "attachmentSendVideo"
            glyph: "videocam"
            text: root.strings.sendVideo
            onTriggered: root.sendVideo()
        }
        KindMenuItem {
            objectName: "attachmentCaptureScreen"
            glyph: "screenshot_monitor"
            text: root.strings.sendScreenshot
            onTriggered: root.captureScreen()
        }
    }
}
