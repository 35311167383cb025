import QtQuick
import CorvanePro.Foundation

// A symbol by name, drawn from the icon font through the symbol table.
// ink (a palette) paints it with the gradient ink; empty: plain colour.
Item {
    id: root
    property string symbol
    property real pointSize: 13
    property color color: Theme.primary
    property var ink: []
    property bool inkActive: true
    implicitWidth: glyph.implicitWidth
    implicitHeight: glyph.implicitHeight

    Text {
        id: glyph
        anchors.centerIn: parent
        text: Symbols.glyph(root.symbol)
        font.family: Symbols.fontFamily
        font.pointSize: 0.75 * root.pointSize * 1.2
        color: root.ink.length > 0 ? (root.inkActive ? "white" : Theme.hierarchicalSecondary) : root.color
        visible: root.ink.length === 0 || !root.inkActive
        renderType: Text.QtRendering
    }
    // the gradient ink is made only for a symbol that has one: most have
    // none, and an ink is an offscreen layer with its objects
    Loader {
        anchors.fill: glyph
        active: root.ink.length > 0
        visible: root.inkActive
        // Qt 6.4's Loader cannot make bound components, so this file's components read its ids unbound
        // qmllint disable unqualified
        sourceComponent: InkFill {
            source: glyph
            colors: root.ink
        }
        // qmllint enable unqualified
    }
}
