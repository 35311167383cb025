import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
// The speed test after a run: the result and its outcome.
ToolsScene {
    tool: "speed"
    Component.onCompleted: {
        tools.speed.result = { writeMBps: 412.4, readMBps: 455.5, megabytes: 512 }
        tools.outcome = { success: true, text: Sample.pick(Texts.language, "Write 412 MB/s · Read 456 MB/s", "Écriture 412 Mo/s · Lecture 456 Mo/s", "Escritura 412 MB/s · Lectura 456 MB/s") }
    }
}
