import QtQuick
import "screens"

// The three models of the main window as plain objects: what the views
// read, and a record of what they call.
QtObject {
    id: fake
    property QtObject model: FakeDriveModel {
        property FakeList toolDisks: FakeList {}
        property var pulledVolumes: ({})
        property int mountedCount: 0
        property int writableCount: 0
        property string extensionState: "enabled"
        property string foreignExtensionOwner: ""
        property var bitLockerPrompt: null
        property int ejectAllCalls: 0
        property var removed: []
        property var repairs: []
        property var forgotten: []
        property var awake: []
        signal repairDone(string bsdName)
        function ejectAllDrives() { ejectAllCalls++ }
        function removeEjected(id) { removed = removed.concat([id]); ejected.items = ejected.items.filter(e => e.id !== id) }
        function repairDisk(bsd) { repairs = repairs.concat([bsd]) }
        function forgetPulled(key) { forgotten = forgotten.concat([key]) }
        function keepAwake(bsd, on) { awake = awake.concat([bsd + (on ? " on" : " off")]) }
        function clearBitLockerPrompt() { bitLockerPrompt = null }
    }
    property QtObject settings: QtObject {
        property bool onboardingDone: true
        property bool reduceMotion: false
    }
    property QtObject tools: FakeToolCenter {
        outcome: ({ text: "Done.", ok: true })
        // the preset runs' note the toasts show
        property QtObject presetRuns: QtObject {
            property var autoRunNote: null
            function clearAutoRunNote() { autoRunNote = null }
            function expireAutoRunNote(id) { if (autoRunNote && autoRunNote.id === id) autoRunNote = null }
        }
        // what the disk panes read
        property QtObject check: QtObject { property ListModel report: ListModel {} }
        property QtObject deleted: QtObject { property var files: null; property string rescueDriveID: "" }
        property var carveMap: []
        function clearOutcome() { record("clearOutcome"); outcome = null }
    }
    // the toasts' clock: waits are kept until the test lets them end
    property QtObject clock: QtObject {
        property var waits: []
        property int next: 0
        function after(ms, fn) { const w = { id: ++next, ms: ms, fn: fn, live: true }; waits = waits.concat([w]); return w.id }
        function cancel(id) { for (const w of waits) if (w.id === id) w.live = false }
        function live() { return waits.filter(w => w.live) }
        function fire(i) { const w = waits[i]; if (w.live) { w.live = false; w.fn() } }
    }
    property QtObject vaults: QtObject {
        property url pending
        signal openVaultRequested(url url)
        function takePendingVaultUrl() { const u = pending; pending = ""; return u }
    }
}
