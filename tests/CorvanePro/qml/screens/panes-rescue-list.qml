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
        id: pane
        width: 576
        model: FakeDiskModel {}
        recovering: true
        tools: FakeDiskTools {
            rescueDriveID: "disk4s2"
            deletedFiles: [
                { record: 41, size: 2480000, state: 0, modified: new Date(2026, 10, 28, 14, 5), name: "Holiday budget.xlsx", folder: "Users/anna/Documents", folderState: 1 },
                { record: 42, size: 8123000, state: 0, modified: new Date(2026, 10, 27, 9, 41), name: "IMG_4021.HEIC", folder: "$Recycle.Bin/S-1-5-21-1004", folderState: 1 },
                { record: 57, size: 0, state: 0, modified: new Date(2026, 10, 20, 18, 0), name: "notes.txt", folder: "Projects/2026/very/deep/folder/that/goes/on/and/on/Drafts", folderState: 2 },
                { record: 63, size: 356000000, state: 1, modified: new Date(2026, 9, 2, 11, 30), name: "A very long file name of a holiday film that does not fit on one line.mp4", folder: "", folderState: 0 },
                { record: 70, size: 91000, state: 2, modified: new Date(2026, 8, 12, 8, 15), name: "letter.docx", folder: "Users/anna/Desktop", folderState: 1 },
                { record: 71, size: 4096, state: 0, modified: new Date(2026, 8, 12, 8, 15), name: "Thumbs.db", folder: "Users/anna/Pictures", folderState: 1 },
            ]
        }
        Component.onCompleted: { files.toggle(0); files.toggle(2) }
    }
}
