import QtQuick
import CorvanePro.Foundation
// The two-way sync form after a preview whose plan carries a caution.
CopyScene {
    prepare: function (pane) {
        pane.syncMode = true
        pane.syncFolderChosen("A", "file:///home/ana/Work")
        pane.syncFolderChosen("B", "file:///media/ana/TRIP/Office")
        const actions = [
            { id: 1, kind: "copy", side: "A", path: "plans/budget.ods", keptAs: "", size: 48211 },
            { id: 2, kind: "copy", side: "B", path: "notes/meeting.txt", keptAs: "", size: 1204 },
            { id: 3, kind: "makeFolder", side: "B", path: "plans/2025", keptAs: "", size: 0 },
            { id: 4, kind: "conflict", side: "A", path: "report.odt", keptAs: "report (Office 2026-12-15).odt", size: 0 },
            { id: 5, kind: "trash", side: "B", path: "old/draft.txt", keptAs: "", size: 0 },
            { id: 6, kind: "removeFolder", side: "A", path: "old/empty", keptAs: "", size: 0 },
        ]
        pane.syncPlan = { token: 1, folderA: pane.folderA, folderB: pane.folderB, key: pane.syncKey, actionCount: 6,
                          actions: actions, noteCount: 1, notes: [["case", "Photos/IMG_1.JPG"]], caution: true,
                          toB: 1, toA: 1, trashA: 0, trashB: 14, conflicts: 1, folders: 2, bytesToB: 48211, bytesToA: 1204 }
    }
}
