import QtQuick
import CorvanePro.Foundation
import Qt5Compat.GraphicalEffects

// The glass card: a frosted, faintly tinted rounded rectangle with a sheen
// at the top, a bright inner border and a drop shadow scaled by elevation.
Item {
    id: root
    property real cornerRadius: 26
    property var tint: []
    property real elevation: 1

    // the shadows are drawn again only when the card or its elevation
    // changes, not in every frame of the window
    DropShadow {
        anchors.fill: card; source: card
        cached: true
        radius: 26 * root.elevation; samples: Math.min(64, Math.ceil(2 * radius) + 1)
        verticalOffset: 16 * root.elevation
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.16)
        visible: root.elevation > 0
    }
    DropShadow {
        anchors.fill: card; source: card
        cached: true
        radius: 2; samples: 5; verticalOffset: 1
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.3 : 0.07)
    }
    Item {
        id: card
        anchors.fill: parent
        Rectangle {
            anchors.fill: parent; radius: root.cornerRadius
            color: Theme.dark ? Qt.rgba(0.17, 0.18, 0.24, 0.75) : Qt.rgba(0.96, 0.96, 0.98, 0.9)
        }
        Rectangle {
            anchors.fill: parent; radius: root.cornerRadius
            color: Theme.dark ? Qt.rgba(7 / 255, 14 / 255, 46 / 255, 0.78) : Qt.rgba(1, 1, 1, 0.62)
        }
        Fill {
            objectName: "tint"
            anchors.fill: parent; radius: root.cornerRadius
            visible: root.tint && root.tint.length > 0
            colors: visible ? [Theme.alpha(Theme.first(root.tint), Theme.dark ? 0.24 : 0.16),
                               Theme.alpha(Theme.last(root.tint), Theme.dark ? 0.06 : 0.05)] : []
        }
        Rectangle {
            anchors.fill: parent; radius: root.cornerRadius
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, Theme.dark ? 0.08 : 0.18) }
                GradientStop { position: 0.5; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
        Rectangle {
            anchors.fill: parent; radius: root.cornerRadius; color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, Theme.dark ? 0.2 : 0.55)
        }
    }
}
