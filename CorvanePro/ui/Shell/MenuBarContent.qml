pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation
import CorvanePro.Drives
import CorvanePro.Core
import CorvanePro.Shell

// The tray popup: open the main window, the header band with the
// extension's state and the number of drives, one row per drive, the
// drives ejected a moment ago, and the settings and quit buttons.
//   model: AppModel (drives, ejected, extensionEnabled) or null
Item {
    id: root
    property var model: null
    signal openMainWindow()
    signal openSettings()
    signal quit()
    // every drive as a map: the rows below follow them by name
    readonly property var drives: model && model.drives ? model.drives.items : []
    readonly property var ejected: model ? model.ejected : null
    readonly property int ejectedCount: ejected ? ejected.count : 0
    width: 340
    implicitHeight: column.implicitHeight

    // One row per drive, kept by the drive's name, so a row that stays is
    // the same row and a row that goes can leave with its animation first.
    ListModel { id: rows }
    function driveNamed(key) {
        for (const d of drives)
            if (d.bsdName === key)
                return d
        return null
    }
    function syncRows() {
        const keys = drives.map(d => d.bsdName)
        for (let i = 0; i < rows.count; ++i)
            if (!rows.get(i).leaving && keys.indexOf(rows.get(i).key) < 0)
                rows.setProperty(i, "leaving", true)
        let at = 0
        for (const key of keys) {
            while (at < rows.count && rows.get(at).leaving)
                ++at
            if (at < rows.count && rows.get(at).key === key) {
                ++at
                continue
            }
            let found = -1
            for (let j = at + 1; j < rows.count; ++j)
                if (!rows.get(j).leaving && rows.get(j).key === key)
                    found = j
            if (found >= 0)
                rows.move(found, at, 1)
            else
                rows.insert(at, { key: key, leaving: false })
            ++at
        }
    }
    function rowLeft(key) {
        for (let i = 0; i < rows.count; ++i)
            if (rows.get(i).leaving && rows.get(i).key === key) {
                rows.remove(i)
                return
            }
    }
    onDrivesChanged: syncRows()
    Component.onCompleted: syncRows()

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
                text: Texts.language < 0 ? "" : qsTr("Open %1").arg(AppInfo.displayName)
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
                        text: AppInfo.displayName; color: "white"
                        font.pointSize: 0.75 * (14); font.weight: Font.Black; font.family: Theme.roundedFamily
                    }
                    Text {
                        objectName: "extensionLine"
                        text: Texts.language < 0 ? "" : root.model && root.model.extensionEnabled
                            ? qsTr("Read & write is on")
                            : qsTr("Extension not enabled")
                        color: "white"; opacity: 0.85
                        font.pointSize: 0.75 * (11); font.weight: Font.Medium; font.family: Theme.roundedFamily
                    }
                }
                // the digits roll when a drive comes or goes
                RollingNumber {
                    id: count
                    objectName: "driveCount"
                    anchors.verticalCenter: parent.verticalCenter
                    width: implicitWidth; height: implicitHeight
                    value: root.drives.length
                    color: "white"; font.pointSize: 0.75 * (20); font.bold: true; font.family: Theme.roundedFamily
                }
            }
        }
        Column {
            id: list
            objectName: "driveList"
            width: parent.width
            topPadding: 10; bottomPadding: 10
            spacing: 8
            // rows come in fading, moving in from the top edge
            add: Transition {
                id: rowIn
                NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 350; easing.type: Easing.OutCubic }
                Spring { property: "y"; from: rowIn.ViewTransition.destination.y - 24; to: rowIn.ViewTransition.destination.y; response: 0.5; dampingFraction: 0.86 }
            }
            move: Transition {
                NumberAnimation { properties: "x,y"; duration: 350; easing.type: Easing.OutBack; easing.overshoot: 0.8 }
            }
            Column {
                objectName: "emptyState"
                visible: root.drives.length === 0 && root.ejectedCount === 0
                width: parent.width
                topPadding: 18; bottomPadding: 18
                spacing: 8
                DriveGlyph { anchors.horizontalCenter: parent.horizontalCenter; size: 54; colors: Theme.slatePalette }
                Text {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: Texts.language < 0 ? "" : qsTr("No NTFS drive connected")
                    color: Theme.secondary
                    font.pointSize: 0.75 * (12.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
                }
            }
            Repeater {
                model: rows
                MenuDriveRow {
                    id: driveRow
                    required property string key
                    required property bool leaving
                    x: 10; width: root.width - 20
                    // a leaving row keeps showing the drive it had
                    readonly property var current: root.driveNamed(key)
                    property var shown: null
                    onCurrentChanged: if (current) shown = current
                    Component.onCompleted: shown = current
                    drive: leaving ? shown : current
                    enabled: !leaving
                    model: root.model
                    onOpenMainWindow: root.openMainWindow()
                    // leaves fading, moving out to the top edge
                    transform: Translate { id: rowShift }
                    onLeavingChanged: if (leaving) exit.start()
                    ParallelAnimation {
                        id: exit
                        NumberAnimation { target: driveRow; property: "opacity"; to: 0; duration: 250; easing.type: Easing.OutCubic }
                        Spring { target: rowShift; property: "y"; to: -24; response: 0.5; dampingFraction: 0.86 }
                        onFinished: root.rowLeft(driveRow.key)
                    }
                }
            }
            Repeater {
                model: root.ejected
                Item {
                    id: ejectedItem
                    required property var item
                    objectName: "ejected-" + ejectedItem.item.id
                    readonly property var palette: ejectedItem.item.clean ? Theme.greenPalette : Theme.redPalette
                    x: 10; width: root.width - 20; height: ejectedRow.implicitHeight + 18
                    Fill { anchors.fill: parent; radius: 14; colors: parent.palette; fillOpacity: 0.16 }
                    Row {
                        id: ejectedRow
                        x: 12; anchors.verticalCenter: parent.verticalCenter
                        width: parent.width - 24
                        spacing: 10
                        SafeBurst { size: 26; colors: parent.parent.palette; anchors.verticalCenter: parent.verticalCenter }
                        Text {
                            objectName: "ejectedText"
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - 36
                            elide: Text.ElideRight; maximumLineCount: 1
                            text: Texts.language < 0 ? "" : ejectedItem.item.clean
                                ? ShellRules.ejectedTitle(ejectedItem.item.name, true)
                                : qsTr("“%1”: check on Windows").arg(ejectedItem.item.name)
                            color: Theme.primary
                            font.pointSize: 0.75 * (12.5); font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                        }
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
                    objectName: "settingsButton"
                    size: 26; symbol: "gearshape.fill"
                    ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Settings") }
                    onClicked: root.openSettings()
                }
                IconButton {
                    objectName: "quitButton"
                    size: 26; symbol: "power"; tint: Theme.redPalette
                    ToolTipArea {
                        text: Texts.language < 0 ? "" : qsTr("Quit %1 (drives stay mounted)").arg(AppInfo.displayName)
                    }
                    onClicked: root.quit()
                }
            }
        }
    }
}
