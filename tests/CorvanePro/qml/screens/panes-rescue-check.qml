import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import CorvanePro.ToolPanes
PaneFrame {
    height: 560
    palette: Theme.greenPalette
    toolTitle: Sample.pick(Texts.language, "Rescue", "Secours", "Rescate")
    toolSubtitle: Sample.pick(Texts.language, "Check, repair, recover deleted files", "Vérifier, réparer, récupérer des fichiers", "Verificar, reparar, recuperar archivos")
    RescuePane {
        width: 576
        model: FakeDiskModel {}
        tools: FakeDiskTools {
            Component.onCompleted: {
                check.report.append({ label: Sample.pick(Texts.language, "File records read", "Enregistrements lus", "Registros leídos"), value: "12408" })
                check.report.append({ label: Sample.pick(Texts.language, "Lost files", "Fichiers perdus", "Archivos perdidos"), value: "0" })
                check.report.append({ label: Sample.pick(Texts.language, "Damaged folder indexes", "Index de dossiers endommagés", "Índices de carpeta dañados"), value: "3" })
            }
        }
    }
}
