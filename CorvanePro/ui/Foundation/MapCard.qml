pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation

// A cell map's card and legend: the grid, 140 points high, on a faint
// rounded card, then one swatch and label per legend entry.
//   legend: [{ kind, label }], coloured by the map's own colour function
Column {
    id: root
    property alias cells: grid.cells
    property alias mapKind: grid.mapKind
    property var legend: []
    readonly property alias grid: grid
    width: parent ? parent.width : 600
    spacing: 8

    Item {
        objectName: "mapCard"
        width: root.width
        height: 140 + 16
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.alpha(Theme.primary, 0.05)
            border.width: 0.8
            border.color: Theme.alpha(Theme.primary, 0.08)
        }
        CellMap {
            id: grid
            objectName: "cellMap"
            x: 8; y: 8
            width: parent.width - 16
            height: 140
            dark: Theme.dark
        }
    }
    Flow {
        objectName: "legend"
        width: root.width
        spacing: 14
        Repeater {
            model: root.legend
            Row {
                id: entry
                required property var modelData
                objectName: "legendEntry_" + modelData.kind
                spacing: 5
                property alias swatchColor: swatch.color
                property alias label: text.text
                Rectangle {
                    id: swatch
                    anchors.verticalCenter: parent.verticalCenter
                    width: 10; height: 10; radius: 2
                    color: grid.mapKind === "defrag" ? MapColors.defragCellColor(entry.modelData.kind, Theme.dark)
                                                     : MapColors.carveCellColor(entry.modelData.kind, Theme.dark, grid.mapKind === "wipe")
                }
                Text {
                    id: text
                    anchors.verticalCenter: parent.verticalCenter
                    text: entry.modelData.label
                    font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.secondary
                }
            }
        }
    }
}
