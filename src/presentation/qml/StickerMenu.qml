pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Tavvel

// The sticker button and its menu of eight stickers; the emoji itself is what is sent.
RoundMenuButton {
    id: root
    property transferStrings strings
    property bool hasTarget
    property bool isSendingMessage
    readonly property var stickers: ["👍", "👏", "🎉", "❤️", "😂", "😎", "🙏", "✨"]

    signal stickerChosen(string sticker)

    glyph: "sentiment_satisfied"
    active: hasTarget && !isSendingMessage
    tooltip: strings.sendSticker
    menuOpen: menu.visible
    onClicked: menu.open()

    Menu {
        id: menu
        objectName: "stickerMenu"
        y: -height
        width: 96

        Repeater {
            model: root.stickers
            delegate: MenuItem {
                id: stickerItem
                required property string modelData
                required property int index
                objectName: "sticker" + index
                implicitHeight: 48
                contentItem: PlainLabel {
                    text: stickerItem.modelData
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.pixelSize: 24
                }
                onTriggered: root.stickerChosen(modelData)
            }
        }
    }
}
