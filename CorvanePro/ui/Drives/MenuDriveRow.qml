import QtQuick
import CorvanePro.Foundation
import CorvanePro.Core

// One drive in the tray popup: a ring with the state's symbol, the name and
// speeds, a one-line summary, and the drive's one or two actions (a
// spinner while it is busy). It grows a little under the pointer.
//   drive: one entry of AppModel.drives; model: AppModel
Item {
    id: row
    objectName: "row-" + (drive ? drive.bsdName : "")
    property var drive: null
    property var model: null
    // Unlock… brings the main window up first
    signal openMainWindow()

    readonly property bool hovering: hover.hovered
    readonly property string status: drive ? drive.status : "unmounted"
    readonly property var palette: Theme.statusPalette(status)
    readonly property string symbol: ({
        readWrite: "pencil.and.outline", readOnly: "lock.fill", systemReadOnly: "lock.fill",
        lockedBitLocker: "lock.shield.fill", unmounted: "moon.zzz.fill",
        error: "exclamationmark.triangle.fill", working: "arrow.triangle.2.circlepath" })[status] || "moon.zzz.fill"
    readonly property bool mounted: !!drive && !!drive.mounted
    readonly property real fraction: mounted ? drive.usedFraction || 0 : 0
    readonly property bool busy: !!drive && !!drive.busy
    readonly property var speed: drive && drive.speed ? drive.speed : null
    readonly property string detailText: {
        if (Texts.language < 0 || !drive) return ""
        if ((drive.problem || "") !== "")
            return qsTr("Needs attention — open %1").arg(AppInfo.displayName)
        const label = Texts.statusLabel(status, drive.statusText || "")
        return label + " · " + (mounted ? qsTr("%1 free").arg(Texts.byteCount(drive.freeBytes || 0))
                                        : Texts.byteCount(drive ? drive.capacityBytes || 0 : 0))
    }

    implicitWidth: 320
    implicitHeight: content.implicitHeight + 16
    scale: hovering ? 1.015 : 1
    Behavior on scale { Spring { response: 0.3; dampingFraction: 0.7 } }

    Fill {
        anchors.fill: parent; radius: 14; colors: row.palette
        fillOpacity: row.hovering ? 0.22 : 0.10
        Behavior on fillOpacity { Spring { response: 0.3; dampingFraction: 0.7 } }
    }
    Rectangle {
        anchors.fill: parent; radius: 14; color: "transparent"
        border.width: 0.8
        border.color: Theme.alpha(Theme.first(row.palette), row.hovering ? 0.5 : 0.2)
    }
    HoverHandler { id: hover }

    Item {
        id: content
        x: 10; y: 8
        width: parent.width - 20
        implicitHeight: Math.max(36, texts.implicitHeight, trailing.implicitHeight)
        height: implicitHeight

        Item {
            id: icon
            width: 36; height: 36
            anchors.verticalCenter: parent.verticalCenter
            CapacityRing { anchors.fill: parent; fraction: row.fraction; colors: row.palette; lineWidth: 4 }
            SymbolIcon {
                objectName: "statusSymbol"
                property string name: row.symbol
                anchors.centerIn: parent
                symbol: row.symbol; pointSize: 11; ink: row.palette
            }
        }
        Column {
            id: texts
            x: icon.width + 10
            width: content.width - x - trailing.width - 14
            anchors.verticalCenter: parent.verticalCenter
            spacing: 1
            Row {
                spacing: 6
                width: parent.width
                Text {
                    id: nameText
                    objectName: "name"
                    width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 6 : 0))
                    anchors.verticalCenter: parent.verticalCenter
                    text: Texts.language < 0 || !row.drive ? "" : Texts.volumeTitle(row.drive.volumeName || "")
                    color: Theme.primary; elide: Text.ElideRight; maximumLineCount: 1
                    font.pointSize: 0.75 * (13); font.bold: true; font.family: Theme.roundedFamily
                }
                SpeedBadge {
                    id: badge
                    objectName: "speedBadge"
                    // the name comes first: the badge shows where it leaves the name room
                    visible: row.speed !== null && parent.width - implicitWidth - 6 >= Math.min(nameText.implicitWidth, 80)
                    anchors.verticalCenter: parent.verticalCenter
                    compact: true
                    write: row.speed ? row.speed.write : 0
                    read: row.speed ? row.speed.read : 0
                }
            }
            Text {
                objectName: "detail"
                width: parent.width
                text: row.detailText
                color: Theme.secondary; elide: Text.ElideRight; maximumLineCount: 1
                font.pointSize: 0.75 * (11); font.weight: Font.Medium; font.family: Theme.roundedFamily
            }
        }
        Row {
            id: trailing
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            spacing: 10
            Item {
                objectName: "spinner"
                visible: row.busy
                width: 18 + 4; height: 18
                Spinner { width: 18; height: 18; colors: Theme.skyPalette; lineWidth: 2.5 }
            }
            IconButton {
                objectName: "showButton"
                visible: !row.busy && row.mounted
                size: 26; symbol: "folder.fill"; tint: Theme.skyPalette
                ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Show files") }
                onClicked: if (row.model) row.model.showInFileManager(row.drive.bsdName)
            }
            IconButton {
                objectName: "ejectButton"
                visible: !row.busy && row.mounted
                size: 26; symbol: "eject.fill"; tint: Theme.greenPalette
                ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Eject") }
                onClicked: if (row.model) row.model.eject(row.drive.bsdName)
            }
            IconButton {
                objectName: "unlockButton"
                visible: !row.busy && !row.mounted && (!!row.drive && !!row.drive.isBitLocker)
                size: 26; symbol: "lock.open.fill"; tint: Theme.amberPalette
                ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Unlock…") }
                onClicked: {
                    row.openMainWindow()
                    if (row.model) row.model.promptBitLocker(row.drive.bsdName)
                }
            }
            IconButton {
                objectName: "mountButton"
                visible: !row.busy && !row.mounted && !(!!row.drive && !!row.drive.isBitLocker)
                size: 26; symbol: "play.fill"; tint: Theme.mintPalette
                ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Mount") }
                onClicked: if (row.model) row.model.mount(row.drive.bsdName, false)
            }
        }
    }
}
