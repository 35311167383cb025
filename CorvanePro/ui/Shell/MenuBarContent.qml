import QtQuick
import CorvanePro.Foundation

// The tray popup: open the main window, the header band, the drives,
// and the settings and quit buttons.
//   model: { drives: [...], extensionEnabled } or null
Item {
    id: root
    property var model: null
    signal openMainWindow()
    signal openSettings()
    signal quit()
    readonly property var drives: model && model.drives ? model.drives : []
    width: 340
    implicitHeight: column.implicitHeight

    Rectangle { anchors.fill: parent; color: Theme.dark ? "#1C1E2B" : "#F2F3F8"; opacity: 0.97 }
    Column {
        id: column
        width: parent.width
        Item {
            width: parent.width; height: open.height + 10
            GlowButton {
                id: open
                objectName: "openButton"
                x: 10; y: 10; width: parent.width - 20
                colors: Theme.deepBluePalette; compact: true
                symbol: "macwindow"
                text: Texts.language < 0 ? "" : Texts.pick("Open ", "Ouvrir ", "Abrir ") + appDisplayName
                onClicked: root.openMainWindow()
            }
        }
        Item {
            width: parent.width; height: header.implicitHeight + 24
            Fill { anchors.fill: parent; colors: Theme.deepBluePalette }
            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0; color: Qt.rgba(1, 1, 1, 0.25) }
                    GradientStop { position: 1; color: "transparent" }
                }
            }
            Row {
                id: header
                x: 14; anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 28
                spacing: 10
                AppMark { id: mark; size: 28; anchors.verticalCenter: parent.verticalCenter }
                Column {
                    anchors.verticalCenter: parent.verticalCenter
                    width: header.width - mark.width - count.width - 20
                    Text {
                        text: appDisplayName; color: "white"
                        font.pointSize: 0.75 * (14); font.weight: Font.Black; font.family: Theme.roundedFamily
                    }
                    Text {
                        objectName: "extensionLine"
                        text: Texts.language < 0 ? "" : root.model && root.model.extensionEnabled
                            ? Texts.pick("Read & write is on", "Lecture et écriture actives", "Lectura y escritura activas")
                            : Texts.pick("Extension not enabled", "Extension non activée", "Extensión no activada")
                        color: "white"; opacity: 0.85
                        font.pointSize: 0.75 * (11); font.weight: Font.Medium; font.family: Theme.roundedFamily
                    }
                }
                Text {
                    id: count
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.drives.length
                    color: "white"; font.pointSize: 0.75 * (20); font.bold: true; font.family: Theme.roundedFamily
                }
            }
        }
        Column {
            width: parent.width
            topPadding: 10; bottomPadding: 10
            spacing: 8
            Column {
                visible: root.drives.length === 0
                width: parent.width
                topPadding: 18; bottomPadding: 18
                spacing: 8
                DriveGlyph { anchors.horizontalCenter: parent.horizontalCenter; size: 54; colors: Theme.slatePalette }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Texts.language < 0 ? "" : Texts.pick("No NTFS drive connected", "Aucun disque NTFS connecté", "Ningún disco NTFS conectado")
                    color: Theme.secondary
                    font.pointSize: 0.75 * (12.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
                }
            }
            Repeater {
                model: root.drives
                Item {
                    x: 10; width: column.width - 20; height: 54
                    readonly property var drivePalette: modelData.status === "readWrite" ? Theme.mintPalette
                        : modelData.status === "unmounted" ? Theme.slatePalette
                        : modelData.status === "error" ? Theme.redPalette
                        : modelData.status === "working" ? Theme.skyPalette : Theme.amberPalette
                    Row {
                        anchors.verticalCenter: parent.verticalCenter
                        spacing: 10
                        DriveGlyph { size: 34; colors: drivePalette; live: modelData.status === "readWrite"; floats: false; anchors.verticalCenter: parent.verticalCenter }
                        Column {
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 3
                            Text { text: modelData.name; color: Theme.primary; font.pointSize: 0.75 * (13); font.bold: true; font.family: Theme.roundedFamily }
                            StatusPill { status: modelData.status; workingText: modelData.statusText || ""; compact: true }
                        }
                    }
                    CapacityRing {
                        anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter
                        width: 30; height: 30; lineWidth: 4
                        fraction: modelData.usedFraction; colors: drivePalette
                    }
                }
            }
        }
        Rectangle { width: parent.width; height: 1; color: Theme.primary; opacity: 0.4 * 0.25 }
        Item {
            width: parent.width; height: 46
            Row {
                anchors.right: parent.right; anchors.rightMargin: 10
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                IconButton {
                    size: 26; symbol: "gearshape.fill"
                    ToolTipArea { text: Texts.language < 0 ? "" : Texts.pick("Settings", "Réglages", "Ajustes") }
                    onClicked: root.openSettings()
                }
                IconButton {
                    objectName: "quitButton"
                    size: 26; symbol: "power"; tint: Theme.redPalette
                    ToolTipArea {
                        text: Texts.language < 0 ? "" : Texts.pick("Quit " + appDisplayName + " (drives stay mounted)",
                            "Quitter " + appDisplayName + " (les disques restent montés)",
                            "Salir de " + appDisplayName + " (los discos siguen montados)")
                    }
                    onClicked: root.quit()
                }
            }
        }
    }
}
