import QtQuick
import CorvanePro.Foundation

// A busy arc (0.08 to 0.85 of the circle) with a fading angular gradient;
// it turns once every 0.9 s whatever the motion switch says.
Item {
    id: root
    property var colors: Theme.skyPalette
    property real lineWidth: 2
    property bool turning: false
    implicitWidth: 12; implicitHeight: 12

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const w = width, h = height, r = Math.min(w, h) / 2 - root.lineWidth / 2
            if (r <= 0)
                return
            const g = ctx.createConicalGradient(w / 2, h / 2, 0)
            const f = Qt.color(Theme.first(root.colors)), l = Qt.color(Theme.last(root.colors))
            // the canvas's conical gradient runs counter-clockwise: a
            // clockwise position t sits at 1 - t
            g.addColorStop(0, l)
            g.addColorStop(0.5, f)
            g.addColorStop(1, Qt.rgba(f.r, f.g, f.b, 0))
            ctx.strokeStyle = g
            ctx.lineWidth = root.lineWidth
            ctx.lineCap = "round"
            ctx.beginPath()
            ctx.arc(w / 2, h / 2, r, 0.08 * 2 * Math.PI, 0.85 * 2 * Math.PI, false)
            ctx.stroke()
        }
        RotationAnimator on rotation {
            from: 0; to: 360; duration: 900; loops: Animation.Infinite
            running: root.turning && root.visible
        }
    }
    onColorsChanged: arc.requestPaint()
    onLineWidthChanged: arc.requestPaint()
    Component.onCompleted: turning = true
}
