import QtQuick
import Qt5Compat.GraphicalEffects

// The main column's paling while a panel stands over it, as the layer
// effect of the column's contents, whose away (0 to 1) says how far the
// column has gone back.
Desaturate {
    readonly property real away: source && source.sourceItem ? source.sourceItem.away : 0
    desaturation: 0.2 * away
}
