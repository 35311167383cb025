import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import CorvanePro.ToolPanes
PaneFrame {
    height: 500
    palette: Theme.greenPalette
    toolTitle: Sample.pick(Texts.language, "Rescue", "Secours", "Rescate")
    toolSubtitle: Sample.pick(Texts.language, "Check, repair, recover deleted files", "Vérifier, réparer, récupérer des fichiers", "Verificar, reparar, recuperar archivos")
    RescuePane {
        width: 576
        model: FakeDiskModel {}
        recovering: true
        driveID: "disk4s3"
        tools: FakeDiskTools {
            rescueDriveID: "disk4s3"
            deletedFiles: [
                { record: 1, size: 3400000, state: 0, name: "photo-0001.jpg", carved: true },
                { record: 2, size: 1200000, state: 0, name: "photo-0002.png", carved: true },
                { record: 3, size: 88000000, state: 0, name: "video-0001.mp4", carved: true },
                { record: 4, size: 45000, state: 0, name: "document-0001.pdf", carved: true },
            ]
        }
    }
}
