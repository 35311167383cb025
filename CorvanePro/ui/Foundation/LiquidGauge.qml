import QtQuick
import CorvanePro.Foundation
import Qt5Compat.GraphicalEffects
import "Geometry.js" as Geometry

// A round gauge filled to the fraction with two waves that drift while
// motion is on (at most 30 redraws a second) and stand still at t = 0
// while it is off; a title and subtitle sit on top.
Item {
    id: root
    property real fraction: 0
    property var colors: Theme.skyPalette
    property string title
    property string subtitle
    property bool motionEnabled: Theme.motionFor(Window.window)
    property real shown: 0
    property bool appeared: false
    property real t: 0
    readonly property real side: Math.min(width, height)
    readonly property real amplitude: Geometry.gaugeAmplitude(shown, side)

    Behavior on shown {
        enabled: root.appeared
        Spring { response: 0.9; dampingFraction: 0.75 }
    }
    SequentialAnimation {
        id: entrance
        PauseAnimation { duration: 150 }
        Spring { target: root; property: "shown"; to: root.fraction; response: 1.2; dampingFraction: 0.7 }
        ScriptAction { script: root.settle() }
    }
    function settle() { root.appeared = true }
    Component.onCompleted: entrance.start()
    onFractionChanged: if (appeared) shown = fraction

    Timer {
        interval: 34; repeat: true
        running: root.motionEnabled && root.visible
        onTriggered: root.t = (Date.now() - 978307200000) / 1000
    }
    onMotionEnabledChanged: if (!motionEnabled) t = 0

    Item {
        id: face
        width: root.side; height: root.side
        anchors.centerIn: parent
        visible: false
        Rectangle { anchors.fill: parent; radius: width / 2; color: Theme.dark ? Qt.rgba(0.12, 0.13, 0.2, 0.6) : Qt.rgba(1, 1, 1, 0.6) }
        Fill { anchors.fill: parent; radius: width / 2; colors: root.colors; fillOpacity: Theme.dark ? 0.10 : 0.08 }
        Canvas {
            id: waves
            anchors.fill: parent
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const s = width, A = root.amplitude, t = root.t
                const rect = { x: 0, y: 0, width: s, height: s }
                const first = Qt.color(Theme.first(root.colors)), last = Qt.color(Theme.last(root.colors))
                function grad(alpha) {
                    const g = ctx.createLinearGradient(0, 0, 0, s)
                    g.addColorStop(0, Qt.rgba(first.r, first.g, first.b, alpha))
                    g.addColorStop(1, Qt.rgba(last.r, last.g, last.b, alpha))
                    return g
                }
                Geometry.strokePoints(ctx, Geometry.wavePoints(rect, root.shown + 0.015, 0.9 * t + 1.8, 0.8 * A, 1.1), true)
                ctx.fillStyle = grad(0.45); ctx.fill()
                const front = Geometry.wavePoints(rect, root.shown, -1.4 * t, A, 1.4)
                Geometry.strokePoints(ctx, front, true)
                ctx.fillStyle = grad(1); ctx.fill()
                const sheen = ctx.createLinearGradient(0, 0, 0, s / 2)
                sheen.addColorStop(0, Qt.rgba(1, 1, 1, 0.35)); sheen.addColorStop(1, Qt.rgba(1, 1, 1, 0))
                Geometry.strokePoints(ctx, front, true)
                ctx.fillStyle = sheen; ctx.fill()
                const hl = ctx.createRadialGradient(0.32 * s, 0.22 * s, 0, 0.32 * s, 0.22 * s, 0.42 * s)
                hl.addColorStop(0, Qt.rgba(1, 1, 1, 0.42)); hl.addColorStop(1, Qt.rgba(1, 1, 1, 0))
                ctx.globalCompositeOperation = "lighter"
                ctx.fillStyle = hl
                ctx.fillRect(0, 0, s, s)
            }
        }
        Rectangle {
            anchors.fill: parent; radius: width / 2; color: "transparent"; border.width: 1.5
            border.color: Qt.rgba(1, 1, 1, 0.4)
        }
        Column {
            anchors.centerIn: parent
            spacing: 2
            Text {
                objectName: "title"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.title
                color: "white"
                font.pointSize: 0.75 * (Math.max(1, 0.2 * root.side)); font.bold: true; font.family: Theme.roundedFamily
                style: Text.Raised; styleColor: Qt.rgba(0, 0, 0, 0.35)
            }
            Text {
                objectName: "subtitle"
                anchors.horizontalCenter: parent.horizontalCenter
                text: root.subtitle
                color: "white"; opacity: 0.85
                font.pointSize: 0.75 * (Math.max(1, 0.066 * root.side)); font.weight: Font.Medium; font.family: Theme.roundedFamily
            }
        }
    }
    Rectangle { id: circleMask; width: root.side; height: root.side; radius: width / 2; visible: false }
    OpacityMask {
        id: clipped
        anchors.centerIn: parent
        width: root.side; height: root.side
        source: face; maskSource: circleMask
        visible: false
    }
    DropShadow {
        anchors.fill: clipped; source: clipped
        radius: 28; samples: 57; verticalOffset: 14
        color: Theme.alpha(Theme.last(root.colors), 0.45)
    }
    onShownChanged: waves.requestPaint()
    onTChanged: waves.requestPaint()
    onColorsChanged: waves.requestPaint()
    onAmplitudeChanged: waves.requestPaint()
}
