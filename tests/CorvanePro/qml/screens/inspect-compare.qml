import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
// Two folders compared: the differences listed, the summary as the outcome.
ToolsScene {
    tool: "inspect"
    prepare: function (pane) {
        const p = paneOf(pane, "inspectPane")
        p.folder = "file:///home/ana/Photos"
        p.other = "file:///media/ana/BACKUP/Photos"
        p.setMode("compare")
        const first = Sample.pick(Texts.language, "Only in the first:  ", "Seulement dans le premier :  ", "Solo en la primera:  ")
        const second = Sample.pick(Texts.language, "Only in the second:  ", "Seulement dans le second :  ", "Solo en la segunda:  ")
        const summary = "1204" + Sample.pick(Texts.language, " identical · ", " identiques · ", " idénticos · ") + "1" + Sample.pick(Texts.language, " different · ", " différents · ", " distintos · ")
            + "2" + Sample.pick(Texts.language, " only in the first · ", " seulement dans le premier · ", " solo en la primera · ") + "1" + Sample.pick(Texts.language, " only in the second", " seulement dans le second", " solo en la segunda")
        tools.inspect.inspectScanEnded("compare", { lines: ["≠  2024/Summer/IMG_0412.HEIC", first + "2025/January/IMG_0001.HEIC", first + "2025/January/IMG_0002.HEIC", second + "2023/old.jpg"], summary: summary })
        tools.outcome = { success: false, text: summary }
    }
}
