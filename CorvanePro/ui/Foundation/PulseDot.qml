import QtQuick
import CorvanePro.Foundation

// A status dot; while live (and motion is on) a ring ripples out of it
// every 1.6 s, on the shared decoration clock while its window is on
// screen.
Item {
    id: root
    property var colors: Theme.mintPalette
    property bool live: false
    property real size: 9
    property bool motionEnabled: Theme.motionFor(Window.window)
    property bool ripple: false
    readonly property bool ringShown: live && motionEnabled
    readonly property bool onScreen: Theme.onScreen(Window.window)
    // 0 ... 1 through one ripple, easing out
    readonly property real spread: {
        const p = (clock.elapsed % 1.6) / 1.6
        return 1 - (1 - p) * (1 - p)
    }
    MotionTicker {
        id: clock
        objectName: "rippleTicker"
        running: root.ripple && root.ringShown && root.visible && root.onScreen
    }

    width: 2.8 * size
    height: width

    Rectangle {
        id: ring
        objectName: "ring"
        visible: root.ringShown
        anchors.centerIn: parent
        width: root.size; height: root.size; radius: width / 2
        color: "transparent"
        border.width: 1.5
        border.color: Theme.alpha(Theme.first(root.colors), 0.7)
        scale: 1 + 1.8 * root.spread
        opacity: 0.9 * (1 - root.spread)
    }
    Item {
        id: dot
        anchors.centerIn: parent
        width: root.size; height: root.size
        // live: a glow around it, drawn as geometry (no layer, no blur made
        // at run time)
        SoftShadow {
            anchors.fill: parent
            visible: root.live
            cornerRadius: width / 2
            radius: 5
            color: Theme.alpha(Theme.first(root.colors), 0.9)
        }
        Fill { anchors.fill: parent; radius: width / 2; colors: root.colors }
    }
    Component.onCompleted: ripple = true
}
