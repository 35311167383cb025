import QtQuick
import Qt5Compat.GraphicalEffects

// The main column's blur while a panel stands over it, as its layer's
// effect: the layer's source is the column, whose away (0 to 1) says how
// far it has gone back.
FastBlur {
    readonly property real away: source && source.sourceItem ? source.sourceItem.away : 0
    radius: 16 * away
}
