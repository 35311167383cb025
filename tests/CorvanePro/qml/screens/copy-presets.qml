import QtQuick
import CorvanePro.Foundation
// The presets menu open over the copy form.
CopyScene {
    prepare: function (pane) {
        pane.addItems(["file:///home/ana/Pictures/Lisbon 2024"])
        pane.destinationChosen("file:///media/ana/TRIP/Backup")
        find(pane, "copyPresets").open()
    }
}
