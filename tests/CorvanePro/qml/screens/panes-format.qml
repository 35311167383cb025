import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import CorvanePro.ToolPanes
PaneFrame {
    height: 720
    toolTitle: Sample.pick(Texts.language, "Format", "Formater", "Formatear")
    toolSubtitle: Sample.pick(Texts.language, "Erase and start fresh", "Effacer et repartir de zéro", "Borrar y empezar de nuevo")
    FormatPane {
        width: 576
        tools: FakeDiskTools {}
        model: FakeDiskModel {}
        settings: QtObject { function resizeEnabled() { return true } }
        diskID: "disk4s2"
        label: "Photos 2"
    }
}
