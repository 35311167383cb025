pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation

// The safe-to-unplug mark: a disc that pops in while its tick draws
// itself, and (with motion on) two rings that ripple out of it.
Item {
    id: root
    property var colors: Theme.greenPalette
    property real size: 44
    property bool motionEnabled: Theme.motionFor(Window.window)
    property bool drawn: false
    property bool ripple: false
    width: size; height: size

    Repeater {
        model: root.motionEnabled ? 2 : 0
        Rectangle {
            id: ring
            required property int index
            objectName: "ring" + ring.index
            anchors.fill: parent
            radius: width / 2
            color: "transparent"
            border.width: 1.5
            border.color: Theme.alpha(Theme.first(root.colors), 0.6)
            scale: 0.9
            opacity: 0.8
            SequentialAnimation {
                running: root.ripple
                PauseAnimation { duration: 450 * ring.index }
                SequentialAnimation {
                    loops: Animation.Infinite
                    ParallelAnimation {
                        NumberAnimation { target: ring; property: "scale"; from: 0.9; to: 1.9 + 0.5 * ring.index; duration: 1800; easing.type: Easing.OutQuad }
                        NumberAnimation { target: ring; property: "opacity"; from: 0.8; to: 0; duration: 1800; easing.type: Easing.OutQuad }
                    }
                }
            }
        }
    }
    Item {
        id: disc
        anchors.fill: parent
        scale: root.drawn ? 1 : 0.4
        Behavior on scale { Spring { response: 0.55; dampingFraction: 0.55 } }
        // the disc's shadow drawn as geometry under it: no layer of the
        // disc and no effect
        SoftShadow {
            anchors.fill: parent
            cornerRadius: width / 2
            radius: 10; verticalOffset: 4
            color: Theme.alpha(Theme.first(root.colors), 0.7)
        }
        Fill { anchors.fill: parent; radius: width / 2; colors: root.colors }
    }
    CheckShape {
        id: tick
        objectName: "tick"
        anchors.fill: parent
        anchors.margins: 0.28 * root.size
        lineWidth: 0.09 * root.size
        trim: root.drawn ? 1 : 0
        Behavior on trim { Spring { response: 0.55; dampingFraction: 0.55 } }
    }
    Component.onCompleted: { drawn = true; ripple = true }
}
