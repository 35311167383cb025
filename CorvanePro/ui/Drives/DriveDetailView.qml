pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Core

// The panel of one drive, opened over the grid from its card: the gauge
// and its three figures, the name and state, the device facts with the
// read-only and keep-awake switches, at most one banner, and the actions.
//   drive: one entry of AppModel.drives; model: AppModel; settings: AppSettings
//   tools: ToolCenter (renaming)
Item {
    id: panel
    objectName: "surface-" + (drive ? drive.bsdName : "")
    property var drive: null
    property var model: null
    property var settings: null
    property var tools: null
    signal close()

    property bool appeared: false
    property bool confirmForce: false
    property bool renaming: false
    property string newName: ""
    property var renameError: undefined

    readonly property string status: drive ? drive.status : "unmounted"
    readonly property var palette: Theme.statusPalette(status)
    readonly property bool mounted: !!drive && !!drive.mounted
    readonly property real fraction: mounted ? drive.usedFraction || 0 : 0
    readonly property bool busy: !!drive && !!drive.busy
    readonly property bool bitLocker: !!drive && !!drive.isBitLocker
    readonly property bool keptReadOnly: !!drive && !!drive.keptReadOnly
    readonly property string bsdName: drive ? drive.bsdName : ""

    // ---- the actions, each handed to the core ----
    function mount(force) { if (model) model.mount(bsdName, force) }
    // the one-time choice of the Read-only button is the stored one: keep
    // the drive read-only, then mount it
    function mountReadOnly() {
        if (settings) settings.setReadOnly(drive.volumeKey, true)
        if (model) model.mount(bsdName, false)
    }
    function unmount() { if (model) model.unmount(bsdName) }
    // the panel closes once the eject has ended, whatever its outcome
    property bool ejectPending: false
    property bool ejectSeenBusy: false
    function listedBusy() {
        const listed = model && model.drives ? model.drives.find(bsdName) : null
        return !!listed && !!listed.busy
    }
    function eject() {
        ejectPending = true
        ejectSeenBusy = false
        if (model) model.eject(bsdName)
        if (ejectPending && !listedBusy()) {
            ejectPending = false
            panel.close()
        }
    }
    onDriveChanged: {
        if (!ejectPending) return
        if (drive && (drive.activity || "") !== "") { ejectSeenBusy = true; return }
        if (!drive || ejectSeenBusy) { ejectPending = false; panel.close() }
    }
    function dismissProblem() { if (model) model.dismissProblem(bsdName) }
    function setReadOnly(on) {
        if (settings) settings.setReadOnly(drive.volumeKey, on)
        if (model) model.refreshDrives()
    }
    function setAwake(on) { if (settings) settings.setAwake(drive.volumeKey, on) }
    // renaming is the tools controller's; without it there is no rename button
    readonly property bool canRename: !!tools && typeof tools.renameDrive === "function"
    function rename() {
        if (!canRename) return
        const answer = tools.renameDrive(bsdName, newName)
        renameError = answer ? answer : undefined
    }

    implicitWidth: 800
    implicitHeight: 520
    width: 800; height: 520

    Component.onCompleted: appearTimer.start()
    Timer { id: appearTimer; interval: 120; onTriggered: panel.appeared = true }

    GlassBackground {
        objectName: "surface"
        anchors.fill: parent
        cornerRadius: 34; tint: panel.palette; elevation: 2
    }
    // taps on the panel stay on the panel (the backdrop behind closes it)
    MouseArea { anchors.fill: parent }

    Row {
        x: 30; y: 30
        width: parent.width - 60; height: parent.height - 60
        spacing: 30

        // ---- the capacity column ----
        Column {
            width: 250
            anchors.verticalCenter: parent.verticalCenter
            spacing: 18
            opacity: panel.appeared ? 1 : 0
            scale: panel.appeared ? 1 : 0.8
            Behavior on opacity { Spring { response: 0.55; dampingFraction: 0.8 } }
            Behavior on scale { Spring { response: 0.55; dampingFraction: 0.8 } }
            LiquidGauge {
                objectName: "gauge"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 220; height: 220
                fraction: panel.fraction; colors: panel.palette
                title: Texts.language < 0 ? "" : panel.mounted ? Texts.percent(panel.fraction) : "–"
                subtitle: Texts.language < 0 ? "" : panel.mounted ? qsTr("used")
                                                                  : qsTr("not mounted")
            }
            Row {
                width: parent.width
                Repeater {
                    model: Texts.language < 0 || !panel.drive ? [] : [
                        { name: "usedFigure", label: qsTr("Used"), value: panel.mounted ? Texts.byteCount(panel.drive ? panel.drive.usedBytes || 0 : 0) : "–" },
                        { name: "freeFigure", label: qsTr("Free"), value: panel.mounted ? Texts.byteCount(panel.drive.freeBytes || 0) : "–" },
                        { name: "sizeFigure", label: qsTr("Size"), value: Texts.byteCount(panel.drive ? panel.drive.capacityBytes || 0 : 0) },
                    ]
                    Row {
                        id: figure
                        required property var modelData
                        required property int index
                        Rectangle {
                            visible: figure.index > 0
                            width: 1; height: 26; anchors.verticalCenter: parent.verticalCenter
                            color: Theme.primary; opacity: 0.5 * 0.2
                        }
                        Column {
                            width: (250 - 2) / 3
                            spacing: 3
                            Text {
                                objectName: figure.modelData.name
                                anchors.horizontalCenter: parent.horizontalCenter
                                width: Math.min(implicitWidth, parent.width)
                                text: figure.modelData.value
                                fontSizeMode: Text.HorizontalFit; minimumPointSize: 0.8 * font.pointSize
                                color: Theme.primary
                                font.pointSize: 0.75 * (13); font.bold: true; font.family: Theme.roundedFamily
                            }
                            Text {
                                anchors.horizontalCenter: parent.horizontalCenter
                                text: figure.modelData.label
                                color: Theme.secondary
                                font.pointSize: 0.75 * (10.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
                            }
                        }
                    }
                }
            }
        }

        // ---- the detail column ----
        Item {
            width: parent.width - 250 - 30; height: parent.height
            opacity: panel.appeared ? 1 : 0
            transform: Translate { x: panel.appeared ? 0 : 24; Behavior on x { Spring { response: 0.55; dampingFraction: 0.8 } } }
            Behavior on opacity { Spring { response: 0.55; dampingFraction: 0.8 } }

            Column {
                id: details
                width: parent.width
                spacing: 16

                Column {
                    width: parent.width
                    spacing: 8
                    PopText {
                        objectName: "name"
                        width: Math.min(implicitWidth, parent.width - 40)
                        text: Texts.language < 0 || !panel.drive ? "" : Texts.volumeTitle(panel.drive.volumeName || "")
                        colors: panel.palette.concat(["white"]); glow: 0.5
                        font: Theme.largeHeavyRoundedFont
                        clip: true
                    }
                    Row {
                        spacing: 10
                        StatusPill {
                            objectName: "statusPill"
                            anchors.verticalCenter: parent.verticalCenter
                            status: panel.status; workingText: panel.drive ? panel.drive.statusText || "" : ""
                        }
                        Row {
                            objectName: "unplugLine"
                            // "safe" or "eject" or ""
                            readonly property string kind: !panel.drive ? ""
                                : (panel.status === "unmounted" || panel.status === "lockedBitLocker") && !panel.drive.isInternal ? "safe"
                                : panel.drive.mounter === "corvane" && !panel.drive.readOnly && panel.drive.state !== "writeError" ? "eject"
                                : ""
                            visible: kind !== ""
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 5
                            SymbolIcon {
                                anchors.verticalCenter: parent.verticalCenter
                                symbol: parent.kind === "safe" ? "checkmark.shield.fill" : "bolt.horizontal.fill"
                                pointSize: 12
                                ink: parent.kind === "safe" ? Theme.greenPalette : []
                                color: Theme.secondary
                            }
                            Text {
                                objectName: "unplugText"
                                anchors.verticalCenter: parent.verticalCenter
                                text: Texts.language < 0 ? "" : parent.kind === "safe"
                                    ? qsTr("Safe to unplug")
                                    : qsTr("Eject before unplugging")
                                color: parent.kind === "safe" ? Theme.last(Theme.greenPalette) : Theme.secondary
                                font.pointSize: 0.75 * (12); font.weight: parent.kind === "safe" ? Font.DemiBold : Font.Medium
                                font.family: Theme.roundedFamily
                            }
                        }
                    }
                }

                // the device facts and the two switches
                Rectangle {
                    width: parent.width
                    height: info.implicitHeight + 28
                    radius: 18
                    color: Theme.alpha(Theme.primary, 0.05)
                    border.width: 0.8; border.color: Theme.alpha(Theme.primary, 0.08)
                    Column {
                        id: info
                        x: 14; y: 14
                        width: parent.width - 28
                        spacing: 9
                        Repeater {
                            model: Texts.language < 0 || !panel.drive ? [] : [
                                { symbol: "internaldrive", label: qsTr("Device"), value: panel.drive.model ? Texts.deviceWords(panel.drive.model) : "–" },
                                { symbol: "cable.connector", label: qsTr("Connection"), value: panel.drive.protocol ? Texts.deviceWords(panel.drive.protocol) : "–" },
                                { symbol: "square.stack.3d.up", label: qsTr("Format"), value: panel.drive.fileSystem || "NTFS" },
                                { symbol: "number", label: qsTr("Identifier"), value: panel.drive.deviceName || ("/dev/" + panel.drive.bsdName) },
                                { symbol: "folder", label: qsTr("Mounted at"), value: panel.drive.mountPath ? (panel.drive.mountPathShown || panel.drive.mountPath) : "–" },
                            ]
                            InfoRow {
                                id: infoRow
                                required property var modelData
                                required property int index
                                objectName: "info" + infoRow.index
                                width: info.width
                                symbol: infoRow.modelData.symbol; label: infoRow.modelData.label; value: infoRow.modelData.value
                            }
                        }
                        SwitchRow {
                            objectName: "readOnlySwitch"
                            width: info.width
                            symbol: "lock"
                            title: Texts.language < 0 ? "" : qsTr("Always mount this drive read-only")
                            on: panel.keptReadOnly
                            onTurned: (on) => panel.setReadOnly(on)
                        }
                        SwitchRow {
                            objectName: "awakeSwitch"
                            visible: !!panel.drive && !!panel.drive.isRotational
                            width: info.width
                            symbol: "bolt.badge.clock"
                            title: Texts.language < 0 ? "" : qsTr("Keep this drive awake")
                            detail: Texts.language < 0 ? "" : qsTr("No waiting for it to spin up again. Uses a little more power.")
                            on: !!panel.drive && !!panel.drive.keptAwake
                            onTurned: (on) => panel.setAwake(on)
                        }
                    }
                }

                DriveBanner {
                    width: parent.width
                    panel: panel
                }
            }

            // the buttons shrink together when their labels need more room
            Item {
                anchors.left: parent.left; anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: 44
                DriveActionRow {
                    anchors.verticalCenter: parent.verticalCenter
                    transformOrigin: Item.Left
                    scale: implicitWidth > parent.width && implicitWidth > 0 ? parent.width / implicitWidth : 1
                    panel: panel
                }
            }
        }
    }

    IconButton {
        objectName: "closeButton"
        anchors.top: parent.top; anchors.right: parent.right; anchors.margins: 16
        size: 30; symbol: "xmark"
        opacity: panel.appeared ? 1 : 0
        Behavior on opacity { Spring { response: 0.55; dampingFraction: 0.8 } }
        onClicked: panel.close()
    }
    // Escape is the unlock sheet's while it stands over the panel
    Shortcut {
        // Qt 6.4's linter does not know QtQuick's StandardKey
        sequence: StandardKey.Cancel // qmllint disable unqualified
        enabled: !panel.confirmForce && !panel.renaming && !(panel.model && panel.model.bitLockerPrompt)
        onActivated: panel.close()
    }

    // ---- check and repair ----
    Dialog {
        id: forceDialog
        objectName: "forceConfirmation"
        anchors.centerIn: parent
        modal: true; width: 420
        title: Texts.language < 0 ? "" : qsTr("Check and repair this volume?")
        onClosed: panel.confirmForce = false
        contentItem: Column {
            spacing: 14
            Text {
                width: 380; wrapMode: Text.Wrap
                color: Theme.primary
                font.pointSize: 0.75 * (12.5); font.family: Theme.roundedFamily
                text: Texts.language < 0 ? "" : qsTr("%1 checks the whole volume and repairs what an interrupted write can leave behind. If everything is in order it opens the volume for reading and writing, and the mark is cleared when you eject it. If it finds damage it does not repair, the volume stays read-only and nothing is changed: use “chkdsk /f” on Windows.").arg(AppInfo.displayName)
            }
            Row {
                anchors.right: parent.right; spacing: 10
                GlassButton {
                    objectName: "forceCancelButton"; compact: true
                    text: Texts.language < 0 ? "" : qsTr("Cancel")
                    onClicked: forceDialog.close()
                }
                GlowButton {
                    objectName: "forceConfirmButton"; compact: true; colors: Theme.amberPalette
                    text: Texts.language < 0 ? "" : qsTr("Check and repair")
                    onClicked: { forceDialog.close(); panel.mount(true) }
                }
            }
        }
    }
    onConfirmForceChanged: confirmForce ? forceDialog.open() : forceDialog.close()

    // ---- rename ----
    Dialog {
        id: renameDialog
        objectName: "renameDialog"
        anchors.centerIn: parent
        modal: true; width: 360
        title: Texts.language < 0 ? "" : qsTr("Rename the drive")
        onClosed: panel.renaming = false
        contentItem: Column {
            spacing: 14
            TextField {
                objectName: "renameField"
                width: 320
                placeholderText: Texts.language < 0 ? "" : qsTr("Name")
                text: panel.newName
                onTextEdited: panel.newName = text
                onAccepted: { renameDialog.close(); panel.rename() }
            }
            Row {
                anchors.right: parent.right; spacing: 10
                GlassButton {
                    compact: true
                    text: Texts.language < 0 ? "" : qsTr("Cancel")
                    onClicked: renameDialog.close()
                }
                GlowButton {
                    objectName: "renameConfirmButton"; compact: true; colors: Theme.deepBluePalette
                    text: Texts.language < 0 ? "" : qsTr("Rename")
                    onClicked: { renameDialog.close(); panel.rename() }
                }
            }
        }
    }
    onRenamingChanged: renaming ? renameDialog.open() : renameDialog.close()
    Dialog {
        id: renameErrorDialog
        objectName: "renameErrorDialog"
        anchors.centerIn: parent
        modal: true; width: 360
        title: panel.renameError !== undefined ? panel.renameError : ""
        onClosed: panel.renameError = undefined
        contentItem: Row {
            layoutDirection: Qt.RightToLeft
            GlassButton { compact: true; text: "OK"; onClicked: renameErrorDialog.close() }
        }
    }
    onRenameErrorChanged: renameError !== undefined ? renameErrorDialog.open() : renameErrorDialog.close()
}
