import QtQuick
import Tavvel

// The small buttons of a message bubble: Copy always, View image and Open link where they apply.
Row {
    id: root
    property transferStrings strings
    property color color
    property bool canViewImage
    property bool canOpenLink

    signal copy()
    signal viewImage()
    signal openLink()

    spacing: 0

    MessageActionButton {
        objectName: "copyMessageButton"
        glyph: "content_copy"
        tooltip: root.strings.copyMessage
        color: root.color
        onClicked: root.copy()
    }
    MessageActionButton {
        objectName: "viewImageButton"
        visible: root.canViewImage
        glyph: "open_in_full"
        tooltip: root.strings.openImage
        color: root.color
        onClicked: root.viewImage()
    }
    MessageActionButton {
        objectName: "openLinkButton"
        visible: root.canOpenLink
        glyph: "open_in_new"
        tooltip: root.strings.openLink
        color: root.color
        onClicked: root.openLink()
    }
}
