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
            { kind: 1, label: Texts.pick("In good shape", "En bon état", "En buen estado") },
            { kind: 2, label: Texts.pick("Fragmented", "Fragmenté", "Fragmentado") },
            { kind: 3, label: Texts.pick("Being written", "En cours d’écriture", "Escribiéndose") },
            { kind: 4, label: Texts.pick("Defragmented", "Défragmenté", "Desfragmentado") },
            { kind: 5, label: Texts.pick("File table", "Table des fichiers", "Tabla de archivos") },
            { kind: 0, label: Texts.pick("Free", "Libre", "Libre") },
        ]
    }
    Text {
        objectName: "zoomNote"
        width: root.width
        visible: !!root.coverage && root.coverage.shown !== undefined && Number(root.coverage.shown) < Number(root.coverage.total)
        text: visible ? Texts.pick("Zoomed in: this shows the ", "Vue agrandie : voici les ", "Vista ampliada: se muestran los ")
                        + Texts.byteCount(Number(root.coverage.shown))
                        + Texts.pick(" of the drive that hold data. The rest of its ",
                                     " du disque qui contiennent des données. Le reste de ses ",
                                     " del disco que contienen datos. El resto de sus ")
                        + Texts.byteCount(Number(root.coverage.total))
                        + Texts.pick(" is empty and left out.", " est vide et n’est pas affiché.", " está vacío y no se muestra.")
                      : ""
        wrapMode: Text.Wrap
        font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.secondary
    }
}
