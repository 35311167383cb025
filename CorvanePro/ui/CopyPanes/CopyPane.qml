pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.ToolPanes
import CorvanePro.CopyPanes

// The copy tool's pane: a switch between the copy-and-verify form and the
// two-way sync form, both over the state kept here, the presets menu's
// actions and the naming dialog of a new preset. The pane does no file
// work: runs, previews and saves go to the tools controller's copy, sync
// and preset runs.
//   tools: ToolCenter; model: AppModel; settings: AppSettings
//   syncRuns, presetRuns: the controller's; store: the saved presets (the
//   preset runs' presetStore)
Item {
    id: pane
    property var tools: null
    property var model: null
    property var settings: null
    readonly property var syncRuns: tools ? tools.syncRuns : null
    readonly property var presetRuns: tools ? tools.presetRuns : null
    property var store: presetRuns && presetRuns.presetStore ? presetRuns.presetStore : null

    // ---- the state of both forms (file URLs as texts; "" for none) ----
    property var items: []
    property string destination: ""
    property string policy: "skip"
    property bool verify: true
    property bool dropTargeted: false
    property bool keepStructure: false
    property bool move: false
    property bool namingPreset: false
    property string presetName: ""
    property bool syncMode: false
    property string folderA: ""
    property string folderB: ""
    property var syncPlan: null
    property string syncJob: ""
    property bool cautionAccepted: false
    // a preview asked for and not answered yet, and a sync under way:
    // { folderA, folderB, key }
    property var pendingPreview: null
    property var pendingSync: null
    // the items of a move under way, pruned once it has ended
    property bool awaitingMove: false

    readonly property bool busy: !!(tools && tools.running)
    readonly property string syncKey: folderA !== "" && folderB !== ""
                                      ? (syncJob !== "" ? syncJob : (syncRuns ? syncRuns.syncPairIDOf(folderA, folderB) : ""))
                                      : ""
    readonly property bool syncFoldersNested: CopyRules.foldersNested(folderA, folderB)
    readonly property bool destinationInside: CopyRules.destinationInside(destination, items)
    readonly property bool readyToStart: items.length > 0 && destination !== "" && !destinationInside && !busy
    // the plan shown was made for these two folders and this key
    readonly property bool planBound: !!syncPlan && syncPlan.folderA === folderA && syncPlan.folderB === folderB
                                      && syncPlan.key === syncKey
    // a copy preset never keeps a destination inside one of its sources
    readonly property bool canSavePreset: syncMode ? folderA !== "" && folderB !== "" && !syncFoldersNested
                                                   : items.length > 0 && destination !== "" && !destinationInside

    implicitWidth: 560
    implicitHeight: column.implicitHeight

    onVerifyChanged: if (!verify) move = false

    // ---- the copy form ----
    function addItems(urls) {
        const list = items.slice()
        for (const u of urls) {
            const url = String(u)
            if (url !== "" && !list.some(x => CopyRules.sameItem(x, url)))
                list.push(url)
        }
        if (list.length !== items.length)
            items = list
    }
    function removeItem(url) {
        items = items.filter(x => x !== String(url))
    }
    function clearItems() { items = [] }
    function destinationChosen(url) {
        if (String(url) !== "")
            destination = String(url)
    }
    // "3 files · 2 folders"; an empty list reads "0 folders"
    function itemSummary() {
        const n = items.length
        let f = 0
        for (const url of items)
            if (CopyRules.isDirectory(url)) ++f
        const files = n - f === 1 ? qsTr("1 file")
                                  : qsTr("%1 files").arg(n - f)
        const folders = f === 1 ? qsTr("1 folder")
                                : qsTr("%1 folders").arg(f)
        if (f === n) return folders
        if (f === 0) return files
        return files + " · " + folders
    }
    function startCopy() {
        if (destination === "" || items.length === 0 || !tools)
            return
        const moving = move
        tools.copyRuns.start({ sources: items.map(u => CopyRules.localPath(u)),
                               destination: CopyRules.localPath(destination), policy: policy, verify: verify,
                               keepStructure: keepStructure, move: moving })
        awaitingMove = moving && tools.running === "copy"
    }
    // after a move: the items whose originals are gone leave the list
    function pruneMoved() {
        const left = items.filter(u => CopyRules.exists(u))
        if (left.length !== items.length)
            items = left
    }

    // ---- the sync form ----
    function syncFolderChosen(which, url) {
        if (String(url) === "")
            return
        if (which === "A")
            folderA = String(url)
        else
            folderB = String(url)
        syncJob = ""
        syncPlan = null
        cautionAccepted = false
    }
    function previewSync() {
        if (folderA === "" || folderB === "" || syncKey === "" || !syncRuns)
            return
        cautionAccepted = false
        pendingPreview = { folderA: folderA, folderB: folderB, key: syncKey }
        syncRuns.previewSyncFor({ folderA: folderA, folderB: folderB, key: syncKey })
    }
    function startSync() {
        if (folderA === "" || folderB === "" || syncKey === "" || !syncPlan || !syncRuns)
            return
        // a plan runs only on the folders and key it was made for
        if (!planBound)
            return
        pendingSync = { folderA: folderA, folderB: folderB, key: syncKey }
        syncRuns.synchroniseReviewed(syncPlan.token, { folderA: folderA, folderB: folderB, key: syncKey, verify: verify })
    }

    Connections {
        target: pane.syncRuns
        ignoreUnknownSignals: true
        function onSyncPreviewed(a, b, key, plan) {
            const p = pane.pendingPreview
            if (!p || p.folderA !== a || p.folderB !== b || p.key !== key)
                return
            pane.pendingPreview = null
            // folders or key changed meanwhile: the answer is not for them
            if (a !== pane.folderA || b !== pane.folderB || key !== pane.syncKey)
                return
            pane.syncPlan = plan ? plan : null
            if (plan && plan.actionCount === 0)
                pane.syncRuns.writeUnchangedSyncStateOf(plan.token, key)
        }
        function onSyncFinished(a, b, key) {
            const s = pane.pendingSync
            if (!s || s.folderA !== a || s.folderB !== b || s.key !== key)
                return
            pane.pendingSync = null
            pane.syncPlan = null
            pane.cautionAccepted = false
        }
    }
    Connections {
        target: pane.tools
        ignoreUnknownSignals: true
        function onRunningChanged() {
            if (pane.awaitingMove && !pane.tools.running) {
                pane.awaitingMove = false
                pane.pruneMoved()
            }
        }
    }

    // ---- presets ----
    function beginSavingPreset() {
        const url = syncMode ? folderB : destination
        presetName = url === "" ? "" : CopyRules.lastComponent(url)
        namingPreset = true
    }
    function savePreset() {
        const name = presetName.trim()
        if (name === "" || !presetRuns)
            return
        if (syncMode) {
            if (folderA === "" || folderB === "")
                return
            const rebind = planBound
            const id = presetRuns.saveSyncPreset(name, folderA, folderB, verify, syncKey)
            if (id === "")
                return
            syncJob = id
            // the saved preset took the pair's state: the plan reviewed for
            // the pair is the preset's now
            if (rebind)
                syncPlan = Object.assign({}, syncPlan, { key: id })
        } else {
            if (destination === "" || destinationInside)
                return
            presetRuns.saveCopyPreset(name, items.map(u => CopyRules.localPath(u)), CopyRules.localPath(destination),
                                      policy, verify, keepStructure)
        }
    }
    function runPresetNow(preset) {
        if (presetRuns)
            presetRuns.runPresetNow(preset.id)
    }
    function loadPreset(preset) {
        // a run under way keeps the pane's mode and folders
        if (busy)
            return
        if (preset.sync === true)
            loadSyncPreset(preset)
        else
            loadCopyPreset(preset)
    }
    function loadSyncPreset(preset) {
        syncMode = true
        const sources = preset.sources || []
        folderA = sources.length > 0 ? CopyRules.resolveBookmark(sources[0]) : ""
        folderB = CopyRules.resolveBookmark(preset.destination || "")
        verify = preset.verify === true
        syncJob = preset.id
        syncPlan = null
        cautionAccepted = false
        pendingPreview = null
    }
    function loadCopyPreset(preset) {
        syncMode = false
        items = (preset.sources || []).map(s => CopyRules.resolveBookmark(s)).filter(u => u !== "")
        destination = CopyRules.resolveBookmark(preset.destination || "")
        policy = ["skip", "replace", "keepBoth", "update"].indexOf(preset.policy) >= 0 ? preset.policy : "update"
        verify = preset.verify === true
        keepStructure = preset.keepStructure === true
        move = false
    }
    function setPresetOnPlug(on, preset) {
        if (presetRuns)
            presetRuns.setPresetFlag(preset.id, "onPlug", on)
    }
    function setPresetDaily(on, preset) {
        if (presetRuns)
            presetRuns.setPresetFlag(preset.id, "daily", on)
    }
    function deletePreset(preset) {
        if (presetRuns)
            presetRuns.removePreset(preset.id)
    }

    // ---- the panels ----
    function chooseItems() { (itemsDialog.createObject(pane) as ItemPicker).open() }
    function chooseDestination() { (destinationDialog.createObject(pane) as ItemPicker).open() }
    function chooseSyncFolder(which) { (syncFolderDialog.createObject(pane, { which: which }) as ItemPicker).open() }

    Column {
        id: column
        width: pane.width
        spacing: 10

        PaneSegmented {
            objectName: "modeSwitch"
            width: Math.min(320, parent.width)
            labels: [qsTr("Copy"), qsTr("Two-way sync")]
            current: pane.syncMode ? 1 : 0
            enabled: !pane.busy
            onPicked: i => pane.syncMode = i === 1
        }
        CopyForm {
            objectName: "copyForm"
            visible: !pane.syncMode
            width: parent.width
            pane: pane
        }
        SyncForm {
            objectName: "syncForm"
            visible: pane.syncMode
            width: parent.width
            pane: pane
        }
    }

    SavePresetDialog {
        objectName: "savePresetDialog"
        pane: pane
    }

    Component {
        id: itemsDialog
        ItemPicker {
            acceptLabel: qsTr("Add")
            onChosen: urls => pane.addItems(urls)
            onClosed: destroy()
        }
    }
    Component {
        id: destinationDialog
        ItemPicker {
            foldersOnly: true
            acceptLabel: qsTr("Copy here")
            onChosen: urls => pane.destinationChosen(urls[0])
            onClosed: destroy()
        }
    }
    Component {
        id: syncFolderDialog
        ItemPicker {
            property string which: "A"
            foldersOnly: true
            acceptLabel: qsTr("Choose")
            onChosen: urls => pane.syncFolderChosen(which, urls[0])
            onClosed: destroy()
        }
    }
}
