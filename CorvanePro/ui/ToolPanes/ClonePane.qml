pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import CorvanePro.Foundation
import CorvanePro.ToolPanes

// The clone tool: a source disk or volume copied block by block onto
// another disk (after a confirmation) or into a new image file, read back
// when asked; the live block map and a progress line while it runs.
//   tools: ToolCenter; model: AppModel; settings: AppSettings
Item {
    id: pane
    property var tools: null
    property var model: null
    property var settings: null

    property string sourceID: ""
    property string destinationID: ""
    property bool toImage: false
    property string imageURL: ""
    property bool verify: true
    // the moment the progress line is made for, moved on once a second while a clone runs
    property date now: new Date()

    readonly property var toolDisks: model && model.toolDisks && model.toolDisks.items ? model.toolDisks.items : []
    readonly property bool busy: !!(tools && tools.running)
    function find(name) {
        for (const d of toolDisks) if (d.bsdName === name) return d
        return null
    }
    function offered(d) {
        return !DiskPanes.isEfi(d.mediaContent || "") && !(tools && tools.holdsSystemDisk && tools.holdsSystemDisk(d.bsdName))
    }
    readonly property var sourceDisk: find(sourceID)
    readonly property var destinationDisk: find(destinationID)
    readonly property bool ready: !!sourceDisk && (toImage ? imageURL !== "" : !!destinationDisk)
    readonly property var sourceList: toolDisks.filter(d => offered(d))
    readonly property var destinationList: toolDisks.filter(d => {
        if (d.bsdName === sourceID || !offered(d)) return false
        const s = sourceDisk
        if (s) {
            if (d.isWhole && d.bsdName === s.wholeBSDName) return false
            if (s.isWhole && d.wholeBSDName === s.bsdName) return false
        }
        return true
    })
    readonly property var wipeMap: DiskPanes.mapCells(tools ? tools.clone.map : [])
    readonly property int mapCells: wipeMap.length
    readonly property bool showsMap: !!tools && tools.running === "clone" && mapCells > 0

    function suggestedImageName() {
        const s = sourceDisk
        return (s && s.volumeName ? s.volumeName : "disk") + ".img"
    }
    function progressText(date) {
        const cells = wipeMap
        const n = cells.length
        const total = tools ? Number(tools.clone.bytes) : 0
        if (n === 0 || total < 1) return ""
        let done = 0, checked = 0
        for (let i = 0; i < n; ++i) {
            const k = Number(cells[i])
            if (k !== 0) ++done
            if (k === 2) ++checked
        }
        const amount = Math.trunc((checked > 0 ? checked : done) * total / n)
        let text = Texts.args(checked > 0 ? qsTr("Comparing: %1 of %2 checked") : qsTr("%1 of %2 copied"),
                              [Texts.byteCount(amount), Texts.byteCount(total)])
        const left = timeLeftText(date)
        if (left !== "") text += " · " + left
        return text
    }
    function timeLeftText(date) {
        const started = tools ? tools.clone.started : undefined
        const progress = tools ? tools.progress : undefined
        if (!started || isNaN(started.getTime()) || progress === undefined || progress === null) return ""
        return DiskPanes.timeLeftText(Number(progress), (date.getTime() - started.getTime()) / 1000)
    }

    // ---- actions ----
    function cloneClicked() {
        if (!toImage) { confirmDialog.open(); return }
        const s = sourceDisk
        if (!s) return
        tools.clone.cloneDisk(s.bsdName, "", imageURL, verify)
    }
    function cloneOntoDisk() {
        const s = sourceDisk, d = destinationDisk
        if (!s || !d) return
        tools.clone.cloneDisk(s.bsdName, d.bsdName, "", verify)
    }
    function chooseImage() {
        const dialog = saveDialog.createObject(pane) as FileDialog
        dialog.open()
    }

    Timer {
        interval: 1000; repeat: true
        running: pane.showsMap
        onTriggered: pane.now = new Date()
    }

    implicitWidth: 560
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: pane.width
        spacing: 12

        Column {
            visible: pane.showsMap
            width: parent.width
            spacing: 6
            CarveMapView {
                objectName: "cloneMap"
                width: parent.width
                cells: DiskPanes.mapBytes(pane.tools ? pane.tools.clone.map : [])
                wipe: true
                wipeLabels: [qsTr("Not copied yet"),
                             qsTr("Copied"),
                             qsTr("Compared with the source")]
            }
            Text {
                objectName: "cloneProgress"
                text: Texts.language < 0 || !pane.showsMap ? "" : pane.progressText(pane.now)
                font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                color: Theme.secondary
            }
        }
        DiskMenu {
            objectName: "sourceMenu"
            width: parent.width
            title: qsTr("Copy from")
            disks: pane.sourceList
            selection: pane.sourceID
            onPicked: tag => pane.sourceID = tag
        }
        PaneSegmented {
            objectName: "targetControl"
            width: Math.min(420, parent.width)
            labels: [qsTr("To another disk"),
                     qsTr("To an image file")]
            current: pane.toImage ? 1 : 0
            onPicked: i => pane.toImage = i === 1
        }
        Row {
            visible: pane.toImage
            spacing: 8
            GlassButton {
                objectName: "chooseImageButton"
                compact: true
                text: qsTr("Choose where to save…")
                onClicked: pane.chooseImage()
            }
            Text {
                objectName: "imagePath"
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, column.width - 220)
                elide: Text.ElideMiddle
                text: pane.imageURL === "" ? qsTr("No file chosen")
                                           : DiskPanes.abbreviatedPath(pane.imageURL)
                font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
                color: Theme.secondary
            }
        }
        DiskMenu {
            objectName: "destinationMenu"
            visible: !pane.toImage
            width: parent.width
            title: qsTr("Onto")
            disks: pane.destinationList
            selection: pane.destinationID
            onPicked: tag => pane.destinationID = tag
        }
        ToggleSwitch {
            id: verifySwitch
            objectName: "verifySwitch"
            checked: pane.verify
            onToggled: pane.verify = checked
            text: qsTr("Read the copy back and compare it with the source")
            font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: Theme.roundedFamily
        }
        Text {
            width: parent.width
            wrapMode: Text.Wrap
            text: qsTr("Every block is copied as it is, so the result is identical whatever the file system: NTFS, exFAT, APFS, Linux. The destination must be at least as large as the source.")
            font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
            color: Theme.secondary
        }
        GlowButton {
            objectName: "cloneButton"
            colors: pane.toImage ? Theme.deepBluePalette : Theme.redPalette
            symbol: "doc.on.doc.fill"
            text: qsTr("Clone…")
            enabled: pane.ready && !pane.busy
            onClicked: pane.cloneClicked()
        }
    }

    ConfirmDialog {
        id: confirmDialog
        objectName: "cloneDialog"
        title: Texts.language < 0 ? "" : qsTr("Overwrite “%1”?")
               .arg(pane.destinationDisk ? DiskPanes.diskLabel(pane.destinationDisk) : "")
        message: qsTr("Everything on the destination will be replaced by a copy of the source. This cannot be undone.")
        actionText: qsTr("Erase it and clone")
        onAccepted: pane.cloneOntoDisk()
    }
    Component {
        id: saveDialog
        FileDialog {
            id: imageDialog
            fileMode: FileDialog.SaveFile
            nameFilters: ["*.img"]
            defaultSuffix: "img"
            acceptLabel: qsTr("Save")
            selectedFile: DiskPanes.homeFileUrl(pane.suggestedImageName())
            onAccepted: {
                if (String(imageDialog.selectedFile) !== "")
                    pane.imageURL = String(imageDialog.selectedFile)
                imageDialog.destroy()
            }
            onRejected: imageDialog.destroy()
        }
    }
}
