import QtQuick
import CorvanePro.Foundation

// The application's logo mark: it swings in from a quarter turn back,
// growing from 40 % and fading in, and grows and turns a little under the
// pointer. It animates whatever the motion switch says.
Item {
    id: root
    property real size: 40
    property bool appeared: false
    property bool hovering: hover.hovered
    width: size; height: size
    Accessible.ignored: true

    Image {
        id: icon
        objectName: "icon"
        anchors.centerIn: parent
        width: 1.1 * root.size; height: width
        source: "corvane-pro.svg"
        sourceSize: Qt.size(Math.ceil(width * 2), Math.ceil(height * 2))
        fillMode: Image.PreserveAspectFit
        smooth: true; mipmap: true
        scale: !root.appeared ? 0.4 : root.hovering ? 1.12 : 1
        rotation: !root.appeared ? -90 : root.hovering ? 12 : 0
        opacity: root.appeared ? 1 : 0
        Behavior on scale { Spring { response: root.appeared && entrance.done ? 0.35 : 0.7; dampingFraction: root.appeared && entrance.done ? 0.45 : 0.55 } }
        Behavior on rotation { Spring { response: root.appeared && entrance.done ? 0.35 : 0.7; dampingFraction: root.appeared && entrance.done ? 0.45 : 0.55 } }
        Behavior on opacity { Spring { response: 0.7; dampingFraction: 0.55 } }
    }
    HoverHandler { id: hover }
    Timer {
        id: entrance
        property bool done: false
        interval: 100; running: true
        onTriggered: { root.appeared = true; settle.start() }
    }
    Timer { id: settle; interval: 1050; onTriggered: entrance.done = true }
}
