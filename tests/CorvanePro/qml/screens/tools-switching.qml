import QtQuick
import CorvanePro.Foundation
// The speed pane leaving for the erase pane, caught while it fades out
// over the pane that rises: the erase pane is picked once the speed pane
// has settled (the picture program calls change).
ToolsScene {
    tool: "speed"
    function change() { view.pickRow("wipe") }
}
