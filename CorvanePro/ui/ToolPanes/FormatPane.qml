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

    readonly property var toolDisks: model && model.toolDisks && model.toolDisks.items ? model.toolDisks.items : []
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
        tools.format.formatDisk(d.bsdName, choice, label)
    }
    function partition() {
        const d = selectedDisk
        if (!d) return
        tools.partition.partitionDisk(d.bsdName, plans.map(p => ({ name: p.name, choice: p.choice, share: p.share })))
    }
    function confirmErase() { eraseDialog.open() }
    function reformat(info) { split = false; diskID = info.bsdName }
    function requestDelete(info) { toDelete = info; deleteDialog.open() }
    function deletePartition() {
        const d = toDelete
        if (!d) return
        if (diskID === d.bsdName) diskID = d.wholeBSDName
        tools.partition.deletePartitionOf(d.bsdName)
    }
    function requestResize(info) { toResize = info; resizeSheet.open() }
    function confirmText() {
        return qsTr("Erase “%1”?").arg(selectedDisk ? DiskPanes.diskLabel(selectedDisk) : "")
    }
    function confirmActionText() {
        if (splitMode)
            return qsTr("Erase and create %1 partitions").arg(plans.length)
        return qsTr("Erase and format as %1").arg(DiskPanes.fileSystemTitle(choice))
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
            title: qsTr("Disk or partition")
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
            text: qsTr("Split the disk into several partitions")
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
                text: qsTr("Name")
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
                placeholderText: qsTr("Untitled")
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
                  ? qsTr("Everything on the whole disk, every partition included, will be erased.")
                  : qsTr("Everything on this partition will be erased.")
        }
        GlowButton {
            objectName: "eraseButton"
            colors: Theme.redPalette
            symbol: "eraser.fill"
            text: pane.splitMode ? qsTr("Erase and partition…")
                                 : qsTr("Erase and format…")
            enabled: !!pane.selectedDisk && !pane.busy
            onClicked: pane.confirmErase()
        }
    }

    ConfirmDialog {
        id: eraseDialog
        objectName: "eraseDialog"
        title: Texts.language < 0 ? "" : pane.confirmText()
        message: qsTr("This cannot be undone.")
        actionText: Texts.language < 0 ? "" : pane.confirmActionText()
        onAccepted: pane.splitMode ? pane.partition() : pane.format()
    }
    ConfirmDialog {
        id: deleteDialog
        objectName: "deleteDialog"
        title: Texts.language < 0 ? "" : qsTr("Delete the partition “%1”?")
               .arg(pane.toDelete ? DiskPanes.diskLabel(pane.toDelete) : "")
        message: qsTr("Everything on this partition is erased and its space becomes free. The other partitions of the disk are not touched. This cannot be undone.")
        actionText: qsTr("Delete this partition")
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
