import QtQuick
import Tavvel

// One row of the timeline: the gap to the older item above, the sender label of a run, and
// the bubble on the sender's side in the colours of its direction. The content goes inside.
Item {
    id: root
    property bool isOutbound
    property bool showSenderLabel
    property string senderLabel
    property int gapAbove
    property bool isTransfer
    // Transfer bubbles always take their full width; message bubbles fit their content.
    property bool fillMaxWidth: isTransfer
    property real contentImplicitWidth
    property real contentImplicitHeight
    default property alias bubbleData: body.data

    readonly property int horizontalPadding: 12
    readonly property int verticalPadding: 8
    readonly property real maxBubbleWidth: ChatFormat.bubbleMaxWidth(width, isTransfer)
    readonly property real contentMaxWidth: maxBubbleWidth - 2 * horizontalPadding
    readonly property color fillColor: isOutbound ? Theme.primaryContainer : Theme.surface
    readonly property color textColor: isOutbound ? Theme.onPrimaryContainer : Theme.onSurface
    readonly property color mutedColor: isOutbound ? Theme.withAlpha(Theme.onPrimaryContainer, 0.72)
                                                   : Theme.onSurfaceVariant
    readonly property color borderColor: isOutbound ? Theme.withAlpha(Theme.primary, 0.18)
                                                    : Theme.withAlpha(Theme.outlineVariant, 0.72)
    readonly property alias bubble: bubble

    implicitHeight: gapAbove + (showSenderLabel ? label.implicitHeight + 3 : 0) + bubble.height

    PlainLabel {
        id: label
        objectName: "senderLabel"
        visible: root.showSenderLabel
        y: root.gapAbove
        x: root.isOutbound ? root.width - width : 0
        width: Math.min(implicitWidth, root.maxBubbleWidth)
        text: root.senderLabel
        elide: Text.ElideRight
        maximumLineCount: 1
        font.pixelSize: Theme.labelSmall
        font.weight: Font.DemiBold
        color: Theme.onSurfaceVariant
    }

    BubbleShape {
        id: bubble
        objectName: "bubble"
        y: root.gapAbove + (root.showSenderLabel ? label.implicitHeight + 3 : 0)
        x: root.isOutbound ? root.width - width : 0
        width: root.fillMaxWidth ? root.maxBubbleWidth
                                 : Math.min(root.maxBubbleWidth, root.contentImplicitWidth + 2 * root.horizontalPadding)
        height: root.contentImplicitHeight + 2 * root.verticalPadding
        outbound: root.isOutbound
        fillColor: root.fillColor
        borderColor: root.borderColor

        Item {
            id: body
            x: root.horizontalPadding
            y: root.verticalPadding
            width: bubble.width - 2 * root.horizontalPadding
            height: bubble.height - 2 * root.verticalPadding
        }
    }
}
