import QtQuick
import QtQuick.Shapes

// Rounds the corners of whatever lies below by painting the corner outsides in `color`,
// the colour around it (a clip to a rounded shape needs shaders the software renderer lacks).
Shape {
    id: root
    property real radius: 8
    property color color

    ShapePath {
        strokeWidth: -1
        fillColor: root.color
        // Top left.
        startX: 0
        startY: 0
        PathLine { x: root.radius; y: 0 }
        PathArc { x: 0; y: root.radius; radiusX: root.radius; radiusY: root.radius; direction: PathArc.Counterclockwise }
        PathLine { x: 0; y: 0 }
        // Top right.
        PathMove { x: root.width; y: 0 }
        PathLine { x: root.width; y: root.radius }
        PathArc { x: root.width - root.radius; y: 0; radiusX: root.radius; radiusY: root.radius; direction: PathArc.Counterclockwise }
        PathLine { x: root.width; y: 0 }
        // Bottom right.
        PathMove { x: root.width; y: root.height }
        PathLine { x: root.width - root.radius; y: root.height }
        PathArc { x: root.width; y: root.height - root.radius; radiusX: root.radius; radiusY: root.radius; direction: PathArc.Counterclockwise }
        PathLine { x: root.width; y: root.height }
        // Bottom left.
        PathMove { x: 0; y: root.height }
        PathLine { x: 0; y: root.height - root.radius }
        PathArc { x: root.radius; y: root.height; radiusX: root.radius; radiusY: root.radius; direction: PathArc.Counterclockwise }
        PathLine { x: 0; y: root.height }
    }
}
