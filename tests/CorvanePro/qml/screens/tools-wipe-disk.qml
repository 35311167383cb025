import QtQuick
// The whole-disk erase form with a disk chosen and the read-back on.
ToolsScene {
    tool: "wipe"
    prepare: function (pane) {
        const p = paneOf(pane, "wipePane")
        p.wholeDisk = true
        const w = paneOf(p, "wholeDiskWipe")
        w.diskID = "disk5"
        w.verify = true
    }
}
