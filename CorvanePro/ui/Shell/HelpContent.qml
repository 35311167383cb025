import QtQuick
import CorvanePro.Foundation

// The help window's ground until the help view takes it.
Item {
    property var openTopics: ["start"]
    implicitWidth: 600
    implicitHeight: 660
    Rectangle { anchors.fill: parent; color: Theme.dark ? "#15172A" : "#F5F6FB" }
    AppMark { anchors.horizontalCenter: parent.horizontalCenter; y: 32; size: 64 }
}
