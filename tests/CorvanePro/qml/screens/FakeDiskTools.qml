import QtQuick
// The tools controller as the disk panes see it: published fields the
// test or scene sets, and every call recorded as one line in calls.
QtObject {
    id: fake
    property string running: ""
    property var progress: undefined
    property string stage: ""
    // the check tool: its report rows (label, value) and its start
    property QtObject check: QtObject {
        property ListModel report: ListModel {}
        function checkDrive(bsd, repair) { fake.record((repair ? "repair " : "check ") + bsd) }
    }
    // the rescue: its drive, and its list as a list model made from
    // deletedFiles, or the list model a test hands in (deletedList)
    property var deletedFiles: []
    property var deletedList: null
    property string rescueDriveID: ""
    property QtObject deleted: QtObject {
        readonly property string rescueDriveID: fake.rescueDriveID
        readonly property var files: fake.deletedList ? fake.deletedList : fake.listModelOf(fake.deletedFiles)
        function scanDeletedOn(bsd) { fake.record("scanDeleted " + bsd) }
        function handBackAfterScan() { fake.record("remountAfterScan") }
    }
    property QtObject deepScan: QtObject {
        function deepScanDrive(bsd) { fake.record("deepScan " + bsd) }
        function deepScanDisk(bsd) { fake.record("deepScanUnmounted " + bsd) }
    }
    property QtObject recover: QtObject {
        function recoverRecords(records, folder, keep) { fake.record("recover " + records.join(",") + " " + folder + " " + keep) }
    }
    property Component listModel: Component { ListModel {} }
    function listModelOf(entries) {
        const m = listModel.createObject(fake)
        if (entries.length > 0) m.append(entries)
        return m
    }
    property var carveMap: []
    property var systemDisks: ["disk6"]
    property var calls: []
    // what the next measuring answers (null: it cannot be measured); false: it never answers
    property var limits: null
    property var lastMeasure: null

    function record(line) { calls = calls.concat([line]) }
    // the format tool: its start
    property QtObject format: QtObject {
        function formatDisk(bsd, choice, name) { fake.record("format " + bsd + " " + choice + " " + name) }
    }
    // the partition tool: a new layout, and deleting one partition
    property QtObject partition: QtObject {
        function partitionDisk(bsd, plans) { fake.record("partition " + bsd + " " + plans.map(p => p.choice + ":" + p.share + ":" + p.name).join(",")) }
        function deletePartitionOf(bsd) { fake.record("delete " + bsd) }
    }
    // the clone tool: its map, size, start and its start call
    property QtObject clone: QtObject {
        property var map: []
        property real bytes: 0
        property var started: undefined
        function cloneDisk(src, dst, image, verify) { fake.record("clone " + src + " " + dst + " " + image + " " + verify) }
    }
    function holdsSystemDisk(bsd) { return systemDisks.indexOf(bsd) >= 0 }
    function fileSystemChoiceNames() { return ["ntfs", "exfat", "fat32", "apfs", "macExtended"] }
    // the resize tool: its measuring requests and its start
    property QtObject resize: QtObject {
        function resizePartition(bsd, size, choice, name) { fake.record("resize " + bsd + " " + size + " " + choice + " " + name) }
        function measureResizeFor(bsd) {
            fake.record("measure " + bsd)
            const r = fake.measureRequest.createObject(fake)
            fake.lastMeasure = r
            return r
        }
    }
    property Component measureRequest: QtObject { signal measured(var limits) }
    // answers the last measuring request with limits
    function answerMeasure() { if (lastMeasure) lastMeasure.measured(limits) }
}
