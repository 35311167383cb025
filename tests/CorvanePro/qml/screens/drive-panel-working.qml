import QtQuick
import CorvanePro.Foundation
import CorvanePro.Drives
// The drive panel over the dimmed window.
Item {
    width: 880; height: 600
    FakeDriveSet { id: set }
    AuroraBackground { anchors.fill: parent; accent: Theme.deepBluePalette }
    Rectangle { anchors.fill: parent; color: "black"; opacity: 0.22 }
    DriveDetailView { anchors.centerIn: parent; drive: set.working; model: set; settings: set }
}
