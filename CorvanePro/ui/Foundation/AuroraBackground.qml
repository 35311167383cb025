import QtQuick
import CorvanePro.Foundation

// The drifting backdrop of the large windows: a four-by-four mesh of deep
// (dark) or pale (light) blues woven with the accent's first and last
// colours, three large soft blobs wandering over it and a vignette, drawn
// in one pass (AuroraMesh). It moves only while motion is on and its
// window is on screen, at most 30 redraws a second; with motion off it
// rests at t = 0.
Item {
    id: root
    objectName: "aurora"
    property var accent: []
    property bool motionEnabled: Theme.motionFor(Window.window)
    readonly property bool onScreen: Theme.onScreen(Window.window)
    readonly property bool drifting: ticker.running
    readonly property real t: motionEnabled ? ticker.time : 0
    readonly property color firstTarget: accent && accent.length > 0 ? accent[0] : Theme.deepBluePalette[0]
    readonly property color lastTarget: accent && accent.length > 0 ? accent[accent.length - 1] : Theme.deepBluePalette[1]
    property color firstAccent: firstTarget
    property color lastAccent: lastTarget
    Behavior on firstAccent { ColorAnimation { duration: 1200; easing.type: Easing.InOutQuad } }
    Behavior on lastAccent { ColorAnimation { duration: 1200; easing.type: Easing.InOutQuad } }

    MotionTicker {
        id: ticker
        objectName: "auroraTicker"
        running: root.motionEnabled && root.visible && root.onScreen
    }
    AuroraMesh {
        objectName: "auroraMesh"
        anchors.fill: parent
        time: root.t
        dark: Theme.dark
        firstAccent: root.firstAccent
        lastAccent: root.lastAccent
        deepBlue: Theme.deepBluePalette[0]
    }
}
