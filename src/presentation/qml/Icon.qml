import QtQuick
import QtQuick.Controls.impl

// One glyph of the icon set, tinted with `color`.
IconImage {
    property string name
    property int size: 24
    source: name.length > 0 ? "icons/" + name + ".svg" : ""
    sourceSize: Qt.size(size, size)
    width: size
    height: size
}
