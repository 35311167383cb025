import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
// The speed test while it reads back.
ToolsScene {
    tool: "speed"
    Component.onCompleted: {
        tools.running = "speed"
        tools.speed.liveSpeed = 612.3
        tools.progress = 0.62
        tools.stage = Sample.pick(Texts.language, "Reading…", "Lecture…", "Leyendo…")
    }
}
