import QtQuick
import QtQuick.Shapes
import CorvanePro.Foundation

// The drop zone of the vault forms: a rounded box in the vault's teal,
// brighter while a drag hovers (targeted), its border dashed until the
// form holds something. It takes drops of file URLs: dropped(urls).
DropArea {
    id: root
    property bool targeted: false
    property bool dashed: true
    default property alias content: holder.data
    signal dropped(var urls)
    readonly property real lineWidth: targeted ? 2 : 1.2

    onEntered: (drag) => { if (drag.hasUrls) { targeted = true; drag.accept(Qt.CopyAction) } }
    onExited: targeted = false
    onDropped: (drop) => {
        targeted = false
        const urls = []
        for (let i = 0; i < drop.urls.length; ++i) urls.push(drop.urls[i].toString())
        drop.accept(Qt.CopyAction)
        root.dropped(urls)
    }

    Fill {
        anchors.fill: parent
        radius: 18
        colors: Theme.tealPalette
        opacity: root.targeted ? 0.22 : 0.07
        Behavior on opacity { NumberAnimation { duration: 250 } }
    }
    Shape {
        id: border
        anchors.fill: parent
        opacity: root.targeted ? 0.9 : 0.45
        Behavior on opacity { NumberAnimation { duration: 250 } }
        readonly property real i: root.lineWidth / 2
        readonly property real r: 18 - i
        ShapePath {
            strokeColor: Theme.first(Theme.tealPalette)
            strokeWidth: root.lineWidth
            fillColor: "transparent"
            miterLimit: 10
            capStyle: ShapePath.FlatCap
            strokeStyle: root.dashed ? ShapePath.DashLine : ShapePath.SolidLine
            dashPattern: [7 / root.lineWidth, 6 / root.lineWidth]
            startX: border.i + border.r; startY: border.i
            PathLine { x: border.width - border.i - border.r; y: border.i }
            PathArc { x: border.width - border.i; y: border.i + border.r; radiusX: border.r; radiusY: border.r }
            PathLine { x: border.width - border.i; y: border.height - border.i - border.r }
            PathArc { x: border.width - border.i - border.r; y: border.height - border.i; radiusX: border.r; radiusY: border.r }
            PathLine { x: border.i + border.r; y: border.height - border.i }
            PathArc { x: border.i; y: border.height - border.i - border.r; radiusX: border.r; radiusY: border.r }
            PathLine { x: border.i; y: border.i + border.r }
            PathArc { x: border.i + border.r; y: border.i; radiusX: border.r; radiusY: border.r }
        }
    }
    Item { id: holder; anchors.fill: parent }
}
