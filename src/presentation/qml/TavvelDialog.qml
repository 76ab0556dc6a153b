import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Tavvel

// The frame every dashboard dialog shares: modal, centred over the window, a white card with
// rounded corners and the title above the content. Flat on purpose: elevation shadows are
// layer effects, which the software renderer (screenshots, offscreen tests) does not draw.
Dialog {
    id: root

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    // Takes the keyboard when it opens, so Escape closes it and Tab walks its fields.
    focus: true
    Material.elevation: 0
    leftPadding: Theme.spacingXLarge
    rightPadding: Theme.spacingXLarge
    topPadding: Theme.spacingLarge
    bottomPadding: Theme.spacingSmall

    background: Rectangle {
        color: Theme.cardColor
        radius: 24
    }
    header: PlainLabel {
        objectName: "dialogTitle"
        text: root.title
        visible: root.title.length > 0
        elide: Label.ElideRight
        maximumLineCount: 1
        leftPadding: Theme.spacingXLarge
        rightPadding: Theme.spacingXLarge
        topPadding: Theme.spacingXLarge
        font.pixelSize: Theme.titleLarge + 2
        color: Theme.onSurface
    }
}
