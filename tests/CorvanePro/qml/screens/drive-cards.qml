import QtQuick
import CorvanePro.Foundation
import CorvanePro.Drives
// A card for each status over the window's background.
Item {
    width: 1140; height: 760
    FakeDriveSet { id: set; driveSpeeds: ({ "K1": { write: 412, read: 538 } }) }
    AuroraBackground { anchors.fill: parent; accent: Theme.deepBluePalette }
    Flow {
        x: 24; y: 24; width: parent.width - 48
        spacing: 24
        Repeater {
            model: set.all
            DriveCard { width: 340; drive: modelData; model: set; settings: set }
        }
    }
}
