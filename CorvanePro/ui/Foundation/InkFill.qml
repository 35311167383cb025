import QtQuick
import CorvanePro.Foundation

// The gradient ink: the source's shape painted top-leading to bottom-
// trailing through the palette (dark), or through deeper tints of it so
// it stays legible on light ground. The source is the symbol's Text.
TextGradient {
    id: ink
    property var colors: []
    start: Qt.point(0, 0)
    end: Qt.point(width, height)
    gradient: PaletteGradient { colors: ink.colors; deep: !Theme.dark }
}
