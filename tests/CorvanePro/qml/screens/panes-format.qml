import QtQuick
import CorvanePro.Foundation
import CorvanePro.ToolPanes
PaneFrame {
    height: 720
    toolTitle: Texts.pick("Format", "Formater", "Formatear")
    toolSubtitle: Texts.pick("Erase and start fresh", "Effacer et repartir de zéro", "Borrar y empezar de nuevo")
    FormatPane {
        width: 576
        tools: FakeDiskTools {}
        model: FakeDiskModel {}
        settings: QtObject { function resizeEnabled() { return true } }
        diskID: "disk4s2"
        label: "Photos 2"
    }
}
