import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import CorvanePro.ToolPanes
PaneFrame {
    height: 860
    palette: Theme.greenPalette
    toolTitle: Sample.pick(Texts.language, "Rescue", "Secours", "Rescate")
    toolSubtitle: Sample.pick(Texts.language, "Check, repair, recover deleted files", "Vérifier, réparer, récupérer des fichiers", "Verificar, reparar, recuperar archivos")
    RescuePane {
        width: 576
        model: FakeDiskModel {}
        tools: FakeDiskTools {
            carveMap: { const m = []; for (let i = 0; i < 1600; ++i) m.push(i < 1100 ? (i % 37 === 0 ? 2 : i % 11 === 0 ? 3 : 1) : 0); return m }
        }
        recovering: true
        driveID: "disk4s3"
    }
}
