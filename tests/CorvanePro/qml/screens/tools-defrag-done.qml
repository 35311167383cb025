import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
// A finished defragmentation: the final map and a failure banner with
// the helper's problem under it.
ToolsScene {
    tool: "defrag"
    Component.onCompleted: {
        const a = new Uint8Array(1600)
        for (var i = 0; i < 1600; ++i)
            a[i] = i < 12 ? 5 : i < 700 ? (i % 9 === 0 ? 2 : i % 3 === 0 ? 4 : 1) : 0
        tools.defrag.map = a.buffer
        tools.helperProblem = "not found. Unit corvane-helper.socket not found."
        tools.outcome = { success: false, text: Sample.pick(Texts.language, "Stopped. 214 files were put back in one piece before the stop.",
                                                           "Arrêté. 214 fichiers ont été remis d’un seul tenant avant l’arrêt.",
                                                           "Detenido. 214 archivos se juntaron en una sola pieza antes de la detención.") }
    }
}
