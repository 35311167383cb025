import QtQuick
import Qt5Compat.GraphicalEffects

// A disabled glow button's face, its colours mostly washed out: the
// face's layer effect, read from this file only when a button is first
// disabled.
Desaturate {
    desaturation: 0.7
}
