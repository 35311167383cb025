pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Shell
import CorvanePro.Core

// The volumes the system handles by itself, below the drive grid (or in the
// empty state): each with its size and device, a warning when it was
// unplugged without ejecting (check and repair, or dismiss), a keep-awake
// switch for spinning disks, and its file system. Draws nothing when
// there is none.
//   model: AppModel (toolDisks, pulledVolumes, forgetPulled, repairDisk,
//          keepAwake, repairDone)
Item {
    id: list
    property var model: null
    property string checking: ""
    // the running check's progress, 0 to 1; -1 before the first report
    property real checkedFraction: -1
    OtherDrives {
        id: others
        sourceModel: list.model && list.model.toolDisks && list.model.toolDisks.rowCount ? list.model.toolDisks : null
    }
    readonly property var disks: others.items
    implicitHeight: disks.length > 0 ? column.implicitHeight : 0
    height: implicitHeight
    visible: disks.length > 0

    function pulled(disk) {
        return !!model && !!model.pulledVolumes && model.pulledVolumes[disk.volumeKey] !== undefined
    }
    function check(disk) {
        checking = disk.bsdName
        checkedFraction = -1
        model.repairDisk(disk.bsdName)
    }
    Connections {
        target: list.model && typeof list.model.repairDone === "function" ? list.model : null
        function onRepairDone(bsdName) { if (list.checking === bsdName) list.checking = "" }
    }
    Connections {
        target: list.model && typeof list.model.repairProgress === "function" ? list.model : null
        function onRepairProgress(bsdName, fraction) { if (list.checking === bsdName) list.checkedFraction = fraction }
    }

    Column {
        id: column
        width: parent.width
        spacing: 8
        Text {
            text: Texts.language < 0 ? "" : qsTr("Other drives")
            color: Theme.secondary
            font.pointSize: 0.75 * 12; font.weight: Font.Black; font.family: Theme.roundedFamily
        }
        Repeater {
            model: list.disks
            Item {
                required property var modelData
                id: row
                objectName: "otherDrive_" + row.modelData.bsdName
                width: column.width
                height: line.implicitHeight + 18
                readonly property var disk: row.modelData
                readonly property bool mounted: (disk.mountPath || "") !== ""
                readonly property bool warned: mounted && list.pulled(disk)
                Rectangle {
                    anchors.fill: parent
                    radius: 14
                    color: Theme.alpha(Theme.primary, 0.05)
                    border.width: 0.8; border.color: Theme.alpha(Theme.primary, 0.08)
                }
                Row {
                    id: line
                    x: 14; width: parent.width - 28
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 12
                    SymbolIcon {
                        width: 22
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: "externaldrive"; pointSize: 15; color: Theme.secondary
                    }
                    Column {
                        id: names
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 1
                        width: Math.max(60, line.width - 22 - trailing.width - 2 * line.spacing)
                        Text {
                            width: parent.width; elide: Text.ElideRight
                            text: row.disk.volumeName || row.disk.deviceName || row.disk.bsdName
                            color: Theme.primary
                            font.pointSize: 0.75 * 13.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                        }
                        Text {
                            width: parent.width; elide: Text.ElideRight
                            text: Texts.language < 0 ? "" : ShellRules.diskDetails(row.disk)
                            color: Theme.secondary
                            font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                        }
                    }
                    Row {
                        id: trailing
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 12
                        Row {
                            objectName: "warning"
                            visible: row.warned
                            spacing: 12
                            anchors.verticalCenter: parent.verticalCenter
                            Row {
                                spacing: 4
                                anchors.verticalCenter: parent.verticalCenter
                                SymbolIcon {
                                    anchors.verticalCenter: parent.verticalCenter
                                    symbol: "exclamationmark.triangle.fill"; pointSize: 11.5
                                    color: Theme.amberPalette[0]
                                }
                                Text {
                                    anchors.verticalCenter: parent.verticalCenter
                                    text: Texts.language < 0 ? "" : qsTr("Unplugged without ejecting")
                                    color: Theme.amberPalette[0]
                                    font.pointSize: 0.75 * 11.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                                }
                            }
                            GlassButton {
                                objectName: "checkButton"
                                anchors.verticalCenter: parent.verticalCenter
                                compact: true
                                enabled: list.checking === ""
                                text: Texts.language < 0 ? "" : list.checking === row.disk.bsdName
                                    ? (list.checkedFraction < 0 ? qsTr("Checking…")
                                       : qsTr("Checking… %1%")
                                           .arg(Math.floor(list.checkedFraction * 100)))
                                    : qsTr("Check and repair")
                                onClicked: list.check(row.disk)
                            }
                            AbstractButton {
                                objectName: "dismissButton"
                                anchors.verticalCenter: parent.verticalCenter
                                width: 18; height: 18
                                contentItem: SymbolIcon { symbol: "xmark"; pointSize: 11; color: Theme.secondary }
                                ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Dismiss") }
                                onClicked: list.model.forgetPulled(row.disk.volumeKey)
                            }
                        }
                        Row {
                            objectName: "keepAwake"
                            visible: row.mounted && !!row.disk.rotational
                            spacing: 6
                            anchors.verticalCenter: parent.verticalCenter
                            Text {
                                anchors.verticalCenter: parent.verticalCenter
                                text: Texts.language < 0 ? "" : qsTr("Keep awake")
                                color: Theme.secondary
                                font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                            }
                            ToggleSwitch {
                                objectName: "keepAwakeSwitch"
                                mini: true
                                anchors.verticalCenter: parent.verticalCenter
                                checked: !!row.disk.keptAwake
                                onToggled: list.model.keepAwake(row.disk.bsdName, checked)
                                ToolTipArea {
                                    text: Texts.language < 0 ? "" : qsTr("No waiting for this drive to spin up again, while %1 is open (it can stay in the system tray). Uses a little more power.").arg(AppInfo.displayName)
                                }
                            }
                        }
                        Text {
                            objectName: "systemDisk"
                            visible: !!row.disk.systemDisk
                            anchors.verticalCenter: parent.verticalCenter
                            text: Texts.language < 0 ? "" : qsTr("System disk")
                            color: Theme.secondary
                            font.pointSize: 0.75 * 11.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: row.disk.fileSystem || ""
                            color: Theme.primary
                            leftPadding: 9; rightPadding: 9; topPadding: 4; bottomPadding: 4
                            font.pointSize: 0.75 * 11.5; font.weight: Font.Bold; font.family: Theme.roundedFamily
                            Rectangle { anchors.fill: parent; radius: height / 2; color: Theme.alpha(Theme.primary, 0.08); z: -1 }
                        }
                    }
                }
            }
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            text: Texts.language < 0 ? "" : qsTr("The system reads and writes these by itself. The Format and Clone tools work on any of them.")
            color: Theme.secondary
            font.pointSize: 0.75 * 11; font.family: Theme.roundedFamily
        }
    }
}
