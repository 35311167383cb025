import QtQuick
import CorvanePro.Foundation
import QtQuick.Controls

// A round icon button; with a tint palette it fills with the gradient
// while hovered. It looks the same enabled or not.
AbstractButton {
    id: root
    property real size: 30
    property var tint: []
    property string symbol: "xmark"
    readonly property bool hovering: hovered
    readonly property bool tinted: tint && tint.length > 0

    hoverEnabled: true
    width: size; height: size
    scale: pressed ? 0.9 : hovering ? 1.1 : 1
    Behavior on scale { Spring { response: 0.2; dampingFraction: 0.6 } }

    contentItem: Item {
        SymbolIcon {
            anchors.centerIn: parent
            symbol: root.symbol
            pointSize: 0.42 * root.size
            color: root.hovering && root.tinted ? "white" : Theme.primary
        }
    }
    background: Item {
        // the shadow of the round face as geometry (no layer rendered for
        // it); a drop shadow drew a copy of the face with it, beneath the
        // face, which the face's colour takes in
        SoftShadow {
            anchors.fill: parent
            cornerRadius: width / 2
            radius: root.hovering ? 9 : 3
            verticalOffset: root.hovering ? 4 : 1
            color: Theme.alpha(root.tinted ? Theme.last(root.tint) : "black", root.hovering ? 0.35 : 0.12)
            covered: true
        }
        Item {
            anchors.fill: parent
            Rectangle {
                anchors.fill: parent; radius: width / 2
                color: Theme.dark ? Qt.rgba(0.22, 0.23, 0.3, 1 - 0.15 * 0.15) : Qt.rgba(0.95, 0.95, 0.97, 1 - 0.1 * 0.1)
            }
            Fill {
                anchors.fill: parent; radius: width / 2
                visible: root.tinted
                colors: root.tint
                opacity: root.hovering ? 1 : 0
            }
            Rectangle {
                anchors.fill: parent; radius: width / 2
                visible: !root.tinted
                color: Qt.rgba(1, 1, 1, root.hovering ? (Theme.dark ? 0.16 : 0.55) : 0)
            }
            Rectangle {
                anchors.fill: parent; radius: width / 2; color: "transparent"
                border.width: 0.8; border.color: Qt.rgba(1, 1, 1, Theme.dark ? 0.22 : 0.7)
            }
        }
    }
}
