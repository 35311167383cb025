import QtQuick
import CorvanePro.Foundation
import CorvanePro.ToolPanes

// The byte map of a deep scan (wipe off) or of a clone (wipe on): 80
// columns of cells in drive order, then the legend.
Item {
    id: root
    property var cells: []          // a list of kinds
    property bool wipe: false
    property var wipeLabels: []
    implicitWidth: 520
    implicitHeight: card.height + 8 + legend.implicitHeight

    function cellColor(kind) {
        if (wipe) {
            if (kind === 1) return "#FF6B4A"
            if (kind === 2) return "#30D158"
            return Qt.rgba(142 / 255, 142 / 255, 147 / 255, 0.55)
        }
        if (kind === 1) return "#2F7BFF"
        if (kind === 2) return "#30D158"
        if (kind === 3) return "#8E8E93"
        return Theme.dark ? Qt.rgba(1, 1, 1, 0.10) : Qt.rgba(0, 0, 0, 0.08)
    }
    readonly property var legendKinds: wipe ? [0, 1, 2] : [0, 1, 2, 3]
    function legendLabel(kind) {
        if (wipe) {
            if (wipeLabels.length === 3) return wipeLabels[kind]
            return [Texts.pick("Old content", "Ancien contenu", "Contenido antiguo"),
                    Texts.pick("Overwritten", "Écrasé", "Sobrescrito"),
                    Texts.pick("Read back and checked", "Relu et vérifié", "Releído y comprobado")][kind]
        }
        return [Texts.pick("Not read yet", "Pas encore lu", "Aún sin leer"),
                Texts.pick("Read", "Lu", "Leído"),
                Texts.pick("File found", "Fichier trouvé", "Archivo encontrado"),
                Texts.pick("In use by current files", "Occupé par les fichiers actuels", "Ocupado por archivos actuales")][kind]
    }

    Rectangle {
        id: card
        width: root.width; height: 20 * 7 + 16
        radius: 12
        color: Theme.alpha(Theme.primary, 0.04)
        Canvas {
            id: grid
            anchors.fill: parent; anchors.margins: 8
            onPaint: {
                const ctx = getContext("2d")
                ctx.reset()
                const cells = root.cells
                const n = cells ? cells.length : 0
                if (n === 0) return
                const rows = n <= 80 ? 1 : Math.ceil(n / 80)
                const cw = width / 80, rh = height / rows
                for (let i = 0; i < n; ++i) {
                    const kind = Number(cells[i])
                    ctx.fillStyle = root.cellColor(kind)
                    ctx.fillRect(cw * (i % 80) + 0.6, rh * Math.floor(i / 80) + 0.6, cw - 1.2, rh - 1.2)
                }
            }
        }
    }
    onCellsChanged: grid.requestPaint()
    onWipeChanged: grid.requestPaint()
    Row {
        id: legend
        y: card.height + 8
        spacing: 14
        Repeater {
            model: root.legendKinds
            delegate: Row {
                spacing: 5
                Rectangle { width: 10; height: 10; radius: 2; color: root.cellColor(modelData); anchors.verticalCenter: parent.verticalCenter }
                Text {
                    text: root.legendLabel(modelData)
                    font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.secondary
                }
            }
        }
    }
}
