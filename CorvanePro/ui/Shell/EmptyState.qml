pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Shell

// While no NTFS drive is listed: a floating drive in three tilted orbit
// rings whose dots circle slowly (with motion on), a heading, one
// sentence, and under them the other drives.
//   model: AppModel
Item {
    id: empty
    property var model: null
    property bool motionEnabled: Theme.motionFor(Window.window)
    property bool orbit: false
    readonly property bool onScreen: Theme.onScreen(Window.window)
    // the rings turn on the shared decoration clock, only while the view
    // shows on screen; they go on from where they stood
    MotionTicker {
        id: orbitClock
        objectName: "orbitTicker"
        running: empty.orbit && empty.motionEnabled && empty.visible && empty.onScreen
    }

    // one of the three rings, the index-th from the inside, turned by the
    // seconds elapsed on the decoration clock
    component OrbitRing: Item {
        id: ring
        property int index
        property real elapsed
        objectName: "ring" + index
        readonly property real side: 190 + 70 * index
        width: side; height: side
        anchors.centerIn: parent
        transform: Rotation {
            origin.x: ring.width / 2; origin.y: ring.height / 2
            axis { x: 1; y: 0; z: 0 }
            angle: 62
        }
        Item {
            id: turning
            anchors.fill: parent
            // a turn in 14, 23 and 32 s, at a steady speed
            rotation: 360 * ((ring.elapsed / (14 + 9 * ring.index)) % 1)
            Rectangle {
                anchors.fill: parent
                radius: width / 2
                color: "transparent"
                border.width: 1
                border.color: Theme.alpha(Theme.deepBluePalette[1], 0.35 - 0.09 * ring.index)
            }
            Fill {
                readonly property real d: 9 - 2 * ring.index
                width: d; height: d; radius: d / 2
                x: (parent.width - d) / 2; y: -4
                colors: Theme.deepBluePalette
            }
        }
    }

    // the free height: one third above the content, two thirds below; in
    // a short window the orbit gives up some of its 260 first, then the
    // whole scrolls, with its scroll bar shown so that the rows below the
    // dock are seen to be there
    readonly property real free: Math.max(0, height - content.height)
    readonly property real rest: texts.height + listBox.height + 2 * content.spacing
    Flickable {
        id: scroll
        objectName: "emptyScroll"
        anchors.fill: parent
        contentWidth: width
        contentHeight: Math.max(height, content.height)
        boundsBehavior: Flickable.StopAtBounds
        interactive: contentHeight > height
        clip: interactive
        ScrollBar.vertical: ScrollBar {
            objectName: "emptyScrollBar"
            policy: scroll.interactive ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
        }
    Column {
        id: content
        y: empty.free / 3
        width: parent.width
        spacing: 22
        Item {
            objectName: "orbit"
            width: parent.width; height: Math.max(150, Math.min(260, empty.height - empty.rest))
            OrbitRing { index: 0; elapsed: orbitClock.elapsed }
            OrbitRing { index: 1; elapsed: orbitClock.elapsed }
            OrbitRing { index: 2; elapsed: orbitClock.elapsed }
            DriveGlyph {
                objectName: "driveGlyph"
                anchors.centerIn: parent
                colors: Theme.deepBluePalette
                live: true
                size: 120
                floats: true
            }
        }
        Column {
            id: texts
            width: parent.width
            spacing: 8
            Text {
                objectName: "heading"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                text: Texts.language < 0 ? "" : qsTr("Plug in an NTFS drive")
                color: Theme.primary
                font: Theme.largeHeavyRoundedFont
            }
            Text {
                objectName: "sentence"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                wrapMode: Text.WordWrap
                text: Texts.language < 0 ? "" : qsTr("It appears here as soon as the system sees it, ready to read and write.")
                color: Theme.alpha(Theme.primary, 0.78)
                font.pointSize: 0.75 * 14; font.weight: Font.Medium; font.family: Theme.roundedFamily
            }
        }
        Item {
            id: listBox
            width: parent.width
            height: others.height + (others.height > 0 ? 14 : 0)
            OtherDrivesList {
                id: others
                objectName: "otherDrives"
                y: height > 0 ? 14 : 0
                width: Math.min(620, parent.width - 60)
                anchors.horizontalCenter: parent.horizontalCenter
                model: empty.model
            }
        }
    }
    }
    Component.onCompleted: orbit = true
}
