import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import CorvanePro.ToolPanes
PaneFrame {
    id: frame
    height: 720
    toolTitle: Sample.pick(Texts.language, "Format", "Formater", "Formatear")
    toolSubtitle: Sample.pick(Texts.language, "Erase and start fresh", "Effacer et repartir de zéro", "Borrar y empezar de nuevo")
    FakeDiskModel { id: disks }
    FakeDiskTools { id: tools; limits: ({ minimum: 18.4e9, current: 40e9, maximum: 52e9 }) }
    ResizeSheet {
        id: sheet
        tools: tools
        part: disks.toolDisks.items[2]
    }
    // once the window is up (the picture program calls begin)
    function begin() { sheet.open(); tools.answerMeasure(); sheet.gigabytes = "30"; sheet.addPartition = true; sheet.label = "Spare"; sheet.typed = "RESIZE" }
}
