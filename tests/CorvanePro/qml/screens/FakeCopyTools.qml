import QtQuick
import CorvanePro.Foundation

// The tools controller as the copy pane sees it: the fake controller's
// fields, a preset store, and the copy, sync and preset entry points, which
// record their arguments (as JSON) and mark the copy tool running where the
// real one would. answerPreview and finishSync play the controller's replies.
FakeToolCenter {
    id: fake
    property var presetStore: QtObject { property FakeList presets: FakeList { key: "id" } }
    property int nextId: 1
    signal syncPreviewed(string folderA, string folderB, string key, var plan)
    signal syncFinished(string folderA, string folderB, string key)

    function args(name, list) { record(name + " " + JSON.stringify(list)) }
    function syncPairIDOf(a, b) { return "pair-" + Qt.btoa(a + "\n" + b).length }
    // the copy runs: the request's fields recorded in the form's order
    property var copyRuns: QtObject {
        function start(r) {
            fake.args("startCopy", [r.sources, r.destination, r.policy, r.verify, r.keepStructure, r.move])
            fake.running = "copy"
        }
    }
    function previewSyncFor(r) {
        args("previewSyncFor", [r.folderA, r.folderB, r.key])
        running = "copy"
    }
    function answerPreview(a, b, key, plan) {
        running = ""
        syncPreviewed(a, b, key, plan)
    }
    function synchroniseReviewed(token, r) {
        args("synchroniseReviewed", [token, r.folderA, r.folderB, r.key, r.verify])
        running = "copy"
    }
    function finishSync(a, b, key) {
        running = ""
        syncFinished(a, b, key)
    }
    function writeUnchangedSyncStateOf(token, key) { args("writeUnchangedSyncStateOf", [token, key]) }
    function runPresetNow(id) { args("runPresetNow", [id]) }
    function addPreset(p) {
        const id = "ID-" + (nextId++)
        presetStore.presets.items = presetStore.presets.items.filter(x => x.name !== p.name).concat([Object.assign({ id: id, onPlug: false, daily: false }, p)])
        return id
    }
    function saveCopyPreset(name, sources, destination, policy, verify, keepStructure) {
        args("saveCopyPreset", [name, sources, destination, policy, verify, keepStructure])
        return addPreset({ name: name.trim(), sources: sources.map(s => Qt.btoa(s)), destination: Qt.btoa(destination),
                           policy: policy, verify: verify, keepStructure: keepStructure })
    }
    function saveSyncPreset(name, a, b, verify, key) {
        args("saveSyncPreset", [name, a, b, verify, key])
        return addPreset({ name: name.trim(), sources: [Qt.btoa(a)], destination: Qt.btoa(b), policy: "update",
                           verify: verify, keepStructure: false, sync: true })
    }
    function setPresetFlag(id, flag, on) {
        args("setPresetFlag", [id, flag, on])
        presetStore.presets.items = presetStore.presets.items.map(p => {
            if (p.id !== id) return p
            const q = Object.assign({}, p)
            q[flag] = on
            return q
        })
        return true
    }
    function removePreset(id) {
        args("removePreset", [id])
        presetStore.presets.items = presetStore.presets.items.filter(p => p.id !== id)
    }
}
