import QtQuick
import CorvanePro.Foundation
// The two-way sync form after a preview with nothing to do.
CopyScene {
    prepare: function (pane) {
        pane.syncMode = true
        pane.syncFolderChosen("A", "file:///home/ana/Work")
        pane.syncFolderChosen("B", "file:///media/ana/TRIP/Work")
        pane.syncPlan = { token: 1, folderA: pane.folderA, folderB: pane.folderB, key: pane.syncKey, actionCount: 0,
                          actions: [], noteCount: 0, notes: [], caution: false, toB: 0, toA: 0, trashA: 0, trashB: 0,
                          conflicts: 0, folders: 0, bytesToB: 0, bytesToA: 0 }
    }
}
