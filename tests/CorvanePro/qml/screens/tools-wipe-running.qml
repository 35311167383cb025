import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
// A whole-disk wipe reading back, with its map, line and progress box.
ToolsScene {
    tool: "wipe"
    Component.onCompleted: {
        tools.running = "wipe"
        tools.stage = Sample.pick(Texts.language, "Overwriting the whole disk with zeroes, then reading it back…",
                                 "Écrasement du disque entier avec des zéros, puis relecture…",
                                 "Sobrescribiendo todo el disco con ceros y luego releyéndolo…")
        tools.progress = 0.68
        tools.helperStoppable = true
        tools.wipe.bytes = 2000398934016
        tools.wipe.started = new Date(Date.now() - 40 * 60 * 1000)
        const a = new Uint8Array(1600)
        for (var i = 0; i < 1600; ++i)
            a[i] = i < 580 ? 2 : 1
        tools.wipe.map = a.buffer
    }
    prepare: function (pane) {
        const p = paneOf(pane, "wipePane")
        p.wholeDisk = true
        paneOf(p, "wholeDiskWipe").diskID = "disk5"
    }
}
