pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation

// The used share as a ring: a faint track and an arc from the top,
// clockwise, with an angular gradient that closes in the first colour.
// The arc springs to a new fraction; the ring ignores the motion switch.
Item {
    id: root
    property real fraction: 0
    property var colors: Theme.mintPalette
    property real lineWidth: 6
    property real shown: 0
    readonly property real trim: shown <= 0.001 ? 0.001 : shown
    property bool appeared: false
    implicitWidth: 44; implicitHeight: 44

    Behavior on shown {
        enabled: root.appeared
        Spring { response: 0.8; dampingFraction: 0.8 }
    }
    SequentialAnimation {
        id: entrance
        PauseAnimation { duration: 100 }
        Spring { target: root; property: "shown"; to: root.fraction; response: 1.0; dampingFraction: 0.75 }
        // a fraction that changed while the ring came in is caught up with
        ScriptAction { script: root.settle() }
    }
    function settle() { root.appeared = true; root.shown = root.fraction }
    // the arc's shadow (a blur of the canvas, a graphical effect) is read
    // from a file of its own when the first ring is made: not with every
    // file that names a ring (a drive card's is compiled before the
    // window's first frame, drive or none)
    property Component shadow: null
    Component.onCompleted: {
        shadow = Qt.createComponent("CapacityRingShadow.qml", Component.PreferSynchronous, root)
        entrance.start()
    }
    onFractionChanged: if (appeared) shown = fraction

    Canvas {
        id: canvas
        anchors.fill: parent
        onPaint: {
            const ctx = getContext("2d")
            ctx.reset()
            const w = width, h = height, lw = root.lineWidth
            const r = Math.min(w, h) / 2 - lw
            if (r <= 0)
                return
            const cx = w / 2, cy = h / 2
            ctx.lineWidth = lw
            ctx.strokeStyle = Theme.alpha(Theme.primary, 0.1)
            ctx.beginPath(); ctx.arc(cx, cy, r, 0, 2 * Math.PI); ctx.stroke()
            // start at the top (-90 degrees) and run clockwise; the
            // counter-clockwise conical gradient is mirrored to match
            const g = ctx.createConicalGradient(cx, cy, Math.PI / 2)
            const cs = root.colors && root.colors.length ? root.colors.concat([root.colors[0]]) : []
            for (var i = 0; i < cs.length; ++i)
                g.addColorStop(1 - i / (cs.length - 1), cs[i])
            ctx.strokeStyle = cs.length ? g : Theme.standardBlue
            ctx.lineCap = "round"
            ctx.beginPath()
            ctx.arc(cx, cy, r, -Math.PI / 2, -Math.PI / 2 + 2 * Math.PI * Math.min(root.trim, 1), false)
            ctx.stroke()
        }
        readonly property color shadowColor: Theme.alpha(Theme.last(root.colors), 0.55)
        layer.enabled: true
        layer.effect: root.shadow
    }
    onTrimChanged: canvas.requestPaint()
    onColorsChanged: canvas.requestPaint()
    Connections { target: Theme; function onDarkChanged() { canvas.requestPaint() } }
}
