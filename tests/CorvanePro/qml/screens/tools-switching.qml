import QtQuick
import CorvanePro.Foundation
// The speed pane leaving for the erase pane, caught while it fades out
// over the pane that rises.
ToolsScene {
    tool: "speed"
    // the picture is of the change under way
    property bool moving: true
    onReadyChanged: if (ready) view.pickRow("wipe")
}
