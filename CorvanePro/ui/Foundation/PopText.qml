import QtQuick
import CorvanePro.Foundation

// A title with gradient-tinted glyphs, a soft shadow and a coloured glow
// (dark scheme); in the dark scheme with motion on, a bright band sweeps
// across it every 4.2 s after a first wait of one second, on the shared
// decoration clock while the window is on screen.
Item {
    id: root
    property alias text: label.text
    property alias font: label.font
    property var colors: Theme.auroraPalette
    property real glow: 0.55
    property bool motionEnabled: Theme.motionFor(Window.window)
    property bool sweep: false
    readonly property bool sweepShown: Theme.dark && motionEnabled
    readonly property bool onScreen: Theme.onScreen(Window.window)
    MotionTicker {
        id: clock
        objectName: "sweepTicker"
        running: root.sweep && root.sweepShown && root.visible && root.onScreen
    }
    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight

    Item {
        id: glyphs
        anchors.fill: parent
        Text {
            id: label
            anchors.fill: parent
            color: Theme.dark ? "white" : "#0A1440"
            style: Text.Raised
            styleColor: Theme.dark ? Qt.rgba(0, 0, 0, 0.65) : Qt.rgba(1, 1, 1, 0.6)
        }
        // the gradients through the glyphs are coloured on the processor:
        // no layer of the glyphs and no module of effects at the start
        TextGradient {
            anchors.fill: parent
            source: label
            start: Qt.point(0, 0); end: Qt.point(width, 0)
            gradient: PaletteGradient {
                colors: Theme.dark ? root.colors : [Theme.first(root.colors), "#0A1440"]
                opacity: Theme.dark ? 0.38 : 0.35
            }
        }
        // the band is a gradient drawn through the glyphs, moved by its
        // end points alone: nothing is rendered again into a layer (whose
        // change would cost the window a second frame at every tick), the
        // glyphs are coloured again
        TextGradient {
            objectName: "sweep"
            readonly property real bandWidth: Math.max(0.35 * root.width, 30)
            // from -0.6 to 3.2 widths every 4.2 s, after the first second
            readonly property real bandX: -0.6 * root.width + 3.8 * root.width * (Math.max(0, clock.elapsed - 1) % 4.2) / 4.2
            anchors.fill: parent
            source: label
            visible: root.sweepShown
            start: Qt.point(bandX, 0); end: Qt.point(bandX + bandWidth, 0)
            gradient: Gradient {
                GradientStop { position: 0; color: "transparent" }
                GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.7) }
                GradientStop { position: 1; color: "transparent" }
            }
        }
    }
    // worked out once on the processor, drawn as one texture: no layer of
    // the glyphs and no blur passes at the start or in a frame
    TextGlow {
        anchors.fill: glyphs; source: label; z: -1
        visible: Theme.dark
        radius: 8
        color: Theme.alpha(Theme.first(root.colors), 0.5 * root.glow)
    }
    Component.onCompleted: if (motionEnabled) sweep = true
}
