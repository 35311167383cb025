import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import CorvanePro.ToolPanes
PaneFrame {
    height: 640
    palette: Theme.deepBluePalette
    toolTitle: Sample.pick(Texts.language, "Clone", "Cloner", "Clonar")
    toolSubtitle: Sample.pick(Texts.language, "An exact copy, any file system", "Une copie exacte, tout système de fichiers", "Una copia exacta, cualquier sistema de archivos")
    ClonePane {
        width: 576
        model: FakeDiskModel {}
        tools: FakeDiskTools {
            running: "clone"
            progress: 0.45
            Component.onCompleted: {
                clone.bytes = 64000000000
                clone.started = new Date(new Date().getTime() - 1500000)
                const m = []
                for (let i = 0; i < 1600; ++i) m.push(i < 500 ? 2 : i < 720 ? 1 : 0)
                clone.map = m
            }
        }
        sourceID: "disk4"
        destinationID: "disk5"
    }
}
