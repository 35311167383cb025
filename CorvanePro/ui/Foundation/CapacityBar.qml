import QtQuick
import CorvanePro.Foundation
import Qt5Compat.GraphicalEffects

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
    Item {
        id: fill
        objectName: "fill"
        width: root.fillWidth; height: root.height
        opacity: root.shown > 0 ? 1 : 0
        Item {
            id: content
            anchors.fill: parent
            visible: false
            Fill { anchors.fill: parent; radius: height / 2; colors: root.colors; from: Qt.point(0, 0); to: Qt.point(width, 0) }
            Rectangle {
                id: highlight
                objectName: "highlight"
                visible: root.highlightShown
                width: 46; height: parent.height; radius: height / 2
                x: -60
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0; color: "transparent" }
                    GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0.55) }
                    GradientStop { position: 1; color: "transparent" }
                }
                NumberAnimation {
                    target: highlight; property: "x"
                    from: -60; to: root.width; duration: 2800; loops: Animation.Infinite
                    running: root.sweep && highlight.visible
                }
            }
        }
        Rectangle { id: capsule; anchors.fill: parent; radius: height / 2; visible: false }
        OpacityMask { id: clipped; anchors.fill: parent; source: content; maskSource: capsule; visible: false }
        DropShadow {
            anchors.fill: parent; source: clipped
            radius: 5; samples: 11; verticalOffset: 2
            color: Theme.alpha(Theme.last(root.colors), 0.5)
        }
    }
}
