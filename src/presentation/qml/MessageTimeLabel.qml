import QtQuick
import Tavvel

// The time of a message in the bubble's muted colour.
PlainLabel {
    objectName: "messageTime"
    font.pixelSize: 11
    font.letterSpacing: 0.5
    font.weight: Font.Medium
}
