import QtQuick
import CorvanePro.Foundation
import CorvanePro.Tools

// The defragmenter: an NTFS drive, what defragmenting does and when it is
// worth it, the start button and, while there is one, the cluster map.
Item {
    id: pane
    property var tools: null
    property var model: null
    property var settings: null
    property string driveID: ""

    readonly property var drives: PaneRules.asList(model && model.drives ? model.drives.items : null)
    readonly property bool running: !!tools && !!tools.running
    readonly property bool driveKnown: drives.some(d => d.bsdName === driveID)
    readonly property bool hasMap: !!tools && PaneRules.cellCount(tools.defrag.map) > 0
    implicitHeight: column.implicitHeight

    function infoOf(d) { return d.info ? d.info : d }
    Component.onCompleted: if (driveID === "" && drives.length > 0) driveID = drives[0].bsdName

    Column {
        id: column
        width: pane.width
        spacing: 14

        DiskMenu {
            objectName: "driveMenu"
            width: parent.width
            title: qsTr("NTFS drive")
            disks: pane.drives.map(d => pane.infoOf(d))
            selection: pane.driveID
            onPicked: (tag) => pane.driveID = tag
        }
        PaneText {
            text: qsTr("Each file stored in many small pieces is rewritten in as few pieces as the free space allows. The drive is unmounted while this runs and mounted again afterwards. Compressed and sparse files are left as they are.")
        }
        Banner {
            width: parent.width
            colors: Theme.skyPalette
            symbol: "info.circle.fill"
            text: qsTr("Worth doing on hard disks. On SSDs and USB sticks it brings little and wears the drive, except to make very fragmented files resizable again.")
        }
        GlowButton {
            objectName: "startButton"
            colors: Theme.skyPalette
            symbol: "square.stack.3d.up.fill"
            text: qsTr("Defragment…")
            enabled: pane.driveKnown && !pane.running
            onClicked: if (pane.driveKnown) pane.tools.defrag.startDefragment(pane.driveID)
        }
        Loader {
            objectName: "mapLoader"
            width: parent.width
            active: pane.hasMap
            visible: active
            // Qt 6.4's Loader cannot make bound components, so this file's components read its ids unbound
            // qmllint disable unqualified
            sourceComponent: DefragMapView {
                objectName: "defragMap"
                width: pane.width
                cells: pane.tools.defrag.map
                coverage: pane.tools.defrag.mapCoverage
                opacity: 0
                Component.onCompleted: opacity = 1
                Behavior on opacity { NumberAnimation { duration: 300 } }
            }
            // qmllint enable unqualified
        }
    }
}
