import QtQuick
import CorvanePro.Foundation
import "Geometry.js" as Geometry

// The drifting backdrop of the large windows: a four-by-four mesh of deep
// (dark) or pale (light) blues woven with the accent's first and last
// colours, three large soft blobs wandering over it and a vignette. It
// moves only while motion is on (at most 30 redraws a second); otherwise
// it rests at t = 0. It is drawn at a quarter of the window's resolution and
// scaled up, which its soft shapes allow.
Item {
    id: root
    property var accent: []
    property bool motionEnabled: Theme.motionFor(Window.window)
    property real t: 0
    readonly property color firstTarget: accent && accent.length > 0 ? accent[0] : Theme.deepBluePalette[0]
    readonly property color lastTarget: accent && accent.length > 0 ? accent[accent.length - 1] : Theme.deepBluePalette[1]
    property color firstAccent: firstTarget
    property color lastAccent: lastTarget
    Behavior on firstAccent { ColorAnimation { duration: 1200; easing.type: Easing.InOutQuad } }
    Behavior on lastAccent { ColorAnimation { duration: 1200; easing.type: Easing.InOutQuad } }
    readonly property int step: 4

    readonly property var darkMesh: [
        "#030820", "#06124F", "#0D2390", "#030820",
        "#06124F", "first:0.45", "#1736C4", "#0D2390",
        "#063A7A", "#0D2390", "last:0.40", "#06124F",
        "#030820", "#063A7A", "#06124F", "#030820"]
    readonly property var lightMesh: [
        "#E3EAFF", "#8DB4FF", "#A8B9FF", "#E3EAFF",
        "#B8D8FF", "first:0.60", "#8DB4FF", "#C6DCFF",
        "#8DB4FF", "#A8B9FF", "last:0.55", "#B8D8FF",
        "#E3EAFF", "#C6DCFF", "#8DB4FF", "#E3EAFF"]

    // The mesh colour k as an rgba record; accent cells are laid over
    // the background (clear) with their opacity.
    function meshColor(k) {
        const entry = (Theme.dark ? darkMesh : lightMesh)[k]
        if (entry.startsWith("first:") || entry.startsWith("last:")) {
            // an accent cell at its opacity, laid over the window's ground
            const c = entry.startsWith("first:") ? firstAccent : lastAccent
            const a = parseFloat(entry.split(":")[1])
            const g = Qt.color(Theme.dark ? "#030820" : "#E3EAFF")
            return { r: g.r + (c.r - g.r) * a, g: g.g + (c.g - g.g) * a, b: g.b + (c.b - g.b) * a, a: 1 }
        }
        const q = Qt.color(entry)
        return { r: q.r, g: q.g, b: q.b, a: 1 }
    }

    Timer {
        interval: 34; repeat: true
        running: root.motionEnabled && root.visible
        onTriggered: root.t = (Date.now() - 978307200000) / 1000
    }
    onMotionEnabledChanged: if (!motionEnabled) t = 0
    onTChanged: canvas.requestPaint()
    onFirstAccentChanged: canvas.requestPaint()
    onLastAccentChanged: canvas.requestPaint()
    onWidthChanged: canvas.requestPaint()
    onHeightChanged: canvas.requestPaint()
    Connections { target: Theme; function onDarkChanged() { canvas.requestPaint() } }

    Rectangle { anchors.fill: parent; color: Theme.dark ? "#030820" : "#E3EAFF" }
    Canvas {
        id: canvas
        width: Math.max(1, Math.ceil(root.width / root.step))
        height: Math.max(1, Math.ceil(root.height / root.step))
        transformOrigin: Item.TopLeft
        scale: root.step
        smooth: true
        renderTarget: Canvas.Image
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const w = width, h = height, t = root.t, dark = Theme.dark
            var P = [], C = []
            for (var k = 0; k < 16; ++k) {
                const p = Geometry.meshPoint(k % 4, Math.floor(k / 4), t)
                P.push({ x: p.x * w, y: p.y * h })
                C.push(root.meshColor(k))
            }
            // each patch as a grid of small quads, coloured by a smoothed
            // bilinear blend of its four corners
            const n = 12
            function sm(u) { return u * u * (3 - 2 * u) }
            function lerp(a, b, u) { return a + (b - a) * u }
            for (var r = 0; r < 3; ++r) for (var c = 0; c < 3; ++c) {
                const i00 = 4 * r + c, i10 = i00 + 1, i01 = i00 + 4, i11 = i00 + 5
                function pos(u, v) {
                    return {
                        x: lerp(lerp(P[i00].x, P[i10].x, u), lerp(P[i01].x, P[i11].x, u), v),
                        y: lerp(lerp(P[i00].y, P[i10].y, u), lerp(P[i01].y, P[i11].y, u), v)
                    }
                }
                for (var a = 0; a < n; ++a) for (var b = 0; b < n; ++b) {
                    const u0 = a / n, u1 = (a + 1) / n, v0 = b / n, v1 = (b + 1) / n
                    const su = sm((a + 0.5) / n), sv = sm((b + 0.5) / n)
                    var col = {}
                    for (const ch of ["r", "g", "b", "a"])
                        col[ch] = lerp(lerp(C[i00][ch], C[i10][ch], su), lerp(C[i01][ch], C[i11][ch], su), sv)
                    const q0 = pos(u0, v0), q1 = pos(u1, v0), q2 = pos(u1, v1), q3 = pos(u0, v1)
                    ctx.fillStyle = Qt.rgba(col.r, col.g, col.b, col.a)
                    ctx.beginPath()
                    ctx.moveTo(q0.x - 0.3, q0.y - 0.3); ctx.lineTo(q1.x + 0.3, q1.y - 0.3)
                    ctx.lineTo(q2.x + 0.3, q2.y + 0.3); ctx.lineTo(q3.x - 0.3, q3.y + 0.3)
                    ctx.closePath(); ctx.fill()
                }
            }
            // three blurred blobs (a soft radial fall-off stands for the blur)
            const W = w * root.step, H = h * root.step, s = 1 / root.step
            const first = root.firstAccent, last = root.lastAccent, deep = Qt.color(Theme.deepBluePalette[0])
            const blobs = [
                { c: first, a: dark ? 0.26 : 0.28, fw: 0.55 * W, blur: 90,
                  x: W * (0.25 + 0.10 * Math.sin(0.11 * t)), y: H * (0.30 + 0.12 * Math.cos(0.13 * t)) },
                { c: last, a: dark ? 0.24 : 0.26, fw: 0.50 * W, blur: 100,
                  x: W * (0.78 + 0.08 * Math.cos(0.09 * t)), y: H * (0.70 + 0.10 * Math.sin(0.12 * t)) },
                { c: deep, a: dark ? 0.22 : 0.20, fw: 0.35 * W, blur: 80,
                  x: W * (0.60 + 0.14 * Math.sin(0.07 * t + 2)), y: H * (0.18 + 0.08 * Math.cos(0.10 * t + 1)) },
            ]
            ctx.globalCompositeOperation = dark ? "lighter" : "source-over"
            for (const bl of blobs) {
                const rad = Math.min(bl.fw, H) / 2
                const inner = Math.max(0, rad - bl.blur), outer = rad + bl.blur
                const g = ctx.createRadialGradient(bl.x * s, bl.y * s, inner * s, bl.x * s, bl.y * s, outer * s)
                g.addColorStop(0, Qt.rgba(bl.c.r, bl.c.g, bl.c.b, bl.a))
                g.addColorStop(0.5, Qt.rgba(bl.c.r, bl.c.g, bl.c.b, bl.a * 0.5))
                g.addColorStop(1, Qt.rgba(bl.c.r, bl.c.g, bl.c.b, 0))
                ctx.fillStyle = g
                ctx.fillRect(0, 0, w, h)
            }
            ctx.globalCompositeOperation = "source-over"
            const v = ctx.createRadialGradient(w / 2, h / 2, 220 * s, w / 2, h / 2, 900 * s)
            v.addColorStop(0, "transparent")
            v.addColorStop(1, dark ? Qt.rgba(0, 0, 0, 0.55) : Qt.rgba(1, 1, 1, 0.20))
            ctx.fillStyle = v
            ctx.fillRect(0, 0, w, h)
        }
    }
}
