import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import CorvanePro.ToolPanes
PaneFrame {
    height: 520
    palette: Theme.deepBluePalette
    toolTitle: Sample.pick(Texts.language, "Clone", "Cloner", "Clonar")
    toolSubtitle: Sample.pick(Texts.language, "An exact copy, any file system", "Une copie exacte, tout système de fichiers", "Una copia exacta, cualquier sistema de archivos")
    ClonePane {
        width: 576
        model: FakeDiskModel {}
        tools: FakeDiskTools {}
        sourceID: "disk4s3"
        toImage: true
        imageURL: "file:///root/Backups/CAMERA.img"
    }
}
