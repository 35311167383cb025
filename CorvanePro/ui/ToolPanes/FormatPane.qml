import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.ToolPanes

// The format tool: a disk or partition, its partitions as a bar, a file
// system and a name, or a whole disk split into planned partitions; then
// erase after a confirmation. Every action starts one run of the tools
// controller and returns; the tools window shows progress and outcome.
//   tools: ToolCenter; model: AppModel; settings: AppSettings
Item {
    id: pane
    property var tools: null
    property var model: null
    property var settings: null

    property string diskID: ""
    property string choice: "ntfs"
    property string label: ""
    property bool split: false
    property var plans: [newPlan(), newPlan()]
    property var toDelete: null
    property var toResize: null
    // the drive the resize sheet left unmounted, mounted again once no tool runs
    property string pendingRemount: ""

    function newPlan() { return { id: "plan-" + Math.random(), name: "", choice: "ntfs", share: 50 } }

    readonly property var toolDisks: model && model.toolDisks ? model.toolDisks : []
    readonly property bool busy: !!(tools && tools.running)
    readonly property var menuDisks: toolDisks.filter(d => !DiskPanes.isEfi(d.mediaContent || "")
                                                      && !(tools && tools.holdsSystemDisk(d.bsdName)))
    readonly property var selectedDisk: {
        for (const d of toolDisks) if (d.bsdName === diskID) return d
        return null
    }
    readonly property var parentDisk: {
        const s = selectedDisk
        if (!s) return null
        if (s.isWhole) return s
        for (const d of toolDisks) if (d.bsdName === s.wholeBSDName && d.isWhole) return d
        return null
    }
    readonly property var slices: {
        const p = parentDisk
        if (!p) return []
        return toolDisks.filter(d => d.wholeBSDName === p.bsdName && !d.isWhole)
    }
    readonly property bool splitMode: split && !!selectedDisk && !!selectedDisk.isWhole
    readonly property var fileSystems: tools && tools.fileSystemChoiceNames ? tools.fileSystemChoiceNames() : DiskPanes.allFileSystems()
    function resizeEnabled() { return !!(settings && settings.resizeEnabled && settings.resizeEnabled()) }

    // ---- actions ----
    function format() {
        const d = selectedDisk
        if (!d) return
        tools.formatDisk(d.bsdName, choice, label)
    }
    function partition() {
        const d = selectedDisk
        if (!d) return
        tools.partitionDisk(d.bsdName, plans.map(p => ({ name: p.name, choice: p.choice, share: p.share })))
    }
    function confirmErase() { eraseDialog.open() }
    function reformat(info) { split = false; diskID = info.bsdName }
    function requestDelete(info) { toDelete = info; deleteDialog.open() }
    function deletePartition() {
        const d = toDelete
        if (!d) return
        if (diskID === d.bsdName) diskID = d.wholeBSDName
        tools.deletePartitionOf(d.bsdName)
    }
    function requestResize(info) { toResize = info; resizeSheet.open() }
    function confirmText() {
        return Texts.pick("Erase “", "Effacer « ", "¿Borrar “") + (selectedDisk ? DiskPanes.diskLabel(selectedDisk) : "")
            + Texts.pick("”?", " » ?", "”?")
    }
    function confirmActionText() {
        if (splitMode)
            return Texts.pick("Erase and create ", "Effacer et créer ", "Borrar y crear ") + plans.length
                + Texts.pick(" partitions", " partitions", " particiones")
        return Texts.pick("Erase and format as ", "Effacer et formater en ", "Borrar y formatear como ") + DiskPanes.fileSystemTitle(choice)
    }
    function remountIfIdle() {
        if (pendingRemount !== "" && !busy) {
            const name = pendingRemount
            pendingRemount = ""
            if (model && model.mount) model.mount(name, false)
        }
    }
    onBusyChanged: remountIfIdle()

    implicitWidth: 560
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: pane.width
        spacing: 12

        DiskMenu {
            objectName: "formatDiskMenu"
            width: parent.width
            title: Texts.pick("Disk or partition", "Disque ou partition", "Disco o partición")
            disks: pane.menuDisks
            selection: pane.diskID
            onPicked: tag => pane.diskID = tag
        }
        PartitionLayoutView {
            objectName: "partitionBar"
            visible: !!pane.parentDisk && pane.slices.length > 0
            width: parent.width
            disk: pane.parentDisk || ({})
            slices: pane.slices
            selectedID: pane.diskID
            busy: pane.busy
            resizeOffered: pane.resizeEnabled()
            onReformat: info => pane.reformat(info)
            onDeleteRequested: info => pane.requestDelete(info)
            onResize: info => pane.requestResize(info)
        }
        ToggleSwitch {
            id: splitSwitch
            objectName: "splitSwitch"
            visible: !!pane.selectedDisk && !!pane.selectedDisk.isWhole
            checked: pane.split
            onToggled: pane.split = checked
            text: Texts.pick("Split the disk into several partitions", "Diviser le disque en plusieurs partitions",
                             "Dividir el disco en varias particiones")
            font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
        }
        PartitionEditor {
            objectName: "partitionEditor"
            visible: pane.splitMode
            width: parent.width
            plans: pane.plans
            totalBytes: pane.selectedDisk ? Number(pane.selectedDisk.mediaSize) : 0
            choices: pane.fileSystems
            onEdited: next => pane.plans = next
        }
        ChoiceChips {
            objectName: "fileSystemChips"
            visible: !pane.splitMode
            width: parent.width
            choices: pane.fileSystems
            selection: pane.choice
            colors: Theme.amberPalette
            title: v => DiskPanes.fileSystemTitle(v)
            onPicked: v => pane.choice = v
        }
        Text {
            objectName: "fileSystemDetail"
            visible: !pane.splitMode
            width: parent.width
            wrapMode: Text.Wrap
            text: Texts.language < 0 ? "" : DiskPanes.fileSystemDetail(pane.choice)
            font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
            color: Theme.secondary
        }
        Row {
            visible: !pane.splitMode
            spacing: 8
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: Texts.pick("Name", "Nom", "Nombre")
                font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                color: Theme.primary
            }
            TextField {
                palette.button: Theme.dark ? "#3A3B42" : "#FFFFFF"
                palette.buttonText: Theme.primary
                palette.base: Theme.dark ? "#2B2C32" : "#FFFFFF"
                palette.text: Theme.primary
                palette.window: Theme.dark ? "#2B2C32" : "#FFFFFF"
                palette.windowText: Theme.primary
                placeholderTextColor: Theme.secondary
                palette.mid: Theme.alpha(Theme.primary, 0.25)
                palette.dark: Theme.alpha(Theme.primary, 0.4)
                palette.light: Theme.dark ? "#45464E" : "#F4F4F6"
                objectName: "volumeName"
                width: 240
                placeholderText: Texts.pick("Untitled", "Sans titre", "Sin título")
                text: pane.label
                onTextEdited: pane.label = text
                font.pointSize: 0.75 * 12.5; font.family: Theme.roundedFamily
            }
        }
        Banner {
            objectName: "eraseWarning"
            width: parent.width
            colors: Theme.redPalette
            symbol: "exclamationmark.triangle.fill"
            text: pane.selectedDisk && pane.selectedDisk.isWhole
                  ? Texts.pick("Everything on the whole disk, every partition included, will be erased.",
                               "Tout le contenu du disque entier, toutes partitions comprises, sera effacé.",
                               "Se borrará todo el disco completo, incluidas todas sus particiones.")
                  : Texts.pick("Everything on this partition will be erased.", "Tout le contenu de cette partition sera effacé.",
                               "Se borrará todo el contenido de esta partición.")
        }
        GlowButton {
            objectName: "eraseButton"
            colors: Theme.redPalette
            symbol: "eraser.fill"
            text: pane.splitMode ? Texts.pick("Erase and partition…", "Effacer et partitionner…", "Borrar y particionar…")
                                 : Texts.pick("Erase and format…", "Effacer et formater…", "Borrar y formatear…")
            enabled: !!pane.selectedDisk && !pane.busy
            onClicked: pane.confirmErase()
        }
    }

    ConfirmDialog {
        id: eraseDialog
        objectName: "eraseDialog"
        title: Texts.language < 0 ? "" : pane.confirmText()
        message: Texts.pick("This cannot be undone.", "Cette action est irréversible.", "Esta acción no se puede deshacer.")
        actionText: Texts.language < 0 ? "" : pane.confirmActionText()
        onAccepted: pane.splitMode ? pane.partition() : pane.format()
    }
    ConfirmDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: Texts.language < 0 ? "" : Texts.pick("Delete the partition “", "Supprimer la partition « ", "¿Eliminar la partición “")
               + (pane.toDelete ? DiskPanes.diskLabel(pane.toDelete) : "") + Texts.pick("”?", " » ?", "”?")
        message: Texts.pick("Everything on this partition is erased and its space becomes free. The other partitions of the disk are not touched. This cannot be undone.",
                            "Tout le contenu de cette partition est effacé et son espace devient libre. Les autres partitions du disque ne sont pas touchées. Cette action est irréversible.",
                            "Se borra todo el contenido de esta partición y su espacio queda libre. Las demás particiones del disco no se tocan. Esta acción no se puede deshacer.")
        actionText: Texts.pick("Delete this partition", "Supprimer cette partition", "Eliminar esta partición")
        onAccepted: pane.deletePartition()
    }
    ResizeSheet {
        id: resizeSheet
        objectName: "resizeSheet"
        tools: pane.tools
        part: pane.toResize
        onDismissed: resizing => {
            const name = pane.toResize ? pane.toResize.bsdName : ""
            pane.toResize = null
            if (!resizing && name !== "") {
                pane.pendingRemount = name
                pane.remountIfIdle()
            }
        }
    }
}
