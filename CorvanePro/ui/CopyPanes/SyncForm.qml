import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import CorvanePro.Foundation
import CorvanePro.CopyPanes

// The two-way sync form: the two folders, what a sync does, the verify
// switch, the nested warning, the plan of the last preview, and the row of
// "Preview", "Synchronise" and the presets menu. Every value is the pane's.
Column {
    id: form
    property var pane: null
    readonly property bool busy: !!pane && pane.busy
    spacing: 10

    FolderRow {
        objectName: "folderRowA"
        width: form.width
        title: qsTr("First folder")
        url: form.pane ? form.pane.folderA : ""
        chooseEnabled: !form.busy
        onChoose: form.pane.chooseSyncFolder("A")
    }
    FolderRow {
        objectName: "folderRowB"
        width: form.width
        title: qsTr("Second folder")
        url: form.pane ? form.pane.folderB : ""
        chooseEnabled: !form.busy
        onChoose: form.pane.chooseSyncFolder("B")
    }
    Text {
        width: form.width
        wrapMode: Text.Wrap
        text: qsTr("Both folders end up with the same files. What was deleted on one side is moved, on the other, to a folder named “Corvane Sync Trash”: nothing is erased. A file changed on both sides is kept in both versions.")
        font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.secondary
    }
    PaneSwitch {
        objectName: "syncVerifySwitch"
        width: form.width
        enabled: !form.busy
        checked: !!form.pane && form.pane.verify
        onToggled: form.pane.verify = checked
        text: qsTr("Verify: read every copy back and compare it with the original (SHA-256)")
    }
    Text {
        objectName: "nestedWarning"
        visible: !!form.pane && form.pane.syncFoldersNested
        width: form.width
        wrapMode: Text.Wrap
        text: qsTr("One of the folders is inside the other.")
        font.pointSize: 0.75 * 12; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
        color: Theme.redPalette[0]
    }
    SyncPlanView {
        objectName: "planView"
        visible: !!form.pane && !!form.pane.syncPlan
        width: form.width
        pane: form.pane
    }
    RowLayout {
        width: form.width
        spacing: 8
        GlassButton {
            objectName: "previewButton"
            compact: true
            symbol: "eye.fill"
            text: qsTr("Preview")
            enabled: !!form.pane && form.pane.folderA !== "" && form.pane.folderB !== "" && !form.pane.syncFoldersNested
                     && !form.busy
            onClicked: form.pane.previewSync()
        }
        GlowButton {
            objectName: "synchroniseButton"
            colors: Theme.violetPalette
            symbol: "arrow.triangle.2.circlepath"
            text: qsTr("Synchronise")
            enabled: !!form.pane && form.pane.planBound && form.pane.syncPlan.actionCount > 0
                     && !(form.pane.syncPlan.caution && !form.pane.cautionAccepted)
                     && !form.pane.syncFoldersNested && !form.busy
            onClicked: form.pane.startSync()
        }
        PresetsMenu {
            objectName: "syncPresets"
            pane: form.pane
        }
        Item { Layout.fillWidth: true }
    }
}
