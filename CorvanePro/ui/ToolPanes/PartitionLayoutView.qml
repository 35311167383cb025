pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation
import CorvanePro.ToolPanes

// The partitions a disk has now: a bar of proportional segments, one row
// per partition with its actions, and the space in no partition.
Item {
    id: root
    property var disk: ({})
    property var slices: []          // toolDisks entries of the disk's partitions, in order
    property string selectedID: ""
    property bool busy: false
    property bool resizeOffered: false
    signal reformat(var info)
    signal deleteRequested(var info)
    signal resize(var info)

    readonly property var slicePalettes: [Theme.skyPalette, Theme.violetPalette, Theme.mintPalette,
        Theme.amberPalette, Theme.tealPalette, Theme.deepBluePalette]
    readonly property real mediaSize: Number(disk && disk.mediaSize !== undefined ? disk.mediaSize : 0)
    readonly property real unpartitionedBytes: {
        let sum = 0
        for (const s of slices) sum += Number(s.mediaSize)
        return mediaSize - sum
    }
    readonly property bool showsFree: unpartitionedBytes > 1048576
    function segmentWidth(bytes, w) {
        if (mediaSize < 1) return 4
        return Math.max(4, (w - 2 * slices.length) * Math.max(0, bytes) / mediaSize)
    }
    function isEfiRow(info) {
        const c = String(info.mediaContent || "").toUpperCase()
        return c.indexOf("EFI") >= 0 || c.startsWith("C12A7328")
    }

    implicitWidth: 520
    implicitHeight: column.implicitHeight + 20

    Rectangle { anchors.fill: parent; radius: 14; color: Theme.alpha(Theme.primary, 0.05) }
    Column {
        id: column
        x: 10; y: 10
        width: root.width - 20
        spacing: 6
        Text {
            text: qsTr("On this disk now")
            font.pointSize: 0.75 * 11.5; font.bold: true; font.family: Theme.roundedFamily
            color: Theme.secondary
        }
        Row {
            id: bar
            objectName: "layoutBar"
            width: parent.width; height: 16
            spacing: 2
            Repeater {
                model: root.slices
                delegate: Item {
                    id: segment
                    required property var modelData
                    required property int index
                    objectName: "segment_" + modelData.bsdName
                    width: root.segmentWidth(Number(segment.modelData.mediaSize), bar.width); height: 16
                    Fill { anchors.fill: parent; radius: 5; colors: root.slicePalettes[segment.index % 6] }
                    Rectangle {
                        anchors.fill: parent; radius: 5; color: "transparent"
                        border.width: 1.5
                        border.color: Theme.alpha(Theme.primary, segment.modelData.bsdName === root.selectedID ? 0.9 : 0)
                    }
                }
            }
            Rectangle {
                objectName: "freeSegment"
                visible: root.showsFree
                width: root.segmentWidth(root.unpartitionedBytes, bar.width); height: 16
                radius: 5; color: Theme.alpha(Theme.primary, 0.1)
            }
        }
        Repeater {
            model: root.slices
            delegate: Item {
                id: sliceRow
                required property var modelData
                required property int index
                objectName: "sliceRow_" + modelData.bsdName
                readonly property bool efi: root.isEfiRow(sliceRow.modelData)
                width: column.width; height: Math.max(24, buttons.implicitHeight)
                enabled: !root.busy
                Row {
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - buttons.width - 8
                    spacing: 8
                    Fill { width: 10; height: 10; radius: 5; colors: root.slicePalettes[sliceRow.index % 6]; anchors.verticalCenter: parent.verticalCenter }
                    Text {
                        id: sliceName
                        anchors.verticalCenter: parent.verticalCenter
                        text: sliceRow.modelData.volumeName ? sliceRow.modelData.volumeName : sliceRow.modelData.deviceName
                        font.pointSize: 0.75 * 12.5; font.bold: true; font.family: Theme.roundedFamily
                        color: Theme.primary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.max(0, parent.width - sliceName.width - 26)
                        elide: Text.ElideRight
                        text: Texts.language < 0 ? "" : (sliceRow.modelData.fileSystem || "") + " · " + Texts.byteCount(Number(sliceRow.modelData.mediaSize)) + " · " + sliceRow.modelData.deviceName
                        font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                        color: Theme.secondary
                    }
                }
                Row {
                    id: buttons
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 6
                    visible: !sliceRow.efi
                    GlassButton {
                        objectName: "resizeButton"
                        visible: root.resizeOffered && sliceRow.modelData.isNTFS === true
                        compact: true
                        text: qsTr("Resize…")
                        onClicked: root.resize(sliceRow.modelData)
                    }
                    GlassButton {
                        objectName: "reformatButton"
                        compact: true
                        text: qsTr("Reformat…")
                        onClicked: root.reformat(sliceRow.modelData)
                    }
                    GlassButton {
                        objectName: "deleteButton"
                        compact: true
                        text: qsTr("Delete…")
                        onClicked: root.deleteRequested(sliceRow.modelData)
                    }
                }
            }
        }
        Row {
            objectName: "freeRow"
            visible: root.showsFree
            spacing: 8
            Rectangle { width: 10; height: 10; radius: 5; color: Theme.alpha(Theme.primary, 0.18); anchors.verticalCenter: parent.verticalCenter }
            Text {
                text: Texts.language < 0 ? "" : qsTr("Not in any partition: %1").arg(Texts.byteCount(Math.max(0, root.unpartitionedBytes)))
                font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                color: Theme.secondary
            }
        }
    }
}
