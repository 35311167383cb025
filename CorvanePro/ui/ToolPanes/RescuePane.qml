pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.ToolPanes

// The rescue tool: check and repair an NTFS drive, or recover deleted
// files (the file table or a deep scan) from the drive or disk chosen in
// the menu. The rescue list lives in the tools controller; the pane keeps
// the choice, the ticked files and the two list options.
//   tools: ToolCenter; model: AppModel; settings: AppSettings
Item {
    id: pane
    property var tools: null
    property var model: null
    property var settings: null

    property string driveID: ""
    property bool recovering: false
    property alias showSystem: files.showSystem
    property bool keepFolders: true

    readonly property alias files: files
    // the rescue: its drive and list (tools.deleted)
    readonly property var rescue: tools && tools.deleted ? tools.deleted : null
    DeletedFileModel { id: files; source: pane.rescue ? pane.rescue.files : null; language: Texts.language }

    readonly property var drives: model && model.drives && model.drives.items ? model.drives.items : []
    // a BitLocker volume still locked shows only its encryption: nothing to check or scan
    ReadableDrives {
        id: readable
        sourceModel: pane.model && pane.model.drives && pane.model.drives.rowCount ? pane.model.drives : null
    }
    readonly property var toolDisks: model && model.toolDisks && model.toolDisks.items ? model.toolDisks.items : []
    readonly property bool busy: !!(tools && tools.running)
    readonly property bool listOpen: !!(rescue && rescue.rescueDriveID)

    function offered(bsdName) { return !(tools && tools.holdsSystemDisk && tools.holdsSystemDisk(bsdName)) }
    readonly property var readableDrives: readable.items
    function driveNamed(name) {
        for (const d of readableDrives) if (d.bsdName === name) return d
        return null
    }
    function diskOfDrive(d) {
        for (const t of toolDisks) if (t.bsdName === d.bsdName) return t
        return { bsdName: d.bsdName, volumeName: d.name, deviceName: d.deviceName, mediaSize: d.capacityBytes || d.totalBytes,
                 isWhole: false, volumeKind: "ntfs", mediaContent: "" }
    }
    readonly property var chosenDrive: driveNamed(driveID)
    readonly property var otherDisk: {
        if (chosenDrive) return null
        for (const t of toolDisks)
            if (t.bsdName === driveID && !DiskPanes.isEfi(t.mediaContent || "")) return t
        return null
    }
    readonly property string otherDiskName: !otherDisk ? ""
        : otherDisk.volumeName ? otherDisk.volumeName : otherDisk.model ? Texts.deviceWords(otherDisk.model) : otherDisk.deviceName
    readonly property var menuDisks: {
        const out = readableDrives.filter(d => offered(d.bsdName)).map(d => diskOfDrive(d))
        if (!recovering) return out
        const driveNames = drives.map(d => d.bsdName)
        for (const t of toolDisks)
            if (!DiskPanes.isEfi(t.mediaContent || "") && driveNames.indexOf(t.bsdName) < 0 && offered(t.bsdName))
                out.push(t)
        return out
    }

    Component.onCompleted: if (driveID === "" && readableDrives.length > 0) driveID = readableDrives[0].bsdName
    onRecoveringChanged: if (!recovering && !chosenDrive) driveID = readableDrives.length > 0 ? readableDrives[0].bsdName : ""

    // ---- actions ----
    function check() { if (chosenDrive) tools.check.checkDrive(chosenDrive.bsdName, false) }
    function requestRepair() { if (chosenDrive) repairDialog.open() }
    function repair() { if (chosenDrive) tools.check.checkDrive(chosenDrive.bsdName, true) }
    function findDeleted() {
        files.clearChosen()
        if (chosenDrive) tools.deleted.scanDeletedOn(chosenDrive.bsdName)
    }
    function deepScan() {
        files.clearChosen()
        if (chosenDrive) tools.deepScan.deepScanDrive(chosenDrive.bsdName)
        else if (otherDisk) tools.deepScan.deepScanDisk(otherDisk.bsdName)
    }
    function recoverInto(folder) {
        const records = files.chosenRecords()
        if (!folder || records.length === 0) return
        tools.recover.recoverRecords(records, String(folder), keepFolders)
    }
    function remount() { tools.deleted.handBackAfterScan() }

    implicitWidth: 560
    implicitHeight: column.implicitHeight

    Column {
        id: column
        width: pane.width
        spacing: 12

        PaneSegmented {
            objectName: "sectionControl"
            width: Math.min(420, parent.width)
            labels: [qsTr("Check and repair"),
                     qsTr("Recover deleted files")]
            current: pane.recovering ? 1 : 0
            enabled: !pane.busy && !pane.listOpen
            onPicked: i => pane.recovering = i === 1
        }
        DiskMenu {
            objectName: "rescueDriveMenu"
            width: parent.width
            enabled: !pane.listOpen
            opacity: enabled ? 1 : 0.6
            title: pane.recovering ? qsTr("Drive") : qsTr("NTFS drive")
            disks: pane.menuDisks
            selection: pane.driveID
            onPicked: tag => pane.driveID = tag
        }
        Column {
            objectName: "checkSection"
            visible: !pane.recovering
            width: parent.width
            spacing: 12
            Text {
                width: parent.width
                wrapMode: Text.Wrap
                text: qsTr("Check reads the whole file table and reports what is inconsistent, without changing anything. Repair fixes what it found: space marked wrongly, files that lost their folder, damaged folder indexes. The drive is unmounted while this runs. Damage it does not know how to repair is left alone, for chkdsk in Windows.")
                font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                color: Theme.secondary
            }
            Row {
                spacing: 10
                enabled: !!pane.chosenDrive && !pane.busy
                GlowButton {
                    objectName: "checkButton"
                    colors: Theme.greenPalette
                    symbol: "stethoscope"
                    text: qsTr("Check")
                    onClicked: pane.check()
                }
                GlassButton {
                    objectName: "repairButton"
                    symbol: "wrench.adjustable.fill"
                    text: qsTr("Repair")
                    onClicked: pane.requestRepair()
                }
            }
            Item {
                id: reportBox
                objectName: "reportBox"
                readonly property var report: pane.tools && pane.tools.check ? pane.tools.check.report : null
                visible: report !== null && report.count > 0
                width: parent.width
                height: reportRows.implicitHeight + 24
                Rectangle { anchors.fill: parent; radius: 14; color: Theme.alpha(Theme.primary, 0.05) }
                Column {
                    id: reportRows
                    x: 12; y: 12
                    width: parent.width - 24
                    spacing: 5
                    Repeater {
                        model: reportBox.report
                        delegate: Item {
                            objectName: "reportRow_" + index
                            required property int index
                            required property string label
                            required property string value
                            readonly property bool highlighted: index > 0 && !value.startsWith("0")
                            width: reportRows.width
                            height: Math.max(labelText.implicitHeight, valueText.implicitHeight)
                            Text {
                                id: labelText
                                text: parent.label
                                font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                                color: Theme.primary
                            }
                            Text {
                                id: valueText
                                anchors.right: parent.right
                                text: parent.value
                                font.pointSize: 0.75 * 12.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                                color: parent.highlighted ? (Theme.dark ? Theme.amberPalette[0] : Theme.amberPalette[1]) : Theme.secondary
                            }
                        }
                    }
                }
            }
        }
        RecoverSection {
            objectName: "recoverSection"
            visible: pane.recovering
            width: parent.width
            pane: pane
        }
    }

    ConfirmDialog {
        id: repairDialog
        objectName: "repairDialog"
        title: Texts.language < 0 ? "" : qsTr("Repair “%1”?")
               .arg(pane.chosenDrive ? DiskPanes.diskLabel(pane.diskOfDrive(pane.chosenDrive)) : "")
        message: qsTr("The drive is unmounted while the repair runs, and the file table is changed where it is inconsistent.")
        actionText: qsTr("Repair")
        onAccepted: pane.repair()
    }
}
