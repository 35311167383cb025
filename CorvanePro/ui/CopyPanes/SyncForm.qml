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
        title: Texts.pick("First folder", "Premier dossier", "Primera carpeta")
        url: form.pane ? form.pane.folderA : ""
        chooseEnabled: !form.busy
        onChoose: form.pane.chooseSyncFolder("A")
    }
    FolderRow {
        objectName: "folderRowB"
        width: form.width
        title: Texts.pick("Second folder", "Second dossier", "Segunda carpeta")
        url: form.pane ? form.pane.folderB : ""
        chooseEnabled: !form.busy
        onChoose: form.pane.chooseSyncFolder("B")
    }
    Text {
        width: form.width
        wrapMode: Text.Wrap
        text: Texts.pick("Both folders end up with the same files. What was deleted on one side is moved, on the other, to a folder named “Corvane Sync Trash”: nothing is erased. A file changed on both sides is kept in both versions.",
                         "Les deux dossiers finissent avec les mêmes fichiers. Ce qui a été supprimé d’un côté est déplacé, de l’autre, dans un dossier « Corvane Sync Trash » : rien n’est effacé. Un fichier modifié des deux côtés est gardé dans ses deux versions.",
                         "Las dos carpetas terminan con los mismos archivos. Lo que se borró en un lado se mueve, en el otro, a una carpeta llamada “Corvane Sync Trash”: no se borra nada. Un archivo cambiado en ambos lados se conserva en sus dos versiones.")
        font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.secondary
    }
    PaneSwitch {
        objectName: "syncVerifySwitch"
        width: form.width
        enabled: !form.busy
        checked: !!form.pane && form.pane.verify
        onToggled: form.pane.verify = checked
        text: Texts.pick("Verify: read every copy back and compare it with the original (SHA-256)",
                         "Vérifier : relire chaque copie et la comparer à l’original (SHA-256)",
                         "Verificar: releer cada copia y compararla con el original (SHA-256)")
    }
    Text {
        objectName: "nestedWarning"
        visible: !!form.pane && form.pane.syncFoldersNested
        width: form.width
        wrapMode: Text.Wrap
        text: Texts.pick("One of the folders is inside the other.", "L’un des dossiers est dans l’autre.",
                         "Una de las carpetas está dentro de la otra.")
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
            text: Texts.pick("Preview", "Aperçu", "Vista previa")
            enabled: !!form.pane && form.pane.folderA !== "" && form.pane.folderB !== "" && !form.pane.syncFoldersNested
                     && !form.busy
            onClicked: form.pane.previewSync()
        }
        GlowButton {
            objectName: "synchroniseButton"
            colors: Theme.violetPalette
            symbol: "arrow.triangle.2.circlepath"
            text: Texts.pick("Synchronise", "Synchroniser", "Sincronizar")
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
