pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell

// The row of nine tool tiles along the bottom of the main window. The
// tiles rise and fade in from left to right when the dock appears; a
// click asks the owner to open that tool.
Item {
    id: dock
    signal open(string kind)
    property bool shown: false
    implicitHeight: 8 + 168 + 24 + 20

    Row {
        id: row
        x: 20; y: 8
        width: parent.width - 40
        spacing: 7
        Repeater {
            model: ShellRules.toolKinds()
            ToolTile {
                id: dockTile
                required property string modelData
                required property var model
                objectName: "tile_" + modelData
                kind: modelData
                index: model.index
                width: (row.width - 8 * row.spacing) / 9
                height: Math.max(168, implicitHeight)
                // rise and fade in, 0.15 + 0.07 × i s after the dock appears
                property real entrance
                opacity: entrance
                transform: Translate { y: 40 * (1 - dockTile.entrance) }
                settled: dock.shown && !rise.running && dockTile.entrance === 1
                windowX: dock.x + row.x + dockTile.x
                SequentialAnimation on entrance {
                    id: rise
                    running: dock.shown
                    PauseAnimation { duration: 150 + 70 * dockTile.index }
                    Spring { from: 0; to: 1; response: 0.6; dampingFraction: 0.72 }
                }
                onClicked: dock.open(kind)
            }
        }
    }
    Component.onCompleted: shown = true
}
