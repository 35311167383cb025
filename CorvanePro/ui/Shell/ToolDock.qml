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
    // The tiles are still transparent when the dock is first drawn (the
    // first rises 150 ms after it appears), so they are made once the
    // window has taken in the frame that first holds the dock: the window
    // draws that frame while they are made. Their entrance keeps its time
    // from when the dock appeared.
    property bool tilesMade: false
    property double shownAt: 0
    property real lateBy: 0
    Connections {
        target: dock.tilesMade ? null : dock.Window.window
        function onAfterSynchronizing() { dock.makeTiles() }
    }
    function makeTiles() {
        if (tilesMade)
            return
        lateBy = Date.now() - shownAt
        tilesMade = true
    }

    Row {
        id: row
        x: 20; y: 8
        width: parent.width - 40
        spacing: 7
        Repeater {
            model: dock.tilesMade ? ShellRules.toolKinds() : []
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
                    PauseAnimation { duration: Math.max(0, 150 + 70 * dockTile.index - dock.lateBy) }
                    Spring { from: 0; to: 1; response: 0.6; dampingFraction: 0.72 }
                }
                onClicked: dock.open(kind)
            }
        }
    }
    Component.onCompleted: {
        shownAt = Date.now()
        shown = true
        // outside a window (a view made on its own) there is no frame to wait for
        if (!Window.window)
            makeTiles()
    }
}
