import QtQuick
import CorvanePro.Foundation

// The drive panel's actions, by the drive's state: the activity while one
// runs; for a mounted drive show, rename, mount read/write, unmount and
// eject; for a locked BitLocker drive unlock and eject; otherwise mount,
// read-only and eject.
Row {
    id: row
    objectName: "actionRow"
    property var panel
    readonly property var drive: panel ? panel.drive : null
    readonly property bool busy: panel ? panel.busy : false
    readonly property bool mounted: panel ? panel.mounted : false
    readonly property bool bitLocker: panel ? panel.bitLocker : false
    readonly property bool kept: panel ? panel.keptReadOnly : false
    height: 44
    spacing: 8

    Item {
        visible: row.busy
        width: 22; height: 22; anchors.verticalCenter: parent.verticalCenter
        Spinner { anchors.fill: parent; colors: Theme.skyPalette; lineWidth: 3 }
    }
    Text {
        objectName: "activityLine"
        visible: row.busy
        anchors.verticalCenter: parent.verticalCenter
        text: Texts.language < 0 || !row.drive ? "" : Texts.statusLabel(row.drive.status, row.drive.statusText || "")
        color: Theme.secondary
        font.pointSize: 0.75 * (13); font.weight: Font.DemiBold; font.family: Theme.roundedFamily
    }

    GlowButton {
        objectName: "showButton"
        visible: !row.busy && row.mounted
        anchors.verticalCenter: parent.verticalCenter
        colors: Theme.deepBluePalette; symbol: "folder.fill"
        text: Texts.language < 0 ? "" : qsTr("Show files")
        onClicked: if (row.panel.model) row.panel.model.showInFileManager(row.drive.bsdName)
    }
    GlassButton {
        objectName: "renameButton"
        visible: !row.busy && row.mounted && row.drive.mounter === "corvane" && !row.drive.readOnly && row.panel.canRename
        anchors.verticalCenter: parent.verticalCenter
        compact: true; symbol: "pencil.line"
        Accessible.name: Texts.language < 0 ? "" : qsTr("Rename…")
        ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Rename the drive") }
        onClicked: { row.panel.newName = Texts.volumeTitle(row.drive ? row.drive.volumeName || "" : ""); row.panel.renaming = true }
    }
    GlowButton {
        objectName: "mountReadWriteButton"
        // a drive the system's driver holds, or one of ours still read-only
        // although the user no longer keeps it so: remounted by the core
        visible: !row.busy && row.mounted && !row.bitLocker
                 && (row.drive.mounter === "system"
                     || (row.drive.mounter === "corvane" && row.drive.readOnly && row.drive.state === "readOnlyRequested" && !row.kept))
        anchors.verticalCenter: parent.verticalCenter
        colors: Theme.mintPalette; symbol: "pencil"
        text: Texts.language < 0 ? "" : qsTr("Mount read/write")
        onClicked: row.panel.mount(false)
    }
    GlassButton {
        objectName: "unmountButton"
        visible: !row.busy && row.mounted
        anchors.verticalCenter: parent.verticalCenter
        symbol: "arrow.down.to.line"
        text: Texts.language < 0 ? "" : qsTr("Unmount")
        onClicked: row.panel.unmount()
    }

    GlowButton {
        objectName: "unlockButton"
        visible: !row.busy && !row.mounted && row.bitLocker && !!row.drive && !!row.drive.unlockable
        anchors.verticalCenter: parent.verticalCenter
        colors: Theme.amberPalette; symbol: "lock.open.fill"
        text: Texts.language < 0 ? "" : qsTr("Unlock…")
        onClicked: if (row.panel.model) row.panel.model.promptBitLocker(row.drive.bsdName)
    }
    GlowButton {
        objectName: "mountButton"
        visible: !row.busy && !row.mounted && !row.bitLocker
        anchors.verticalCenter: parent.verticalCenter
        colors: Theme.mintPalette; symbol: "play.fill"
        text: Texts.language < 0 ? "" : row.kept
            ? qsTr("Mount read-only")
            : qsTr("Mount read/write")
        onClicked: row.panel.mount(false)
    }
    GlassButton {
        objectName: "readOnlyButton"
        visible: !row.busy && !row.mounted && !row.bitLocker && !row.kept
        anchors.verticalCenter: parent.verticalCenter
        symbol: "lock.fill"
        text: Texts.language < 0 ? "" : qsTr("Read-only")
        onClicked: row.panel.mountReadOnly()
    }
    GlassButton {
        objectName: "ejectButton"
        visible: !row.busy && (row.mounted || (!!row.drive && !!row.drive.isEjectable))
        anchors.verticalCenter: parent.verticalCenter
        symbol: "eject.fill"
        text: Texts.language < 0 ? "" : qsTr("Eject")
        onClicked: row.panel.eject()
    }
}
