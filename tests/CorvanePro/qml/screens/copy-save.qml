import QtQuick
import CorvanePro.Foundation
// The naming dialog of a new preset.
CopyScene {
    prepare: function (pane) {
        pane.addItems(["file:///home/ana/Pictures/Lisbon 2024"])
        pane.destinationChosen("file:///media/ana/TRIP/Backup")
        pane.beginSavingPreset()
    }
}
