import QtQuick
import CorvanePro.Foundation

// A byte map: what the deep scan has read (wipe off), or what a wipe or a
// clone has overwritten (wipe on), with its legend.
//   wipeLabels: the caller's three legend labels in wipe mode; else the defaults
Column {
    id: root
    property var cells
    property bool wipe: false
    property var wipeLabels: []
    readonly property alias grid: card.grid
    width: parent ? parent.width : 600
    spacing: 8

    MapCard {
        id: card
        width: root.width
        cells: root.cells
        mapKind: root.wipe ? "wipe" : "carve"
        legend: {
            if (!root.wipe)
                return [
                    { kind: 0, label: qsTr("Not read yet") },
                    { kind: 1, label: qsTr("Read") },
                    { kind: 2, label: qsTr("File found") },
                    { kind: 3, label: qsTr("In use by current files") },
                ]
            const own = root.wipeLabels && root.wipeLabels.length === 3
            return [
                { kind: 0, label: own ? root.wipeLabels[0] : qsTr("Old content") },
                { kind: 1, label: own ? root.wipeLabels[1] : qsTr("Overwritten") },
                { kind: 2, label: own ? root.wipeLabels[2] : qsTr("Read back and checked") },
            ]
        }
    }
}
