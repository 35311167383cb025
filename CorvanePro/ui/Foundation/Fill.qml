import QtQuick
import CorvanePro.Foundation
import Qt5Compat.GraphicalEffects

// A shape (rounded rectangle, capsule or circle) filled with a palette's
// gradient from top-leading to bottom-trailing, or along another line.
Item {
    id: root
    property var colors: []
    property real fillOpacity: 1
    property real radius: 0
    property point from: Qt.point(0, 0)
    property point to: Qt.point(width, height)

    Rectangle { id: mask; anchors.fill: parent; radius: root.radius; visible: false }
    LinearGradient {
        anchors.fill: parent
        source: mask
        start: root.from
        end: root.to
        gradient: PaletteGradient { colors: root.colors; opacity: root.fillOpacity }
    }
}
