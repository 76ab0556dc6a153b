import QtQuick
import QtQuick.Controls
import Tavvel

// A transient notice at the bottom of the window; it disappears by itself.
Rectangle {
    id: root
    property string text

    function show(message) {
        text = message
        visible = true
        hideTimer.restart()
    }

    parent: Overlay.overlay
    visible: false
    z: 1000
    anchors.horizontalCenter: parent ? parent.horizontalCenter : undefined
    anchors.bottom: parent ? parent.bottom : undefined
    anchors.bottomMargin: Theme.spacingXLarge
    width: Math.min(label.implicitWidth + 48, (parent ? parent.width : 400) - 32)
    height: label.implicitHeight + 28
    radius: 8
    color: "#323232"

    PlainLabel {
        id: label
        objectName: "noticeText"
        anchors.centerIn: parent
        width: parent.width - 48
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        text: root.text
        color: "#FFFFFF"
        font.pixelSize: Theme.bodyMedium
    }
    Timer {
        id: hideTimer
        interval: 4000
        onTriggered: root.visible = false
    }
}
