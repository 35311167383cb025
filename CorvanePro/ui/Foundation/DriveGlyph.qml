import QtQuick
import CorvanePro.Foundation

// A drawn external drive, tilted back, with an activity light. It floats
// (rises and sinks every 2.6 s) when floats and motion are on, and a live
// light breathes every 0.9 s while motion is on; both only while its
// window is on screen, on the shared decoration clock.
Item {
    id: root
    property var colors: Theme.mintPalette
    property bool live: false
    property real size: 80
    property bool floats: true
    property bool motionEnabled: Theme.motionFor(Window.window)
    readonly property bool onScreen: Theme.onScreen(Window.window)
    readonly property real up: wave(clock.elapsed, 2.6)      // 0 down ... 1 up
    readonly property real blink: wave(clock.elapsed, 0.9)   // 0 dim ... 1 bright
    readonly property bool lifted: floats && motionEnabled
    readonly property real r: 0.16 * size
    readonly property real b: 0.62 * size
    readonly property real lift: lifted ? up : 0
    readonly property real lightOpacity: !live ? 0.5 : (!motionEnabled ? 1 : 0.45 + 0.55 * blink)

    width: 1.1 * size; height: width

    // 0 to 1 in `half` seconds and back in as many, easing in and out
    function wave(seconds, half) {
        const p = (seconds % (2 * half)) / half
        const x = p < 1 ? p : 2 - p
        return x < 0.5 ? 2 * x * x : 1 - 2 * (1 - x) * (1 - x)
    }
    MotionTicker {
        id: clock
        objectName: "glyphTicker"
        running: root.motionEnabled && (root.floats || root.live) && root.visible && root.onScreen
    }

    // the shadow narrows and softens as the drive rises: only its radii
    // change, drawn straight into the window as coloured triangles (a
    // cached copy would be made again at every tick, and cost the window
    // a second frame each time)
    RadialShade {
        id: ground
        readonly property real w: (0.78 - 0.16 * root.lift) * root.size
        readonly property real h: 0.1 * root.size
        readonly property real blur: 4 + 3 * root.lift
        anchors.centerIn: parent
        anchors.verticalCenterOffset: 0.46 * root.size
        width: 0.78 * root.size + 4 * 7; height: h + 4 * 7
        horizontalRadius: w / 2 + blur; verticalRadius: h / 2 + blur
        positions: [0, 0.55, 1]
        colors: [Qt.rgba(0, 0, 0, Theme.dark ? 0.55 : 0.25), Qt.rgba(0, 0, 0, Theme.dark ? 0.4 : 0.18), "transparent"]
    }
    Item {
        id: drive
        width: root.size; height: root.b
        anchors.centerIn: parent
        anchors.verticalCenterOffset: -0.07 * root.size * root.lift
        transform: Rotation {
            origin.x: drive.width / 2; origin.y: drive.height / 2
            axis { x: 1; y: 0; z: 0 }
            angle: 18
        }
        Rectangle {
            y: 0.07 * root.size
            width: parent.width; height: parent.height; radius: root.r
            gradient: Gradient {
                GradientStop { position: 0; color: "#2A2F45" }
                GradientStop { position: 1; color: "#12152A" }
            }
        }
        Item {
            anchors.fill: parent
            Fill { anchors.fill: parent; radius: root.r; colors: Theme.dark ? ["#4A5174", "#23273F"] : ["#FFFFFF", "#C9D0E6"] }
            Fill {
                anchors.fill: parent; radius: root.r
                colors: [Theme.alpha(Theme.first(root.colors), 0.55), Theme.alpha(Theme.last(root.colors), 0.15)]
            }
            Rectangle {
                anchors.fill: parent; radius: root.r
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.55) }
                    GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0) }
                }
                border.width: 0.8; border.color: Qt.rgba(1, 1, 1, 0.55)
            }
        }
        Rectangle {
            width: 0.34 * root.size; height: 0.035 * root.size; radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.18)
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: -0.2 * root.size
            anchors.verticalCenterOffset: 0.22 * root.b
        }
        Item {
            objectName: "light"
            width: 0.1 * root.size; height: width
            anchors.centerIn: parent
            anchors.horizontalCenterOffset: 0.34 * root.size
            anchors.verticalCenterOffset: 0.22 * root.b
            opacity: root.lightOpacity
            // lit: a glow around it, drawn as geometry (no layer, no blur
            // made at run time)
            SoftShadow {
                anchors.fill: parent
                visible: root.live
                cornerRadius: width / 2
                radius: 0.1 * root.size
                color: Theme.first(root.colors)
            }
            Fill { anchors.fill: parent; radius: width / 2; colors: root.colors }
        }
    }
}
