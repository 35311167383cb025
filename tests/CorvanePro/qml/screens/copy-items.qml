import QtQuick
import CorvanePro.Foundation
// The copy form with three items, a destination and the move option.
CopyScene {
    prepare: function (pane) {
        pane.addItems(["file:///home/ana/Pictures/Lisbon 2024", "file:///home/ana/Documents/taxes.pdf",
                       "file:///home/ana/Videos/wedding.mov"])
        pane.destinationChosen("file:///media/ana/TRIP/Backup")
        pane.policy = "update"
        pane.move = true
    }
}
