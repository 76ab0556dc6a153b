import QtQuick
import QtQuick.Controls.impl

// One glyph of the icon set, tinted with `color`.
IconImage {
    property string glyph
    property int size: 24
    source: glyph.length > 0 ? "icons/" + glyph + ".svg" : ""
    sourceSize.width: size
    sourceSize.height: size
    width: size
    height: size
}
