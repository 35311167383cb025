import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import CorvanePro.Foundation
import CorvanePro.ToolPanes

// "Recover deleted files" of the rescue pane: the explanations and the
// two scans while no list is open; the list, its options and actions
// while one is (the rescue's rescueDriveID).
Item {
    id: section
    property var pane: null
    implicitHeight: loader.implicitHeight
    implicitWidth: 560

    // made once the pane is given, so every binding below has it
    Loader {
        id: loader
        width: section.width
        active: !!section.pane
        sourceComponent: content
    }

    // Qt 6.4's Loader cannot make bound components, so this file's components read its ids unbound
    // qmllint disable unqualified
    Component {
        id: content
        Column {
    id: body
    width: section.width
    readonly property var tools: section.pane.tools
    readonly property var files: section.pane.files
    readonly property bool listOpen: section.pane.listOpen
    readonly property var carveMap: DiskPanes.mapCells(tools ? tools.carveMap : [])
    readonly property var carveBytes: DiskPanes.mapBytes(tools ? tools.carveMap : [])
    readonly property int carveCells: carveMap.length
    spacing: 10

    readonly property string noteText: {
        const d = section.pane.otherDisk
        if (!d) return ""
        if (d.volumeKind)
            return Texts.args(qsTr("“%1” is formatted as %2, not NTFS: only the deep scan works on it. It reads the drive without changing anything, and the drive stays mounted. Here it cannot tell deleted files from the ones still there, so the list holds both. Save what you recover on another drive."),
                              [section.pane.otherDiskName, d.fileSystem || d.volumeKind])
        return qsTr("“%1” is not an NTFS volume: only the deep scan works on it. It reads the drive without changing anything, and the drive stays mounted. Here it cannot tell deleted files from the ones still there, so the list holds both. Save what you recover on another drive.")
            .arg(section.pane.otherDiskName)
    }
    function recoverLabel() {
        const n = files.chosenCount
        if (n === 1) return qsTr("Recover 1 file…")
        return qsTr("Recover %1 files…").arg(n)
    }
    function badgePalette(kind) {
        return kind === "carved" ? Theme.skyPalette : kind === "intact" ? Theme.greenPalette
             : kind === "partial" ? Theme.amberPalette : Theme.redPalette
    }
    // the badges line up: as wide as the longest state label needs, at least 124
    TextMetrics {
        id: badgeMetrics
        font.pointSize: 0.75 * 10.5; font.bold: true; font.family: Theme.roundedFamily
        text: qsTr("Partly overwritten")
    }
    readonly property real badgeWidth: Math.max(124, badgeMetrics.advanceWidth + 18)
    readonly property string showSystemLabel: Texts.language < 0 ? "" : files.hiddenCount < 1
        ? qsTr("Show system leftovers")
        : qsTr("Show system leftovers (%1)").arg(files.hiddenCount)
    readonly property string handBackLabel: section.pane.rescue && section.pane.driveNamed(section.pane.rescue.rescueDriveID)
        ? qsTr("Done: mount the drive again")
        : qsTr("Done")

    // ---- start layout ----
    Text {
        visible: !body.listOpen
        width: section.width
        wrapMode: Text.Wrap
        text: qsTr("A deleted file stays on the drive until something else is written where it was. The sooner you look, and the less the drive was used since, the better the chances. Recovered files are always saved to another disk. While the list is open the drive stays unmounted, so that nothing overwrites what can still be saved.")
        font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.secondary
    }
    Row {
        visible: !body.listOpen
        spacing: 10
        enabled: !section.pane.busy && (!!section.pane.chosenDrive || !!section.pane.otherDisk)
        GlowButton {
            objectName: "findDeletedButton"
            colors: Theme.greenPalette
            symbol: "magnifyingglass"
            enabled: !!section.pane.chosenDrive
            text: qsTr("Look for deleted files")
            onClicked: section.pane.findDeleted()
        }
        GlassButton {
            objectName: "deepScanButton"
            symbol: "waveform.badge.magnifyingglass"
            text: qsTr("Deep scan")
            onClicked: section.pane.deepScan()
        }
    }
    Text {
        objectName: "otherDiskNote"
        visible: !body.listOpen && !!section.pane.otherDisk
        width: section.width
        wrapMode: Text.Wrap
        text: body.noteText
        font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.secondary
    }
    Text {
        visible: !body.listOpen
        width: section.width
        wrapMode: Text.Wrap
        text: qsTr("Start with “Look for deleted files”: it takes seconds and gives files back with their names and folders. If it does not find what you lost, or the drive was formatted, try the deep scan. It reads the whole drive, which takes about as long as copying it (you can stop it and keep what it found), and recognises by their content: photos (JPEG, PNG, GIF, HEIC, TIFF, WebP and the camera formats CR2, NEF, ARW, DNG), documents (PDF, Word, Excel, PowerPoint old and new, RTF), sound (MP3, WAV), videos (MP4, MOV, AVI) and archives (ZIP, 7z, RAR). Those files come back without their names, and a file that was stored in several pieces comes back damaged.")
        font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.secondary
    }
    CarveMapView {
        objectName: "startCarveMap"
        visible: opacity > 0
        opacity: !body.listOpen && body.carveCells > 0 ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: 250 } }
        width: section.width
        cells: body.carveBytes
    }

    // ---- list layout ----
    CarveMapView {
        objectName: "listCarveMap"
        visible: body.listOpen && body.carveCells > 0 && body.files.totalCount === 0
        width: section.width
        cells: body.carveBytes
    }
    Item {
        objectName: "listBox"
        visible: body.listOpen
        width: section.width
        height: Math.min(210, Math.max(120, list.contentHeight + 16))
        Rectangle { anchors.fill: parent; radius: 14; color: Theme.alpha(Theme.primary, 0.05) }
        ListView {
            id: list
            objectName: "deletedList"
            anchors.fill: parent; anchors.margins: 8
            clip: true
            spacing: 2
            model: body.files
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AlwaysOn }
            delegate: Item {
                id: row
                objectName: "fileRow_" + index
                required property int index
                required property var record
                required property string name
                required property string folderLine
                required property string modifiedText
                required property string sizeText
                required property string badgeText
                required property string badgeKind
                required property bool carved
                required property bool ticked
                width: ListView.view.width - 10
                height: texts.implicitHeight + 8
                TapHandler { onTapped: body.files.toggle(row.index) }
                SymbolIcon {
                    id: tick
                    x: 6
                    anchors.verticalCenter: parent.verticalCenter
                    symbol: row.ticked ? "checkmark.square.fill" : "square"
                    pointSize: 14
                    ink: Theme.greenPalette
                    inkActive: row.ticked
                }
                Column {
                    id: texts
                    anchors.left: tick.right; anchors.leftMargin: 8
                    anchors.right: date.left; anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        width: parent.width
                        text: row.name
                        elide: Text.ElideMiddle
                        font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                        color: Theme.primary
                    }
                    Text {
                        visible: !row.carved
                        width: parent.width
                        text: row.folderLine
                        elide: Text.ElideLeft
                        font.pointSize: 0.75 * 10.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
                        color: Theme.secondary
                    }
                }
                Text {
                    id: date
                    anchors.right: size.left; anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    visible: !row.carved
                    width: row.carved ? 0 : implicitWidth
                    text: row.modifiedText
                    font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.secondary
                }
                Text {
                    id: size
                    anchors.right: badgeBox.left
                    anchors.verticalCenter: parent.verticalCenter
                    width: 70
                    horizontalAlignment: Text.AlignRight
                    text: row.sizeText
                    font.pointSize: 0.75 * 11.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
                Item {
                    id: badgeBox
                    anchors.right: parent.right; anchors.rightMargin: 6
                    anchors.verticalCenter: parent.verticalCenter
                    width: body.badgeWidth; height: badgeLabel.implicitHeight + 4
                    Fill {
                        anchors.right: parent.right
                        width: badgeLabel.implicitWidth + 14; height: parent.height
                        radius: height / 2
                        colors: body.badgePalette(row.badgeKind)
                    }
                    Text {
                        id: badgeLabel
                        objectName: "badge"
                        anchors.right: parent.right; anchors.rightMargin: 7
                        anchors.verticalCenter: parent.verticalCenter
                        text: row.badgeText
                        font.pointSize: 0.75 * 10.5; font.bold: true; font.family: Theme.roundedFamily
                        color: "white"
                    }
                }
            }
        }
    }
    Row {
        objectName: "optionsRow"
        visible: body.listOpen && !body.files.listIsCarved
        spacing: 16
        CheckBox {
            palette.base: Theme.dark ? "#2B2C32" : "#FFFFFF"
            palette.text: Theme.primary
            palette.windowText: Theme.primary
            palette.button: Theme.dark ? "#3A3B42" : "#FFFFFF"
            palette.mid: Theme.alpha(Theme.primary, 0.25)
            palette.dark: Theme.alpha(Theme.primary, 0.5)
            objectName: "keepFoldersBox"
            checked: section.pane.keepFolders
            onToggled: section.pane.keepFolders = checked
            text: qsTr("Put files back in their folders")
            font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
        }
        CheckBox {
            palette.base: Theme.dark ? "#2B2C32" : "#FFFFFF"
            palette.text: Theme.primary
            palette.windowText: Theme.primary
            palette.button: Theme.dark ? "#3A3B42" : "#FFFFFF"
            palette.mid: Theme.alpha(Theme.primary, 0.25)
            palette.dark: Theme.alpha(Theme.primary, 0.5)
            objectName: "showSystemBox"
            checked: body.files.showSystem
            enabled: body.files.hiddenCount > 0
            onToggled: body.files.showSystem = checked
            text: body.showSystemLabel
            font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
        }
    }
    Item {
        id: actionBar
        // the hand-back button goes under the others when they leave it no room
        readonly property bool wraps: actions.implicitWidth + 10 + handBack.implicitWidth > width
        visible: body.listOpen
        width: section.width
        height: wraps ? actions.implicitHeight + 8 + handBack.implicitHeight : Math.max(actions.implicitHeight, handBack.implicitHeight)
        Row {
            id: actions
            spacing: 10
            GlowButton {
                objectName: "recoverButton"
                colors: Theme.greenPalette
                symbol: "arrow.down.doc.fill"
                text: body.recoverLabel()
                enabled: body.files.chosenCount > 0 && !section.pane.busy
                onClicked: body.chooseFolder()
            }
            GlassButton {
                objectName: "selectAllButton"
                compact: true
                anchors.verticalCenter: parent.verticalCenter
                text: body.files.listIsCarved ? qsTr("Select all")
                                                 : qsTr("Select all intact")
                enabled: body.files.count > 0
                onClicked: body.files.selectAll()
            }
        }
        GlassButton {
            id: handBack
            objectName: "handBackButton"
            anchors.right: parent.right
            y: actionBar.wraps ? actions.implicitHeight + 8 : (actionBar.height - height) / 2
            compact: true
            text: body.handBackLabel
            enabled: !section.pane.busy
            onClicked: section.pane.remount()
        }
    }

    function chooseFolder() {
        const dialog = folderDialog.createObject(section) as FolderDialog
        dialog.open()
    }
    Component {
        id: folderDialog
        FolderDialog {
            title: qsTr("Choose a folder on another disk for the recovered files.")
            acceptLabel: qsTr("Recover here")
            onAccepted: { section.pane.recoverInto(selectedFolder); destroy() }
            onRejected: destroy()
        }
    }
}
    }
    // qmllint enable unqualified
}
