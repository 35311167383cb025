import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
// Groups of identical files; the copy inside an application is flagged.
ToolsScene {
    tool: "inspect"
    prepare: function (pane) {
        const p = paneOf(pane, "inspectPane")
        p.folder = "file:///media/ana/WORK"
        p.setMode("duplicates")
        function f(path, size, inPackage) {
            const name = path.substring(path.lastIndexOf("/") + 1)
            const dir = path.substring(0, path.lastIndexOf("/"))
            return { path: "/media/ana/WORK/" + path, name: name, location: dir, size: size, modified: 1, note: "", inPackage: !!inPackage }
        }
        const groups = [
            [f("Video/cut-final.mov", 1288490188), f("Video/old/cut-final copy.mov", 1288490188)],
            [f("Apps/Editor.app/Contents/Resources/intro.mp4", 52428800, true), f("Media/intro.mp4", 52428800), f("Backup/intro.mp4", 52428800)],
        ]
        tools.inspect.inspectScanEnded("duplicates", { groups: groups, summary: Texts.language === 2
            ? "2 grupos · se podrían liberar " + Texts.byteCount(1393347788)
            : "2 " + Sample.pick(Texts.language, "groups · ", "groupes · ", "") + Texts.byteCount(1393347788) + Sample.pick(Texts.language, " could be freed", " récupérables", "") })
    }
}
