import QtQuick
import CorvanePro.Foundation
// The destination inside a chosen folder: the warning, no start.
CopyScene {
    prepare: function (pane) {
        pane.addItems(["file:///media/ana/TRIP/Photos"])
        pane.destinationChosen("file:///media/ana/TRIP/Photos/Copies")
    }
}
