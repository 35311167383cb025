import QtQuick
import CorvanePro.Foundation
import CorvanePro.Tools

// The erase tool: a switch between erasing the free space of a mounted
// drive and erasing a whole disk (WholeDiskWipe). A disk that holds the
// system is never offered.
Item {
    id: pane
    property var tools: null
    property var model: null
    property var settings: null
    property string driveID: ""
    property bool confirm: false
    property bool wholeDisk: false

    readonly property bool running: !!tools && !!tools.running
    readonly property var mountedDrives: PaneRules.asList(model && model.drives ? model.drives.items : null)
        .filter(d => d.mounter !== "none" && !(tools && tools.isSystemDisk(d.bsdName)))
    readonly property var selectedDrive: {
        const all = PaneRules.asList(model && model.drives ? model.drives.items : null)
        for (var i = 0; i < all.length; ++i)
            if (all[i].bsdName === driveID && driveID !== "")
                return all[i]
        return null
    }
    readonly property string driveName: selectedDrive ? (infoOf(selectedDrive).volumeName !== undefined ? infoOf(selectedDrive).volumeName : selectedDrive.name) : ""
    implicitHeight: column.implicitHeight

    function infoOf(d) { return d.info ? d.info : d }
    onConfirmChanged: confirm ? dialog.open() : dialog.close()
    function startErase() {
        if (!selectedDrive)
            return
        tools.erase.startEraseFreeSpace(selectedDrive.bsdName)
    }

    Column {
        id: column
        width: pane.width
        spacing: 14

        SegmentedPicker {
            objectName: "wipeSwitch"
            maximumWidth: 360
            options: [qsTr("Free space only"),
                      qsTr("The whole disk")]
            index: pane.wholeDisk ? 1 : 0
            enabled: !pane.running
            onPicked: (i) => pane.wholeDisk = i === 1
        }

        Loader {
            objectName: "wholeDiskLoader"
            width: parent.width
            active: pane.wholeDisk
            visible: active
            // Qt 6.4's Loader cannot make bound components, so this file's components read its ids unbound
            // qmllint disable unqualified
            sourceComponent: WholeDiskWipe {
                objectName: "wholeDiskWipe"
                width: pane.width
                tools: pane.tools
                model: pane.model
            }
            // qmllint enable unqualified
        }

        Loader {
            objectName: "freeSpaceLoader"
            width: parent.width
            active: !pane.wholeDisk
            visible: active
            // Qt 6.4's Loader cannot make bound components, so this file's components read its ids unbound
            // qmllint disable unqualified
            sourceComponent: Column {
                objectName: "freeSpaceForm"
                width: pane.width
                spacing: 14
                Component.onCompleted: {
                    if (pane.driveID === "" && pane.mountedDrives.length > 0)
                        pane.driveID = pane.mountedDrives[0].bsdName
                }
                DiskMenu {
                    objectName: "driveMenu"
                    width: parent.width
                    title: qsTr("Drive")
                    disks: pane.mountedDrives.map(d => pane.infoOf(d))
                    selection: pane.driveID
                    onPicked: (tag) => pane.driveID = tag
                }
                PaneText {
                    text: qsTr("When a file is deleted, its contents stay on the drive until something else is written over them, and recovery software can bring them back. This fills the drive's free space with zeros, then frees it again. The files on the drive are not touched.")
                }
                PaneText {
                    objectName: "freeSpaceSentence"
                    visible: !!pane.selectedDrive
                    text: pane.selectedDrive
                          ? qsTr("%1 to erase. This can take a long time on a large or slow drive. On flash drives and SSDs a few leftover blocks can survive, because the drive moves data around by itself.")
                            .arg(Texts.byteCount(Number(pane.selectedDrive.freeBytes)))
                          : ""
                }
                GlowButton {
                    objectName: "eraseButton"
                    colors: Theme.redPalette
                    symbol: "eraser.fill"
                    text: qsTr("Erase free space…")
                    enabled: !!pane.selectedDrive && !pane.running
                    onClicked: pane.confirm = true
                }
            }
            // qmllint enable unqualified
        }
    }

    ConfirmDialog {
        id: dialog
        objectName: "eraseConfirm"
        onClosed: pane.confirm = false
        title: {
            const name = pane.driveName !== "" ? pane.driveName : qsTr("Untitled")
            return qsTr("Erase the free space of “%1”?").arg(name)
        }
        message: qsTr("Deleted files will no longer be recoverable. Files that are on the drive now stay as they are.")
        actionText: qsTr("Erase free space")
        onAccepted: pane.startErase()
    }
}
