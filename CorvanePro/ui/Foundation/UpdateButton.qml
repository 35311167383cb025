import QtQuick
import CorvanePro.Foundation

// The top bar's update element: while an update is available, a compact
// green glow button labelled with the new version that opens its release
// page. checker reads as { hasUpdate, version, url, notes }.
Row {
    id: root
    property var checker: null
    signal openRequested(url url)
    spacing: 6
    readonly property bool shown: !!checker && checker.hasUpdate

    GlowButton {
        id: button
        objectName: "updateButton"
        anchors.verticalCenter: parent.verticalCenter
        visible: scale > 0.001
        colors: Theme.greenPalette
        compact: true
        symbol: "arrow.down.circle.fill"
        text: Texts.language < 0 ? "" : qsTr("Update %1").arg(root.checker ? root.checker.version : "")
        ToolTipArea { text: root.checker ? root.checker.notes : "" }
        onClicked: root.openRequested(root.checker.url)
        states: State {
            name: "hidden"; when: !root.shown
            PropertyChanges { target: button; scale: 0.00001; opacity: 0 }
        }
        transitions: Transition {
            Spring { properties: "scale,opacity"; response: 0.5; dampingFraction: 0.78 }
        }
    }
}
