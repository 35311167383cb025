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
        diskID: "disk4"
        split: true
        plans: [{ id: "a", name: "Work", choice: "ntfs", share: 60 }, { id: "b", name: "Camera", choice: "exfat", share: 30 },
                { id: "c", name: "", choice: "apfs", share: 50 }]
    }
}
