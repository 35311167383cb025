import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import CorvanePro.ToolPanes
PaneFrame {
    height: 720
    toolTitle: Sample.pick(Texts.language, "Format", "Formater", "Formatear")
    toolSubtitle: Sample.pick(Texts.language, "Erase and start fresh", "Effacer et repartir de zéro", "Borrar y empezar de nuevo")
    FormatPane {
        id: pane
        width: 576
        tools: FakeDiskTools {}
        model: FakeDiskModel {}
        diskID: "disk5"
        choice: "exfat"
    }
    // once the window is up (the picture program calls begin)
    function begin() { pane.confirmErase() }
}
