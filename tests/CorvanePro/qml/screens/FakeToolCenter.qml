import QtQuick

// The tools controller as the views see it: its published fields, and
// entry points that only record what they were asked.
QtObject {
    id: fake
    property string running: ""
    property var progress: undefined
    property string stage: ""
    property string detail: ""
    property var outcome: ({})
    property bool needsDiskAccess: false
    property bool helperNeedsApproval: false
    property string helperProblem: ""
    property bool helperStoppable: false
    property bool jobStoppable: false
    // the defragmenter: its map, what the map covers, its start
    property QtObject defrag: QtObject {
        property var map: new ArrayBuffer(0)
        property var mapCoverage: undefined
        function startDefragment(name) { fake.record("startDefragment " + name) }
    }
    // the whole-disk wipe: its map, start, size and its start call
    property QtObject wipe: QtObject {
        property var map: new ArrayBuffer(0)
        property var started: new Date(NaN)
        property double bytes: 0
        function startWipe(name, random, verify) { fake.record("startWipe " + name + " random=" + random + " verify=" + verify) }
    }
    // the format tool as the wipe pane sees it: the blank disk and its calls
    property QtObject format: QtObject {
        property string blankDiskID: ""
        property bool blankIsPartial: false
        function leaveBlank() { fake.record("leaveBlank"); blankDiskID = "" }
        function startFormatBlankDisk(name, choice, label) { fake.record("startFormatBlankDisk " + name + " " + choice + " \"" + label + "\"") }
    }
    // the speed test: its last result, the live rate and its starts
    property QtObject speed: QtObject {
        property var result: ({})
        property double liveSpeed: 0
        function startSpeedTest(name) { fake.record("startSpeedTest " + name) }
        function startSpeedTestThisComputer() { fake.record("startSpeedTestThisComputer") }
    }
    property QtObject erase: QtObject {
        function startEraseFreeSpace(name) { fake.record("startEraseFreeSpace " + name) }
    }
    // the disks that hold the system
    property var systemDisks: []
    // every call, in order: "startWipe disk4 random=false verify=true"
    property var calls: []

    function record(text) { calls = calls.concat([text]) }
    function canStop() { return helperStoppable || (jobStoppable && ["copy", "encrypt", "wipe", "inspect"].indexOf(running) >= 0) }
    function stopHelper() { record("stopHelper") }
    function stopJob() { record("stopJob") }
    function clearOutcome() { record("clearOutcome"); outcome = ({}) }
    function isSystemDisk(name) { return systemDisks.indexOf(name) >= 0 }

    // a map of n cells of the given kinds, repeated
    function cellsOf(n, kinds) {
        const a = new Uint8Array(n)
        for (var i = 0; i < n; ++i)
            a[i] = kinds[i % kinds.length]
        return a.buffer
    }

    // ---- the vault and inspect panes ----
    // headers of the vault files the fake knows: path -> name; others are unreadable
    property var vaultHeaders: ({})
    // the vault files whose password was saved
    property var savedPasswords: []
    property string suggestedPassword: "abcdef-gh3jkm-nopQrs"
    // deleteInspectFile answers this
    property bool deleteSucceeds: true
    // the vault tool: the file handed over, its calls and its answers
    property QtObject vault: QtObject {
        property string pendingVault: ""
        // the tab the vault pane shows
        property string mode: ""
        signal vaultLockEnded(bool success)
        signal savedVaultPassword(string vault, string password)
        function standardizedPath(u) {
            let p = String(u)
            if (p.startsWith("file://")) p = decodeURIComponent(p.substring(7))
            const out = []
            for (const c of p.split("/")) {
                if (c === "" || c === ".") continue
                if (c === "..") out.pop(); else out.push(c)
            }
            return "/" + out.join("/")
        }
        function isFolder(u) { return !/\.[A-Za-z0-9]+$/.test(String(u)) }
        // the strength rule of the vault's passwords
        function vaultPasswordStrength(p) {
            if (p.length === 0) return 0
            let classes = 0
            if (/[a-z]/.test(p)) ++classes
            if (/[A-Z]/.test(p)) ++classes
            if (/[0-9]/.test(p)) ++classes
            if (/[^a-zA-Z0-9]/.test(p)) ++classes
            const n = p.length
            if ((n > 15 && classes >= 2) || (n > 11 && classes >= 3)) return 4
            if (n > 11 || ((n === 10 || n === 11) && classes >= 3)) return 3
            if (n > 7 && classes >= 2) return 2
            return 1
        }
        function suggestVaultPassword() { return fake.suggestedPassword }
        function vaultHeaderOf(u) {
            const path = standardizedPath(u)
            const known = fake.vaultHeaders[path] !== undefined
            return { readable: known, name: known ? fake.vaultHeaders[path] : "", path: path,
                     passwordSaved: known && fake.savedPasswords.indexOf(path) >= 0 }
        }
        function fetchSavedVaultPassword(u) { fake.record("fetchSavedVaultPassword " + standardizedPath(u)) }
        function startLockVault(items, vault, name, password, save, trash) {
            fake.record("startLockVault " + items.join(",") + " -> " + vault + " \"" + name + "\" " + password + " save=" + save + " trash=" + trash)
        }
        function startUnlockVault(vault, password, destination) { fake.record("startUnlockVault " + vault + " " + password + " -> " + destination) }
    }
    // the inspect tool: its calls and the ends of its runs
    property QtObject inspect: QtObject {
        signal inspectScanEnded(string mode, var result)
        signal inspectRemovalEnded(var result)
        function startInspectScan(mode, folder, other) { fake.record("startInspectScan " + mode + " " + folder + (other ? " " + other : "")) }
        function removeInspectItems(items) { fake.record("removeInspectItems " + items.map(i => i.path).join(",")) }
        function deleteInspectFile(file) { fake.record("deleteInspectFile " + file.path); return fake.deleteSucceeds }
        function showInFileManager(path) { fake.record("showInFileManager " + path) }
    }
}
