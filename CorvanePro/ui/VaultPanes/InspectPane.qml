pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import CorvanePro.Foundation
import CorvanePro.ToolPanes
import CorvanePro.VaultPanes

// The inspect tool's pane: four scans of a folder or drive (the biggest
// files, identical files, leftovers, two folders compared), one result
// list per scan, a summary beside the start button, and the removal of a
// found file or of the ticked leftovers, each after a confirmation. The
// scans and the removal are runs of the tools controller's inspect tool.
//   tools: ToolCenter; model: AppModel; settings: AppSettings
Column {
    id: pane
    property var tools: null
    property var model: null
    property var settings: null

    property string mode: "big"      // "big", "duplicates", "junk", "compare"
    property string folder: ""       // the folder or drive; the first folder of a comparison
    property string other: ""        // the second folder of a comparison
    property var big: []
    property var groups: []
    property var junk: []
    property var chosen: []          // paths of the ticked leftovers
    property var lines: []
    property string summary: ""
    property var pendingDelete: null
    property bool confirmClean: false

    readonly property var modes: ["big", "duplicates", "junk", "compare"]
    readonly property bool busy: !!(tools && tools.running)
    readonly property bool canStart: folder !== "" && (other !== "" || mode !== "compare") && !busy
    spacing: 12

    function modeTitle(m) {
        switch (m) {
        case "big": return qsTr("Big files")
        case "duplicates": return qsTr("Duplicates")
        case "junk": return qsTr("Clean up")
        default: return qsTr("Compare")
        }
    }
    function scanButtonTitle(m) {
        switch (m) {
        case "big": return qsTr("Find the biggest files")
        case "duplicates": return qsTr("Find duplicates")
        case "junk": return qsTr("Look for junk")
        default: return qsTr("Compare the two folders")
        }
    }
    function setMode(m) {
        if (mode === m) return
        mode = m
        summary = ""
    }
    function startScan() {
        if (folder === "" || !canStart) return
        summary = ""
        switch (mode) {
        case "big": big = []; break
        case "duplicates": groups = []; break
        case "junk": junk = []; chosen = []; break
        case "compare": if (other === "") return; lines = []; break
        }
        tools.inspect.startInspectScan(mode, folder, mode === "compare" ? other : "")
    }
    function applyScan(m, result) {
        if (!result) return
        switch (m) {
        case "big": big = result.files; break
        case "duplicates": groups = result.groups; break
        case "junk": junk = result.items; chosen = result.chosen; break
        case "compare": lines = result.lines; break
        }
        summary = result.summary
    }
    function isChosen(file) { return chosen.indexOf(file.path) >= 0 }
    function setChosen(file, on) {
        const rest = chosen.filter(p => p !== file.path)
        chosen = on ? rest.concat([file.path]) : rest
    }
    function askDelete(file) { pendingDelete = file }
    function askClean() { confirmClean = true }
    function confirmDelete() {
        if (pendingDelete) deleteFile(pendingDelete)
        pendingDelete = null
    }
    function cancelDelete() { pendingDelete = null }
    function deleteFile(file) {
        if (!tools.inspect.deleteInspectFile(file)) return
        big = big.filter(f => f.path !== file.path)
        groups = groups.map(g => g.filter(f => f.path !== file.path)).filter(g => g.length >= 2)
    }
    function removeChosen() {
        const items = junk.filter(i => chosen.indexOf(i.path) >= 0)
        if (items.length > 0) tools.inspect.removeInspectItems(items)
    }
    function applyRemoval(result) {
        const gone = result.gone || []
        junk = junk.filter(i => !(chosen.indexOf(i.path) >= 0 && gone.indexOf(i.path) >= 0))
        chosen = chosen.filter(p => junk.some(i => i.path === p))
        summary = result.summary
    }
    function chooseFolder(which) {
        const d = folderDialog.createObject(pane, { which: which }) as FolderDialog
        d.open()
    }
    // the rows of the results area for the current mode
    readonly property var rows: {
        switch (mode) {
        case "big": return big.map(f => ({ kind: "file", file: f }))
        case "duplicates": {
            const out = []
            for (const g of groups) {
                out.push({ kind: "group", count: g.length, size: g.length ? g[0].size : 0 })
                for (const f of g) out.push({ kind: "file", file: f, inGroup: true })
            }
            return out
        }
        case "junk": return junk.map(f => ({ kind: "junk", file: f }))
        default: return lines.map(l => ({ kind: "line", text: l }))
        }
    }

    Connections {
        target: pane.tools ? pane.tools.inspect : null
        ignoreUnknownSignals: true
        function onInspectScanEnded(m, result) { pane.applyScan(m, result) }
        function onInspectRemovalEnded(result) { pane.applyRemoval(result) }
    }

    PaneSwitch {
        id: modeSwitch
        objectName: "modeSwitch"
        width: Math.min(Math.max(460, neededWidth), pane.width)
        maximumWidth: 460
        options: pane.modes.map(m => pane.modeTitle(m))
        index: pane.modes.indexOf(pane.mode)
        enabled: !pane.busy
        onPicked: (i) => pane.setMode(pane.modes[i])
    }
    FolderRow {
        objectName: "folderRow"
        label: pane.mode === "compare" ? qsTr("First folder")
                                       : qsTr("Folder or drive")
        url: pane.folder
        width: pane.width
        busy: pane.busy
        onChoose: pane.chooseFolder("folder")
    }
    FolderRow {
        objectName: "otherRow"
        visible: pane.mode === "compare"
        label: qsTr("Second folder")
        url: pane.other
        width: pane.width
        busy: pane.busy
        onChoose: pane.chooseFolder("other")
    }
    Row {
        objectName: "actionRow"
        width: pane.width
        spacing: 10
        GlowButton {
            id: startButton
            objectName: "startButton"
            anchors.verticalCenter: parent.verticalCenter
            colors: Theme.skyPalette
            symbol: "magnifyingglass"
            text: pane.scanButtonTitle(pane.mode)
            enabled: pane.canStart
            onClicked: pane.startScan()
        }
        GlassButton {
            id: removeButton
            objectName: "removeButton"
            anchors.verticalCenter: parent.verticalCenter
            visible: pane.mode === "junk" && pane.junk.length > 0
            symbol: "trash.fill"
            text: qsTr("Remove the selected items")
            enabled: pane.chosen.length > 0 && !pane.busy
            onClicked: pane.askClean()
        }
        Text {
            objectName: "summaryText"
            anchors.verticalCenter: parent.verticalCenter
            width: pane.width - startButton.width - (removeButton.visible ? removeButton.width + 10 : 0) - 10
            horizontalAlignment: Text.AlignRight
            wrapMode: Text.Wrap
            maximumLineCount: 2
            elide: Text.ElideRight
            text: pane.summary
            font.pointSize: 0.75 * 12; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            color: Theme.secondary
        }
    }
    Rectangle {
        width: pane.width
        height: Math.max(120, Math.min(250, results.contentHeight + 16))
        radius: 16
        color: Theme.alpha(Theme.primary, 0.04)
        ListView {
            id: results
            objectName: "results"
            anchors.fill: parent
            anchors.margins: 8
            clip: true
            spacing: 4
            model: pane.rows
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: results.contentHeight > results.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded }
            delegate: Column {
                id: entry
                required property var modelData
                width: results.width - 12
                readonly property var row: modelData
                Text {
                    objectName: "groupHeader"
                    visible: entry.row.kind === "group"
                    topPadding: 6
                    text: visible ? Texts.args(qsTr("%1 identical files · %2 each"), [entry.row.count, Texts.byteCount(entry.row.size)])
                                  : ""
                    font.pointSize: 0.75 * 11.5; font.bold: true; font.family: Theme.roundedFamily
                    color: Theme.secondary
                }
                Text {
                    objectName: "reportLine"
                    visible: entry.row.kind === "line"
                    width: entry.width
                    text: visible ? entry.row.text : ""
                    elide: Text.ElideMiddle
                    font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
                InspectRow {
                    objectName: entry.row.kind === "junk" ? "junkRow" : "fileRow"
                    visible: entry.row.kind === "file" || entry.row.kind === "junk"
                    width: entry.width
                    file: visible ? entry.row.file : ({})
                    junk: entry.row.kind === "junk"
                    checked: entry.row.kind === "junk" && pane.isChosen(entry.row.file)
                    // files inside an application or package are not offered as duplicates to delete
                    offerDelete: !(entry.row.inGroup && entry.row.file.inPackage)
                    controlsEnabled: !pane.busy
                    onReveal: pane.tools.inspect.showInFileManager(entry.row.file.path)
                    onRemove: pane.askDelete(entry.row.file)
                    onToggled: (on) => pane.setChosen(entry.row.file, on)
                }
            }
        }
    }

    InspectConfirm {
        id: deleteDialog
        objectName: "deleteDialog"
        visible: pane.pendingDelete !== null
        title: qsTr("Delete “%1”?").arg(pane.pendingDelete ? pane.pendingDelete.name : "")
        message: qsTr("The file goes to the Trash; on a drive without a Trash it is deleted right away.")
        actionText: qsTr("Delete")
        onAccepted: pane.confirmDelete()
        onDismissed: pane.cancelDelete()
    }
    InspectConfirm {
        id: cleanDialog
        objectName: "cleanDialog"
        visible: pane.confirmClean
        title: qsTr("Remove %1 items?").arg(pane.chosen.length)
        message: qsTr("They go to the Trash; on a drive without a Trash they are deleted right away.")
        actionText: qsTr("Remove")
        onAccepted: pane.removeChosen()
        onDismissed: pane.confirmClean = false
    }

    Component {
        id: folderDialog
        FolderDialog {
            id: chooser
            property string which
            acceptLabel: qsTr("Choose")
            onAccepted: {
                const url = String(chooser.selectedFolder)
                if (chooser.which === "other") pane.other = url
                else pane.folder = url
                chooser.destroy()
            }
            onRejected: chooser.destroy()
        }
    }

    component FolderRow: Rectangle {
        id: folderRow
        property string label
        property string url
        property bool busy
        signal choose()
        height: 26 + 14
        radius: 16
        color: Theme.alpha(Theme.primary, 0.05)
        Row {
            anchors.fill: parent
            anchors.leftMargin: 12; anchors.rightMargin: 12
            spacing: 10
            SymbolIcon { anchors.verticalCenter: parent.verticalCenter; symbol: "folder.fill"; pointSize: 13; ink: Theme.skyPalette }
            Text {
                id: labelText
                anchors.verticalCenter: parent.verticalCenter
                text: folderRow.label
                font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                color: Theme.primary
            }
            Text {
                objectName: "pathText"
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 20 - labelText.width - chooseButton.width - 30
                horizontalAlignment: Text.AlignRight
                elide: Text.ElideMiddle
                text: folderRow.url !== "" ? DiskPanes.abbreviatedPath(folderRow.url)
                                           : qsTr("No folder chosen")
                font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
                color: folderRow.url !== "" ? Theme.primary : Theme.secondary
            }
            GlassButton {
                id: chooseButton
                objectName: "chooseButton"
                anchors.verticalCenter: parent.verticalCenter
                compact: true
                text: qsTr("Choose…")
                enabled: !folderRow.busy
                onClicked: folderRow.choose()
            }
        }
    }
}
