import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
// A defragmentation under way: the live map, zoomed, and the progress.
ToolsScene {
    tool: "defrag"
    Component.onCompleted: {
        tools.running = "defrag"
        tools.stage = Sample.pick(Texts.language, "Defragmenting “Photos”…", "Défragmentation de « Photos »…", "Desfragmentando “Photos”…")
        tools.progress = 0.41
        tools.helperStoppable = true
        const a = new Uint8Array(1600)
        for (var i = 0; i < 1600; ++i)
            a[i] = i < 12 ? 5 : i < 560 ? (i % 7 === 0 ? 2 : i % 5 === 0 ? 4 : 1) : i < 575 ? 3 : i < 1300 ? ((i * 13) % 11 === 0 ? 1 : 0) : 0
        tools.defrag.map = a.buffer
        tools.defrag.mapCoverage = { shown: 120e9, total: 500e9 }
    }
}
