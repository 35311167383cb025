import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Tools

// The whole-disk side of the erase tool: a whole external disk (never
// one that holds the system), zeroes or random data, an optional read-
// back; while it runs the block map and a progress line; afterwards the
// offer to format the blank disk, which asks first.
Item {
    id: pane
    property var tools: null
    property var model: null
    property string diskID: ""
    property bool confirm: false
    property bool random: false
    property bool verify: false
    property string formatChoice: "exfat"
    property string formatName: ""
    property bool confirmFormat: false
    // the time the progress line is computed for, once a second
    property date now: new Date()

    readonly property bool running: !!tools && !!tools.running
    readonly property var wholeDisks: PaneRules.asList(model && model.toolDisks ? model.toolDisks.items : null)
        .filter(d => d.isWhole && !d.isInternal && !(tools && tools.isSystemDisk(d.bsdName)))
    readonly property var selectedDisk: diskNamed(diskID)
    readonly property var blankDisk: tools && tools.format.blankDiskID ? diskNamed(tools.format.blankDiskID) : null
    readonly property bool wiping: !!tools && tools.running === "wipe" && PaneRules.cellCount(tools.wipe.map) > 0
    // "progress", "blank" or "erase"
    readonly property string section: wiping ? "progress" : (blankDisk && !running) ? "blank" : "erase"
    readonly property string progressLine: wiping && Texts.language >= 0 ? PaneRules.wipeProgressLine(tools.wipe.map, tools.wipe.bytes, tools.wipe.started,
                                                                              tools.progress === undefined ? null : tools.progress, now)
                                                  : ""
    implicitHeight: column.implicitHeight

    function diskNamed(name) {
        if (!name)
            return null
        for (var i = 0; i < wholeDisks.length; ++i)
            if (wholeDisks[i].bsdName === name)
                return wholeDisks[i]
        return null
    }
    function startWipe() {
        const disk = diskNamed(diskID)
        if (disk)
            tools.wipe.startWipe(disk.bsdName, random, verify)
    }
    function startFormat() {
        if (blankDisk)
            tools.format.startFormatBlankDisk(blankDisk.bsdName, formatChoice, formatName)
    }
    onConfirmChanged: confirm ? eraseDialog.open() : eraseDialog.close()
    onConfirmFormatChanged: confirmFormat ? formatDialog.open() : formatDialog.close()

    Timer {
        interval: 1000
        repeat: true
        running: pane.wiping
        onTriggered: pane.now = new Date()
    }

    Column {
        id: column
        width: pane.width
        spacing: 12

        DiskMenu {
            objectName: "diskMenu"
            width: parent.width
            title: qsTr("Disk")
            disks: pane.wholeDisks
            selection: pane.diskID
            onPicked: (tag) => pane.diskID = tag
        }

        // while the wipe runs: the map and the line under it
        Column {
            objectName: "progressSection"
            visible: pane.section === "progress"
            width: parent.width
            spacing: 12
            CarveMapView {
                objectName: "wipeMap"
                width: parent.width
                cells: pane.wiping ? pane.tools.wipe.map : new ArrayBuffer(0)
                wipe: true
                wipeLabels: []
            }
            PaneText {
                objectName: "progressLine"
                text: pane.progressLine
            }
        }

        // the disk a wipe left blank
        Column {
            objectName: "blankForm"
            visible: pane.section === "blank"
            width: parent.width
            spacing: 12
            Banner {
                objectName: "blankBanner"
                width: parent.width
                colors: Theme.greenPalette
                symbol: "checkmark.seal.fill"
                text: {
                    if (!pane.blankDisk || Texts.language < 0)
                        return ""
                    const label = PaneRules.diskLabel(pane.blankDisk)
                    if (pane.tools.format.blankIsPartial)
                        return qsTr("The erase of “%1” was stopped part-way: its partitions are gone, but some of the old data is still on it. To use it again it needs a format: choose one here. To remove everything, run the erase again.").arg(label)
                    return qsTr("“%1” is blank. To use it again it needs a format: choose one here, or leave it blank.").arg(label)
                }
            }
            ChoiceChips {
                objectName: "formatChips"
                width: parent.width
                choices: PaneRules.fileSystemChoices()
                selection: pane.formatChoice
                colors: Theme.amberPalette
                title: (v) => PaneRules.fileSystemTitle(v)
                onPicked: (v) => pane.formatChoice = v
            }
            PaneText { text: Texts.language < 0 ? "" : PaneRules.fileSystemDetail(pane.formatChoice) }
            NameFieldRow {
                maximumWidth: 240
                text: pane.formatName
                onTextChanged: pane.formatName = text
            }
            Row {
                spacing: 10
                enabled: !pane.running
                GlowButton {
                    objectName: "formatButton"
                    anchors.verticalCenter: parent.verticalCenter
                    colors: Theme.amberPalette
                    symbol: "externaldrive.fill.badge.plus"
                    text: Texts.language < 0 ? "" : qsTr("Format as %1").arg(PaneRules.fileSystemTitle(pane.formatChoice))
                    onClicked: pane.confirmFormat = true
                }
                GlassButton {
                    objectName: "leaveBlankButton"
                    anchors.verticalCenter: parent.verticalCenter
                    compact: true
                    text: qsTr("Leave it blank")
                    onClicked: pane.tools.format.leaveBlank()
                }
            }
        }

        // choosing and starting an erase
        Column {
            objectName: "eraseForm"
            visible: pane.section === "erase"
            width: parent.width
            spacing: 12
            PaneText {
                text: qsTr("Overwrites every byte of the disk: all its partitions and files, and everything that was ever deleted from it. Use this before selling or giving away a drive. It takes about as long as filling the drive. On flash drives and SSDs a few spare blocks the drive keeps for itself cannot be reached.")
            }
            Row {
                width: parent.width
                spacing: 12
                Text {
                    id: writeLabel
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Write")
                    font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
                SegmentedPicker {
                    objectName: "dataPicker"
                    width: Math.min(300, parent.width - writeLabel.width - 12)
                    options: [qsTr("Zeroes"), qsTr("Random data")]
                    index: pane.random ? 1 : 0
                    onPicked: (i) => pane.random = i === 1
                }
            }
            PaneText {
                objectName: "dataText"
                text: pane.random
                      ? qsTr("Random data leaves nothing to tell an erased disk from one full of encrypted files. It is no slower than zeroes.")
                      : qsTr("Zeroes are enough to make the old content unreadable, and the disk reads as empty afterwards.")
            }
            Row {
                width: parent.width
                spacing: 8
                ToggleSwitch {
                    id: verifySwitch
                    objectName: "verifySwitch"
                    anchors.verticalCenter: parent.verticalCenter
                    checked: pane.verify
                    onToggled: pane.verify = checked
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - verifySwitch.width - 8
                    wrapMode: Text.Wrap
                    text: qsTr("Read the whole disk back afterwards, to check that it holds what was written (doubles the time)")
                    font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.primary
                    MouseArea { anchors.fill: parent; onClicked: { verifySwitch.toggle(); pane.verify = verifySwitch.checked } }
                }
            }
            Banner {
                width: parent.width
                colors: Theme.redPalette
                symbol: "exclamationmark.triangle.fill"
                text: qsTr("Everything on the whole disk will be erased for good. Nothing can be recovered afterwards, not even with the Rescue tool. You can stop it while it runs, but what was already overwritten stays overwritten.")
            }
            GlowButton {
                objectName: "eraseDiskButton"
                colors: Theme.redPalette
                symbol: "eraser.fill"
                text: qsTr("Erase the whole disk…")
                enabled: !!pane.selectedDisk && !pane.running
                onClicked: pane.confirm = true
            }
        }
    }

    ConfirmDialog {
        id: eraseDialog
        objectName: "wipeConfirm"
        onClosed: pane.confirm = false
        title: {
            const label = pane.selectedDisk && Texts.language >= 0 ? PaneRules.diskLabel(pane.selectedDisk) : ""
            return qsTr("Erase all of “%1”?").arg(label)
        }
        message: qsTr("This cannot be undone.")
        actionText: qsTr("Erase the whole disk")
        onAccepted: pane.startWipe()
    }
    ConfirmDialog {
        id: formatDialog
        objectName: "formatConfirm"
        onClosed: pane.confirmFormat = false
        title: {
            const label = pane.blankDisk && Texts.language >= 0 ? PaneRules.diskLabel(pane.blankDisk) : ""
            return qsTr("Erase “%1”?").arg(label)
        }
        message: qsTr("This cannot be undone.")
        actionText: Texts.language < 0 ? "" : qsTr("Erase and format as %1").arg(PaneRules.fileSystemTitle(pane.formatChoice))
        onAccepted: pane.startFormat()
    }
}
