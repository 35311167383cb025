import QtQuick
import CorvanePro.Foundation

// A 6-point capacity bar: a track and a gradient fill never narrower than
// a round dot, with a highlight that sweeps across the fill every 2.8 s
// while motion is on. The fill springs to a new fraction.
Item {
    id: root
    property real fraction: 0
    property var colors: Theme.mintPalette
    property bool motionEnabled: Theme.motionFor(Window.window)
    property real shown: 0
    property bool sweep: false
    property bool appeared: false
    readonly property real fillWidth: Math.max(width * shown, height)
    readonly property bool highlightShown: motionEnabled
    implicitWidth: 200
    implicitHeight: 6
    height: 6

    Behavior on shown {
        enabled: root.appeared
        Spring { response: 0.8; dampingFraction: 0.8 }
    }
    SequentialAnimation {
        id: entrance
        PauseAnimation { duration: 100 }
        Spring { target: root; property: "shown"; to: root.fraction; response: 1.0; dampingFraction: 0.8 }
        ScriptAction { script: root.settle() }
    }
    Timer { interval: 800; running: true; onTriggered: root.sweep = true }
    function settle() { root.appeared = true }
    Component.onCompleted: entrance.start()
    onFractionChanged: if (appeared) shown = fraction

    Rectangle {
        objectName: "track"
        anchors.fill: parent; radius: height / 2
        color: Theme.alpha(Theme.primary, 0.1)
    }
    // the fill's shadow, the fill and the highlight's band drawn as
    // geometry, the band in the fill's own shape: no layers to mask the
    // band and blur the shadow, and no module of effects
    Item {
        id: fill
        objectName: "fill"
        width: root.fillWidth; height: root.height
        opacity: root.shown > 0 ? 1 : 0
        SoftShadow {
            anchors.fill: parent
            cornerRadius: height / 2
            radius: 5; verticalOffset: 2
            color: Theme.alpha(Theme.last(root.colors), 0.5)
        }
        Fill { anchors.fill: parent; radius: height / 2; colors: root.colors; from: Qt.point(0, 0); to: Qt.point(width, 0) }
        Fill {
            id: highlight
            objectName: "highlight"
            // the band's left edge, from 60 points before the bar to its end
            property real bandX: -60
            anchors.fill: parent; radius: height / 2
            visible: root.highlightShown
            colors: ["transparent", Qt.rgba(1, 1, 1, 0.55), "transparent"]
            from: Qt.point(bandX, 0); to: Qt.point(bandX + 46, 0)
            NumberAnimation {
                target: highlight; property: "bandX"
                from: -60; to: root.width; duration: 2800; loops: Animation.Infinite
                running: root.sweep && highlight.visible
            }
        }
    }
}
