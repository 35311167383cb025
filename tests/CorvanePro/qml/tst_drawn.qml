import QtQuick
import QtTest
import Qt5Compat.GraphicalEffects
import CorvanePro.Foundation

// What the foundation's drawn pieces put on screen, pixel for pixel,
// beside the graphical effects they stand in for. It needs a scene graph
// that draws (OpenGL: a window under Xvfb, CorvanePro.QmlDrawn); under the
// software scene graph (the offscreen platform) neither side draws, and
// the cases skip.
Item {
    id: root
    width: 600; height: 600

    Component {
        id: fillBeside
        Row {
            id: pair
            property var colors: []
            property real fillOpacity: 1
            property real radius: 0
            property real w: 120
            property real h: 80
            // the gradient's line; the fill's own default where not given
            property bool lineGiven: false
            property point from: Qt.point(0, 0)
            property point to: Qt.point(w, h)
            property alias fill: ours
            property alias reference: theirs
            spacing: 10
            Fill {
                id: ours
                width: pair.w; height: pair.h
                radius: pair.radius; colors: pair.colors; fillOpacity: pair.fillOpacity
                Binding on from { when: pair.lineGiven; value: pair.from }
                Binding on to { when: pair.lineGiven; value: pair.to }
            }
            Item {
                id: theirs
                width: pair.w; height: pair.h
                Rectangle { id: shape; anchors.fill: parent; radius: pair.radius; visible: false }
                LinearGradient {
                    anchors.fill: parent
                    source: shape
                    start: pair.from; end: pair.to
                    gradient: PaletteGradient { colors: pair.colors; opacity: pair.fillOpacity }
                }
            }
        }
    }

    TestCase {
        name: "Drawn"
        when: windowShown

        function init() {
            if (GraphicsInfo.api === GraphicsInfo.Software)
                skip("the software scene graph draws neither geometry nor effects")
        }

        // Fill draws its shape as coloured triangles: the gradient's two or
        // three stops, the line it runs along, the bands beyond the line's
        // ends, the rounded corners and their smoothed edges come out as the
        // layered gradient effect draws them, point for point.
        function test_fill_draws_what_the_gradient_effect_draws_data() {
            return [
                { tag: "three colours, rounded, corner to corner", w: 120, h: 80, radius: 22,
                  colors: ["#FF2040", "#20E060", "#3050FF"] },
                { tag: "two colours at an opacity", w: 140, h: 60, radius: 10, fillOpacity: 0.6,
                  colors: ["#6FF3FF", "#C56BFF"] },
                { tag: "capsule, across", w: 160, h: 40, radius: 20, colors: Theme.deepBluePalette,
                  from: Qt.point(0, 20), to: Qt.point(160, 20) },
                { tag: "line inside the shape, flat beyond its ends", w: 120, h: 90, radius: 16,
                  colors: ["#FFFFFF", "#FF8000", "#000000"], from: Qt.point(40, 30), to: Qt.point(70, 55) },
                { tag: "square corners", w: 90, h: 90, radius: 0, colors: ["#00E676", "#00B0FF"] },
                { tag: "circle, upwards", w: 60, h: 60, radius: 30, colors: Theme.deepBluePalette,
                  from: Qt.point(30, 60), to: Qt.point(30, 0) },
            ]
        }
        function test_fill_draws_what_the_gradient_effect_draws(data) {
            const props = { w: data.w, h: data.h, radius: data.radius, colors: data.colors,
                            fillOpacity: data.fillOpacity === undefined ? 1 : data.fillOpacity }
            if (data.from !== undefined)
                Object.assign(props, { lineGiven: true, from: data.from, to: data.to })
            const p = createTemporaryObject(fillBeside, root, props)
            if (data.from === undefined)
                compare(p.fill.to, Qt.point(data.w, data.h), "the line ends at the bottom right corner by default")
            waitForRendering(p)
            const ours = grabImage(p.fill), theirs = grabImage(p.reference)
            compare(ours.width, theirs.width)
            // points inside the shape (off its smoothed edge) match closely,
            // points on or outside the edge within what smoothing differs by
            let inside = 0
            for (let y = 0.5; y < data.h; y += data.h / 13) {
                for (let x = 0.5; x < data.w; x += data.w / 17) {
                    const px = Math.floor(x), py = Math.floor(y)
                    const edge = distanceOutside(px + 0.5, py + 0.5, data.w, data.h, data.radius)
                    const tolerance = edge < -1.5 ? 4 : edge > 1.5 ? 2 : 80
                    if (edge < -1.5)
                        ++inside
                    for (const channel of ["red", "green", "blue"]) {
                        const a = ours[channel](px, py), b = theirs[channel](px, py)
                        verify(Math.abs(a - b) <= tolerance,
                               `${channel} at ${px},${py} (${edge.toFixed(1)} from the edge): ${a} against ${b}`)
                    }
                }
            }
            verify(inside > 100, "enough points inside the shape: " + inside)
        }
        // signed distance of a point from a rounded rectangle's edge, outside positive
        function distanceOutside(x, y, w, h, r) {
            const qx = Math.abs(x - w / 2) - (w / 2 - r), qy = Math.abs(y - h / 2) - (h / 2 - r)
            return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r
        }
    }
}
