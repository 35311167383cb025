import QtQuick
import CorvanePro.Foundation
import CorvanePro.Tools

// The defragmenter's cluster map with its legend and, when the map shows
// only the part of the drive that holds data, the zoom note.
//   cells: the map (bytes); coverage: { shown, total } or undefined
Column {
    id: root
    property var cells
    property var coverage
    readonly property alias grid: card.grid
    width: parent ? parent.width : 600
    spacing: 8

    MapCard {
        id: card
        width: root.width
        cells: root.cells
        mapKind: "defrag"
        legend: [
            { kind: 1, label: qsTr("In good shape") },
            { kind: 2, label: qsTr("Fragmented") },
            { kind: 3, label: qsTr("Being written") },
            { kind: 4, label: qsTr("Defragmented") },
            { kind: 5, label: qsTr("File table") },
            { kind: 0, label: qsTr("Free") },
        ]
    }
    Text {
        objectName: "zoomNote"
        width: root.width
        visible: !!root.coverage && root.coverage.shown !== undefined && Number(root.coverage.shown) < Number(root.coverage.total)
        text: visible ? Texts.args(qsTr("Zoomed in: this shows the %1 of the drive that hold data. The rest of its %2 is empty and left out."),
                                   [Texts.byteCount(Number(root.coverage.shown)), Texts.byteCount(Number(root.coverage.total))])
                      : ""
        wrapMode: Text.Wrap
        font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.secondary
    }
}
