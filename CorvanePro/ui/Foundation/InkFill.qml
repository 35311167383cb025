import QtQuick
import CorvanePro.Foundation
import Qt5Compat.GraphicalEffects

// The gradient ink: the source's shape painted top-leading to bottom-
// trailing through the palette (dark), or through deeper tints of it so
// it stays legible on light ground.
LinearGradient {
    id: ink
    property var colors: []
    start: Qt.point(0, 0)
    end: Qt.point(width, height)
    gradient: PaletteGradient { colors: ink.colors; deep: !Theme.dark }
}
