import QtQuick
import CorvanePro.Foundation
import Qt5Compat.GraphicalEffects

// A status dot; while live (and motion is on) a ring ripples out of it
// every 1.6 s.
Item {
    id: root
    property var colors: Theme.mintPalette
    property bool live: false
    property real size: 9
    property bool motionEnabled: Theme.motionFor(Window.window)
    property bool ripple: false
    readonly property bool ringShown: live && motionEnabled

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
        scale: 1
        opacity: 0.9
        SequentialAnimation {
            running: root.ripple && ring.visible
            loops: Animation.Infinite
            ParallelAnimation {
                NumberAnimation { target: ring; property: "scale"; from: 1; to: 2.8; duration: 1600; easing.type: Easing.OutQuad }
                NumberAnimation { target: ring; property: "opacity"; from: 0.9; to: 0; duration: 1600; easing.type: Easing.OutQuad }
            }
        }
    }
    Item {
        id: dot
        anchors.centerIn: parent
        width: root.size; height: root.size
        Fill { anchors.fill: parent; radius: width / 2; colors: root.colors }
        layer.enabled: root.live
        layer.effect: Glow { radius: 5; samples: 11; color: Theme.alpha(Theme.first(root.colors), 0.9); spread: 0.2 }
    }
    Component.onCompleted: ripple = true
}
