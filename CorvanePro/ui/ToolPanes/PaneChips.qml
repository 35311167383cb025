import QtQuick
import CorvanePro.Foundation
import CorvanePro.ToolPanes

// Equally wide chips in as many columns of at least 96 as fit; the chosen
// one filled with the palette. picked(value) reports a click.
Item {
    id: root
    property var choices: []
    property var selection
    property var colors: Theme.amberPalette
    property var title: v => String(v)
    signal picked(var value)

    readonly property int columns: Math.max(1, Math.min(choices.length, Math.floor((width + 8) / (96 + 8))))
    readonly property real chipWidth: (width - 8 * (columns - 1)) / columns
    implicitWidth: 5 * 104
    implicitHeight: grid.implicitHeight

    Grid {
        id: grid
        columns: root.columns
        columnSpacing: 8; rowSpacing: 8
        Repeater {
            model: root.choices
            delegate: Item {
                id: chip
                objectName: "chip_" + modelData
                readonly property bool on: modelData === root.selection
                width: root.chipWidth
                height: label.implicitHeight + 14
                Fill {
                    anchors.fill: parent; radius: 10; colors: root.colors
                    opacity: chip.on ? 1 : 0
                    Behavior on opacity { Spring { response: 0.25; dampingFraction: 0.8 } }
                }
                Rectangle {
                    anchors.fill: parent; radius: 10
                    color: chip.on ? "transparent" : Theme.alpha(Theme.primary, 0.06)
                    border.width: 0.8
                    border.color: chip.on ? Qt.rgba(1, 1, 1, 0.3) : Theme.alpha(Theme.primary, 0.1)
                }
                Text {
                    id: label
                    anchors.centerIn: parent
                    width: parent.width - 8
                    horizontalAlignment: Text.AlignHCenter
                    text: root.title(modelData)
                    fontSizeMode: Text.HorizontalFit; minimumPointSize: 0.75 * 12 * 0.8
                    font.pointSize: 0.75 * 12; font.bold: true; font.family: Theme.roundedFamily
                    color: chip.on ? "white" : Theme.primary
                    elide: Text.ElideRight
                }
                TapHandler { onTapped: root.picked(modelData) }
            }
        }
    }
}
