import QtQuick
import Qt5Compat.GraphicalEffects

// A capacity ring's shadow, as its canvas's layer effect: the layer's
// source is the canvas, whose shadowColor it takes. Read from this file
// when the first ring is made.
DropShadow {
    radius: 6; samples: 13
    color: source && source.sourceItem ? source.sourceItem.shadowColor : "transparent"
}
