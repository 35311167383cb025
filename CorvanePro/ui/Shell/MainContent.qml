import QtQuick
import CorvanePro.Foundation

// The main window's content until the drive views take it over: the
// aurora, the top bar and the drives as glyphs with their state.
//   model: { drives: [{ name, deviceName, status, statusText, usedFraction }] } or null
//   checker: { hasUpdate, version, url, notes } or null
Item {
    id: root
    property var model: null
    property var checker: null
    signal openUpdate(url url)
    readonly property var drives: model && model.drives ? model.drives : []
    implicitWidth: 1000
    implicitHeight: 680

    AuroraBackground {
        anchors.fill: parent
        accent: Theme.deepBluePalette
    }
    TopBar {
        id: bar
        anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
        checker: root.checker
        onOpenUpdate: (url) => root.openUpdate(url)
    }
    Flow {
        anchors.top: bar.bottom; anchors.topMargin: 24
        anchors.horizontalCenter: parent.horizontalCenter
        width: Math.min(parent.width - 48, 900)
        spacing: 20
        visible: root.drives.length > 0
        Repeater {
            model: root.drives
            Item {
                width: 280; height: 200
                GlassBackground { anchors.fill: parent; cornerRadius: 26; elevation: 1; tint: drivePalette }
                readonly property var drivePalette: modelData.status === "readWrite" ? Theme.mintPalette
                    : modelData.status === "unmounted" ? Theme.slatePalette
                    : modelData.status === "error" ? Theme.redPalette
                    : modelData.status === "working" ? Theme.skyPalette : Theme.amberPalette
                Column {
                    anchors.fill: parent; anchors.margins: 18
                    spacing: 10
                    Row {
                        spacing: 12
                        DriveGlyph { size: 56; colors: drivePalette; live: modelData.status === "readWrite" }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 4
                            Text {
                                text: modelData.name; color: Theme.primary
                                font.pointSize: 0.75 * (16); font.bold: true; font.family: Theme.roundedFamily
                            }
                            Text { text: modelData.deviceName; color: Theme.secondary; font.pointSize: 0.75 * (12) }
                        }
                    }
                    StatusPill { status: modelData.status; workingText: modelData.statusText || "" }
                    CapacityBar { width: parent.width; fraction: modelData.usedFraction; colors: drivePalette }
                }
            }
        }
    }
    Column {
        anchors.centerIn: parent
        spacing: 16
        visible: root.drives.length === 0
        DriveGlyph { anchors.horizontalCenter: parent.horizontalCenter; size: 120; colors: Theme.slatePalette }
    }
}
