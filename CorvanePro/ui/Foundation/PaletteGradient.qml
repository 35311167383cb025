import QtQuick
import CorvanePro.Foundation

// A gradient through a palette's two or three colours, evenly spaced,
// at an opacity; deep: each colour's deeper tint (the light scheme's ink).
Gradient {
    id: g
    property var colors: []
    property real opacity: 1
    property bool deep: false

    function at(i) {
        const n = colors ? colors.length : 0
        if (n === 0)
            return Qt.rgba(0, 0, 0, 0)
        var c = Qt.color(colors[Math.min(i, n - 1)])
        if (deep)
            c = Colors.hsbComponents(c)
        return Qt.rgba(c.r, c.g, c.b, c.a * opacity)
    }
    function middle() {
        const n = colors ? colors.length : 0
        if (n >= 3)
            return at(1)
        const a = at(0), b = at(n - 1)
        return Qt.rgba((a.r + b.r) / 2, (a.g + b.g) / 2, (a.b + b.b) / 2, (a.a + b.a) / 2)
    }
    GradientStop { position: 0; color: g.at(0) }
    GradientStop { position: 0.5; color: g.middle() }
    GradientStop { position: 1; color: g.at(99) }
}
