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
                    { kind: 0, label: Texts.pick("Not read yet", "Pas encore lu", "Aún sin leer") },
                    { kind: 1, label: Texts.pick("Read", "Lu", "Leído") },
                    { kind: 2, label: Texts.pick("File found", "Fichier trouvé", "Archivo encontrado") },
                    { kind: 3, label: Texts.pick("In use by current files", "Occupé par les fichiers actuels", "Ocupado por archivos actuales") },
                ]
            const own = root.wipeLabels && root.wipeLabels.length === 3
            return [
                { kind: 0, label: own ? root.wipeLabels[0] : Texts.pick("Old content", "Ancien contenu", "Contenido anterior") },
                { kind: 1, label: own ? root.wipeLabels[1] : Texts.pick("Overwritten", "Écrasé", "Sobrescrito") },
                { kind: 2, label: own ? root.wipeLabels[2] : Texts.pick("Read back and checked", "Relu et vérifié", "Releído y comprobado") },
            ]
        }
    }
}
