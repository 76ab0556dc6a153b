import QtQuick
import QtQuick.Shapes

// A bubble's outline: top corners of 8, and on the bottom a sharp 2 on the sender's side.
Shape {
    id: root
    property bool outbound
    property color fillColor
    property color borderColor

    readonly property real bottomLeftRadius: outbound ? 8 : 2
    readonly property real bottomRightRadius: outbound ? 2 : 8
    // The 1-wide border sits on half-pixel lines so that it stays crisp.
    readonly property real x0: 0.5
    readonly property real y0: 0.5
    readonly property real x1: width - 0.5
    readonly property real y1: height - 0.5

    ShapePath {
        strokeWidth: 1
        strokeColor: root.borderColor
        fillColor: root.fillColor
        joinStyle: ShapePath.RoundJoin
        startX: root.x0 + 8
        startY: root.y0
        PathLine { x: root.x1 - 8; y: root.y0 }
        PathArc { x: root.x1; y: root.y0 + 8; radiusX: 8; radiusY: 8 }
        PathLine { x: root.x1; y: root.y1 - root.bottomRightRadius }
        PathArc {
            x: root.x1 - root.bottomRightRadius
            y: root.y1
            radiusX: root.bottomRightRadius
            radiusY: root.bottomRightRadius
        }
        PathLine { x: root.x0 + root.bottomLeftRadius; y: root.y1 }
        PathArc {
            x: root.x0
            y: root.y1 - root.bottomLeftRadius
            radiusX: root.bottomLeftRadius
            radiusY: root.bottomLeftRadius
        }
        PathLine { x: root.x0; y: root.y0 + 8 }
        PathArc { x: root.x0 + 8; y: root.y0; radiusX: 8; radiusY: 8 }
    }
}
