import QtQuick

// The tools controller as the views see it: its published fields, and
// entry points that only record what they were asked.
QtObject {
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
    property var defragMap: new ArrayBuffer(0)
    property var defragMapCoverage: undefined
    property var wipeMap: new ArrayBuffer(0)
    property var wipeStarted: new Date(NaN)
    property double wipeBytes: 0
    property string blankDiskID: ""
    property bool blankIsPartial: false
    property var speed: ({})
    property double liveSpeed: 0
    property string pendingVault: ""
    // the disks that hold the system
    property var systemDisks: []
    // every call, in order: "startWipe disk4 random=false verify=true"
    property var calls: []

    function record(text) { calls = calls.concat([text]) }
    function canStop() { return helperStoppable || (jobStoppable && ["copy", "encrypt", "wipe", "inspect"].indexOf(running) >= 0) }
    function stopHelper() { record("stopHelper") }
    function stopJob() { record("stopJob") }
    function clearOutcome() { record("clearOutcome"); outcome = ({}) }
    function leaveBlank() { record("leaveBlank"); blankDiskID = "" }
    function isSystemDisk(name) { return systemDisks.indexOf(name) >= 0 }
    function startEraseFreeSpace(name) { record("startEraseFreeSpace " + name) }
    function startWipe(name, random, verify) { record("startWipe " + name + " random=" + random + " verify=" + verify) }
    function startFormatBlankDisk(name, choice, label) { record("startFormatBlankDisk " + name + " " + choice + " \"" + label + "\"") }
    function startSpeedTest(name) { record("startSpeedTest " + name) }
    function startSpeedTestThisComputer() { record("startSpeedTestThisComputer") }
    function startDefragment(name) { record("startDefragment " + name) }

    // a map of n cells of the given kinds, repeated
    function cellsOf(n, kinds) {
        const a = new Uint8Array(n)
        for (var i = 0; i < n; ++i)
            a[i] = kinds[i % kinds.length]
        return a.buffer
    }
}
