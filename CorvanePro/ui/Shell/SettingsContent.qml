import QtQuick
import CorvanePro.Foundation

// The settings window's ground until the settings view takes it: the
// aurora and the mark.
Item {
    implicitWidth: 640
    implicitHeight: 520
    AuroraBackground { anchors.fill: parent; accent: Theme.deepBluePalette }
    AppMark { anchors.horizontalCenter: parent.horizontalCenter; y: 32; size: 64 }
}
