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
        diskID: "disk4"
        split: true
        plans: [{ id: "a", name: "Work", choice: "ntfs", share: 60 }, { id: "b", name: "Camera", choice: "exfat", share: 30 },
                { id: "c", name: "", choice: "apfs", share: 50 }]
    }
}
