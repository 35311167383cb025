import QtQuick
import CorvanePro.Foundation
import "Geometry.js" as Geometry

// The tick, stroked in white and drawn in from its start as trim goes
// from 0 to 1.
Canvas {
    id: root
    property real trim: 1
    property real lineWidth: 3
    property color strokeColor: "white"
    onTrimChanged: requestPaint()
    onPaint: {
        const ctx = getContext("2d")
        ctx.reset()
        const pts = Geometry.checkPoints({ x: 0, y: 0, width: width, height: height })
        const l1 = Math.hypot(pts[1].x - pts[0].x, pts[1].y - pts[0].y)
        const l2 = Math.hypot(pts[2].x - pts[1].x, pts[2].y - pts[1].y)
        var left = Math.max(0, Math.min(1, trim)) * (l1 + l2)
        if (left <= 0)
            return
        ctx.strokeStyle = strokeColor
        ctx.lineWidth = lineWidth
        ctx.lineCap = "round"
        ctx.lineJoin = "round"
        ctx.beginPath()
        ctx.moveTo(pts[0].x, pts[0].y)
        const f1 = Math.min(1, left / l1)
        ctx.lineTo(pts[0].x + (pts[1].x - pts[0].x) * f1, pts[0].y + (pts[1].y - pts[0].y) * f1)
        left -= l1
        if (left > 0) {
            const f2 = Math.min(1, left / l2)
            ctx.lineTo(pts[1].x + (pts[2].x - pts[1].x) * f2, pts[1].y + (pts[2].y - pts[1].y) * f2)
        }
        ctx.stroke()
    }
}
