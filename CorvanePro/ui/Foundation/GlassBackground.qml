import QtQuick
import CorvanePro.Foundation

// The glass card: a frosted, faintly tinted rounded rectangle with a sheen
// at the top, a bright inner border and a drop shadow scaled by elevation.
Item {
    id: root
    property real cornerRadius: 26
    property var tint: []
    property real elevation: 1

    // the shadows of the rounded card, drawn as geometry: no layer of the
    // card and no blur is rendered for them, however many cards show. A
    // drop shadow over the card drew a copy of the card with it, beneath
    // the card: the glass's colour takes the copies in (nearly opaque), so
    // what of the shadows lies under the card is not drawn (covered)
    readonly property real copies: 1 + (root.elevation > 0 ? 1 : 0) + 1
    SoftShadow {
        anchors.fill: card
        cornerRadius: root.cornerRadius
        radius: 26 * root.elevation
        verticalOffset: 16 * root.elevation
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.5 : 0.16)
        visible: root.elevation > 0
        covered: true
    }
    SoftShadow {
        anchors.fill: card
        cornerRadius: root.cornerRadius
        radius: 2; verticalOffset: 1
        color: Qt.rgba(0, 0, 0, Theme.dark ? 0.3 : 0.07)
        covered: true
    }
    // the frost: the glass's two colours and the tint over them, worked out
    // here and drawn as one fill (the tint's three stops, each laid over the
    // glass: the same colours, one layer of the card's size at each frame
    // instead of three)
    function over(top, below) {
        const a = top.a + below.a * (1 - top.a)
        if (a <= 0)
            return Qt.rgba(0, 0, 0, 0)
        const mix = (u, v) => (u * top.a + v * below.a * (1 - top.a)) / a
        return Qt.rgba(mix(top.r, below.r), mix(top.g, below.g), mix(top.b, below.b), a)
    }
    readonly property color glass: over(Theme.dark ? Qt.rgba(7 / 255, 14 / 255, 46 / 255, 0.78) : Qt.rgba(1, 1, 1, 0.62),
                                        Theme.dark ? Qt.rgba(0.17, 0.18, 0.24, 1 - Math.pow(0.25, root.copies))
                                                   : Qt.rgba(0.96, 0.96, 0.98, 1 - Math.pow(0.1, root.copies)))
    readonly property var frost: {
        if (!root.tint || root.tint.length === 0)
            return [root.glass, root.glass]
        const first = Qt.color(Theme.alpha(Theme.first(root.tint), Theme.dark ? 0.24 : 0.16))
        const last = Qt.color(Theme.alpha(Theme.last(root.tint), Theme.dark ? 0.06 : 0.05))
        // the middle stop of a two-colour fill: the mean of its ends
        const middle = Qt.rgba((first.r + last.r) / 2, (first.g + last.g) / 2, (first.b + last.b) / 2,
                               (first.a + last.a) / 2)
        return [over(first, root.glass), over(middle, root.glass), over(last, root.glass)]
    }
    Item {
        id: card
        anchors.fill: parent
        Fill {
            objectName: "frost"
            anchors.fill: parent; radius: root.cornerRadius
            colors: root.frost
        }
        // the sheen, clear from half the card's height down: drawn only as
        // far as its lower corners need to lie in the clear part
        Rectangle {
            id: sheen
            readonly property real lit: parent.height / 2
            width: parent.width; height: Math.min(parent.height, lit + root.cornerRadius)
            radius: root.cornerRadius
            gradient: Gradient {
                GradientStop { position: 0; color: Qt.rgba(1, 1, 1, Theme.dark ? 0.08 : 0.18) }
                GradientStop { position: sheen.height > 0 ? sheen.lit / sheen.height : 0.5; color: Qt.rgba(1, 1, 1, 0) }
            }
        }
        Rectangle {
            anchors.fill: parent; radius: root.cornerRadius; color: "transparent"
            border.width: 1
            border.color: Qt.rgba(1, 1, 1, Theme.dark ? 0.2 : 0.55)
        }
    }
}
