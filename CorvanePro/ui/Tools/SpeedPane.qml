import QtQuick
import QtQuick.Layouts
import CorvanePro.Foundation
import CorvanePro.Tools

// The speed test: a mounted drive or this computer's own disk, a round
// gauge of the live speed (or of the last result), the write and read
// results beside it and the start button.
Item {
    id: pane
    property var tools: null
    property var model: null
    property var settings: null
    property string driveID: ""

    readonly property var mountedDrives: PaneRules.asList(model && model.drives ? model.drives.items : null).filter(d => d.mounter !== "none")
    readonly property string mountedNames: mountedDrives.map(d => d.bsdName).join("\n")
    readonly property bool running: !!tools && !!tools.running
    readonly property var speed: tools ? tools.speed : null
    readonly property var result: speed && speed.result && speed.result.writeMBps !== undefined ? speed.result : null
    readonly property real value: speed && tools.running === "speed" ? Number(speed.liveSpeed)
                                  : result ? Math.max(result.writeMBps, result.readMBps) : 0
    readonly property int scale: PaneRules.speedScale(value)
    readonly property string unit: qsTr("MB/s")
    readonly property bool driveKnown: {
        const all = PaneRules.asList(model && model.drives ? model.drives.items : null)
        for (var i = 0; i < all.length; ++i)
            if (all[i].bsdName === driveID)
                return true
        return false
    }
    implicitHeight: column.implicitHeight

    function infoOf(d) { return d.info ? d.info : d }
    function start() {
        if (driveID === "this-mac")
            speed.startSpeedTestThisComputer()
        else if (driveKnown)
            speed.startSpeedTest(driveID)
    }

    property bool appeared: false
    Component.onCompleted: {
        if (driveID === "")
            driveID = mountedDrives.length > 0 ? mountedDrives[0].bsdName : "this-mac"
        appeared = true
    }
    onMountedNamesChanged: {
        if (appeared && driveID !== "this-mac" && mountedDrives.every(d => d.bsdName !== driveID))
            driveID = "this-mac"
    }

    Column {
        id: column
        width: pane.width
        spacing: 14

        DiskMenu {
            objectName: "driveMenu"
            width: parent.width
            title: qsTr("Drive")
            disks: pane.mountedDrives.map(d => pane.infoOf(d))
            extras: [{ tag: "this-mac", label: qsTr("This computer (internal drive)") }]
            selection: pane.driveID
            onPicked: (tag) => pane.driveID = tag
        }

        Row {
            width: parent.width
            spacing: 26
            Item {
                objectName: "gauge"
                width: 190; height: 190
                anchors.verticalCenter: parent.verticalCenter
                CapacityRing {
                    objectName: "gaugeRing"
                    anchors.fill: parent
                    fraction: Math.min(pane.value / pane.scale, 1) * 0.999
                    colors: Theme.mintPalette.concat([Theme.deepBluePalette[0]])
                    lineWidth: 14
                }
                Column {
                    anchors.centerIn: parent
                    Text {
                        objectName: "gaugeNumber"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: PaneRules.wholeNumber(pane.value)
                        font.pointSize: 0.75 * 44; font.bold: true; font.family: Theme.roundedFamily
                        color: Theme.primary
                    }
                    Text {
                        objectName: "gaugeUnit"
                        anchors.horizontalCenter: parent.horizontalCenter
                        text: pane.unit
                        font.pointSize: 0.75 * 12; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                        color: Theme.secondary
                    }
                }
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 190 - 26
                spacing: 12
                ResultRow {
                    objectName: "writeRow"
                    colors: Theme.amberPalette
                    label: qsTr("Write")
                    figure: pane.result ? PaneRules.wholeNumber(pane.result.writeMBps) + " " + pane.unit : "–"
                }
                ResultRow {
                    objectName: "readRow"
                    colors: Theme.mintPalette
                    label: qsTr("Read")
                    figure: pane.result ? PaneRules.wholeNumber(pane.result.readMBps) + " " + pane.unit : "–"
                }
                PaneText {
                    text: qsTr("Writes a temporary file of up to 512 MB, reads it back, then deletes it. The system cache is bypassed.")
                }
            }
        }

        GlowButton {
            objectName: "startButton"
            colors: Theme.mintPalette
            symbol: "play.fill"
            text: qsTr("Start the test")
            enabled: !pane.running && (pane.driveID === "this-mac" || pane.driveKnown)
            onClicked: pane.start()
        }
    }

    component ResultRow: Item {
        id: resultRow
        property var colors: []
        property string label
        property string figure
        width: 280
        height: rowContent.implicitHeight + 18
        Fill { anchors.fill: parent; radius: 16; colors: resultRow.colors; fillOpacity: 0.14 }
        RowLayout {
            id: rowContent
            x: 14; width: parent.width - 28
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Fill { Layout.preferredWidth: 10; Layout.preferredHeight: 10; radius: 5; colors: resultRow.colors }
            Text {
                text: resultRow.label
                font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                color: Theme.primary
            }
            Item { Layout.fillWidth: true }
            Text {
                objectName: "figure"
                text: resultRow.figure
                font.pointSize: 0.75 * 17; font.bold: true; font.family: Theme.roundedFamily
                color: Theme.primary
            }
        }
    }
}
