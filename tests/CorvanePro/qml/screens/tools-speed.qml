import QtQuick
// The speed test after a run: the result and its outcome.
ToolsScene {
    tool: "speed"
    Component.onCompleted: {
        tools.speed = { writeMBps: 412.4, readMBps: 455.5, megabytes: 512 }
        tools.outcome = { success: true, text: "Write 412 MB/s · Read 456 MB/s" }
    }
}
