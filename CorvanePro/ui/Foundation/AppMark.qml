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

    // the application's icon (corvane-pro.svg, installed for the desktop),
    // drawn here in the scene graph so it stays sharp at any size
    Item {
        id: icon
        objectName: "icon"
        anchors.centerIn: parent
        width: 1.1 * root.size; height: width
        readonly property real u: width / 256
        scale: !root.appeared ? 0.4 : root.hovering ? 1.12 : 1
        rotation: !root.appeared ? -90 : root.hovering ? 12 : 0
        opacity: root.appeared ? 1 : 0
        Behavior on scale { Spring { response: root.appeared && entrance.done ? 0.35 : 0.7; dampingFraction: root.appeared && entrance.done ? 0.45 : 0.55 } }
        Behavior on rotation { Spring { response: root.appeared && entrance.done ? 0.35 : 0.7; dampingFraction: root.appeared && entrance.done ? 0.45 : 0.55 } }
        Behavior on opacity { Spring { response: 0.7; dampingFraction: 0.55 } }

        Fill {
            x: 16 * icon.u; y: 16 * icon.u; width: 224 * icon.u; height: width; radius: 52 * icon.u
            colors: ["#3D8BFF", "#1F55FF", "#0B2FD6"]
        }
        Rectangle {
            x: 16 * icon.u; y: 16 * icon.u; width: 224 * icon.u; height: width; radius: 52 * icon.u
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.35) }
                GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
        Rectangle {
            x: 52 * icon.u; y: 100 * icon.u; width: 152 * icon.u; height: 92 * icon.u; radius: 24 * icon.u
            color: "#12152A"; opacity: 0.55
        }
        Fill {
            x: 52 * icon.u; y: 88 * icon.u; width: 152 * icon.u; height: 92 * icon.u; radius: 24 * icon.u
            colors: ["#FFFFFF", "#C9D0E6"]
        }
        Rectangle {
            x: 72 * icon.u; y: 150 * icon.u; width: 52 * icon.u; height: 6 * icon.u; radius: height / 2
            color: Qt.rgba(0, 0, 0, 0.18)
        }
        Fill {
            x: 170 * icon.u; y: 145 * icon.u; width: 16 * icon.u; height: width; radius: width / 2
            colors: Theme.mintPalette
        }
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
