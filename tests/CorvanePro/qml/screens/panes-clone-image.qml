import QtQuick
import CorvanePro.Foundation
import CorvanePro.ToolPanes
PaneFrame {
    height: 520
    palette: Theme.deepBluePalette
    toolTitle: Texts.pick("Clone", "Cloner", "Clonar")
    toolSubtitle: Texts.pick("An exact copy, any file system", "Une copie exacte, tout système de fichiers", "Una copia exacta, cualquier sistema de archivos")
    ClonePane {
        width: 576
        model: FakeDiskModel {}
        tools: FakeDiskTools {}
        sourceID: "disk4s3"
        toImage: true
        imageURL: "file:///root/Backups/CAMERA.img"
    }
}
