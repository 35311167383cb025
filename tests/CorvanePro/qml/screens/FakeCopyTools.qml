import QtQuick
import CorvanePro.Foundation

// The tools controller as the copy pane sees it: the fake controller's
// fields, and the copy, sync and preset runs with a preset store, whose
// entry points record their arguments (as JSON) in the controller's calls
// and mark the copy tool running where the real ones would. answerPreview
// and finishSync play the sync runs' replies.
FakeToolCenter {
    id: fake
    property int nextId: 1

    function args(name, list) { record(name + " " + JSON.stringify(list)) }
    // the copy runs: the request's fields recorded in the form's order
    property var copyRuns: QtObject {
        function start(r) {
            fake.args("startCopy", [r.sources, r.destination, r.policy, r.verify, r.keepStructure, r.move])
            fake.running = "copy"
        }
    }
    property var syncRuns: QtObject {
        signal syncPreviewed(string folderA, string folderB, string key, var plan)
        signal syncFinished(string folderA, string folderB, string key)
        function syncPairIDOf(a, b) { return "pair-" + Qt.btoa(a + "\n" + b).length }
        function previewSyncFor(r) {
            fake.args("previewSyncFor", [r.folderA, r.folderB, r.key])
            fake.running = "copy"
        }
        function synchroniseReviewed(token, r) {
            fake.args("synchroniseReviewed", [token, r.folderA, r.folderB, r.key, r.verify])
            fake.running = "copy"
        }
        function writeUnchangedSyncStateOf(token, key) { fake.args("writeUnchangedSyncStateOf", [token, key]) }
    }
    function answerPreview(a, b, key, plan) {
        running = ""
        syncRuns.syncPreviewed(a, b, key, plan)
    }
    function finishSync(a, b, key) {
        running = ""
        syncRuns.syncFinished(a, b, key)
    }
    property var presetRuns: QtObject {
        property var presetStore: QtObject { property FakeList presets: FakeList { key: "id" } }
        function runPresetNow(id) { fake.args("runPresetNow", [id]) }
        function addPreset(p) {
            const id = "ID-" + (fake.nextId++)
            presetStore.presets.items = presetStore.presets.items.filter(x => x.name !== p.name).concat([Object.assign({ id: id, onPlug: false, daily: false }, p)])
            return id
        }
        function saveCopyPreset(name, sources, destination, policy, verify, keepStructure) {
            fake.args("saveCopyPreset", [name, sources, destination, policy, verify, keepStructure])
            return addPreset({ name: name.trim(), sources: sources.map(s => Qt.btoa(s)), destination: Qt.btoa(destination),
                               policy: policy, verify: verify, keepStructure: keepStructure })
        }
        function saveSyncPreset(name, a, b, verify, key) {
            fake.args("saveSyncPreset", [name, a, b, verify, key])
            return addPreset({ name: name.trim(), sources: [Qt.btoa(a)], destination: Qt.btoa(b), policy: "update",
                               verify: verify, keepStructure: false, sync: true })
        }
        function setPresetFlag(id, flag, on) {
            fake.args("setPresetFlag", [id, flag, on])
            presetStore.presets.items = presetStore.presets.items.map(p => {
                if (p.id !== id) return p
                const q = Object.assign({}, p)
                q[flag] = on
                return q
            })
            return true
        }
        function removePreset(id) {
            fake.args("removePreset", [id])
            presetStore.presets.items = presetStore.presets.items.filter(p => p.id !== id)
        }
    }
}
