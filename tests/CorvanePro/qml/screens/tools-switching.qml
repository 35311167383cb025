import QtQuick
import CorvanePro.Foundation
// The speed pane leaving for the erase pane, caught while it fades out
// over the pane that rises.
ToolsScene {
    tool: "speed"
    Timer {
        interval: 300; running: true
        onTriggered: view.pickRow("wipe")
    }
}
