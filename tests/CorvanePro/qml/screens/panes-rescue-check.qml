import QtQuick
import CorvanePro.Foundation
import CorvanePro.ToolPanes
PaneFrame {
    height: 560
    palette: Theme.greenPalette
    toolTitle: Texts.pick("Rescue", "Secours", "Rescate")
    toolSubtitle: Texts.pick("Check, repair, recover deleted files", "Vérifier, réparer, récupérer des fichiers", "Verificar, reparar, recuperar archivos")
    RescuePane {
        width: 576
        model: FakeDiskModel {}
        tools: FakeDiskTools {
            Component.onCompleted: {
                check.report.append({ label: Texts.pick("File records read", "Enregistrements lus", "Registros leídos"), value: "12408" })
                check.report.append({ label: Texts.pick("Lost files", "Fichiers perdus", "Archivos perdidos"), value: "0" })
                check.report.append({ label: Texts.pick("Damaged folder indexes", "Index de dossiers endommagés", "Índices de carpeta dañados"), value: "3" })
            }
        }
    }
}
