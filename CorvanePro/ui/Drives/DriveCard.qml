import QtQuick
import QtQuick.Window
import CorvanePro.Foundation

// One NTFS drive in the main window's grid: glyph, name, subtitle and
// state, the fill ring, the capacity bar and the everyday actions, which
// show while the pointer is over the card. A tap elsewhere opens the
// drive panel.
//   drive: one entry of AppModel.drives; model: AppModel; settings: AppSettings
Item {
    id: card
    objectName: "surface-" + (drive ? drive.bsdName : "")
    property var drive: null
    property var model: null
    property var settings: null
    signal open()

    readonly property bool hovering: hover.hovered
    readonly property string status: drive ? drive.status : "unmounted"
    readonly property var palette: Theme.statusPalette(status)
    readonly property bool mounted: !!drive && !!drive.mounted
    readonly property real fraction: mounted ? drive.usedFraction || 0 : 0
    readonly property bool busy: !!drive && !!drive.busy
    readonly property bool locked: !!drive && !!drive.keptReadOnly
    readonly property var speed: drive && drive.speed ? drive.speed : null
    // the subtitle: file system, then model and connection, else the device
    readonly property string subtitle: {
        if (Texts.language < 0 || !drive) return ""
        const parts = [drive.fileSystem || "NTFS"]
        if (drive.model) parts.push(Texts.deviceWords(drive.model))
        if (drive.protocol) parts.push(Texts.deviceWords(drive.protocol))
        if (!drive.model && !drive.protocol) parts.push(drive.deviceName || drive.bsdName)
        return parts.join(" · ")
    }
    readonly property string capacityText: Texts.language < 0 || !drive ? ""
        : mounted ? Texts.args(qsTr("%1 free of %2"), [Texts.byteCount(drive.freeBytes || 0), Texts.byteCount(drive ? drive.capacityBytes || 0 : 0)])
        : Texts.byteCount(drive ? drive.capacityBytes || 0 : 0)
    // red for a problem; amber for a read-only reason the lock does not already show
    readonly property var attention: !drive ? null
        : (drive.problem || "") !== "" ? Theme.redPalette
        : (drive.readOnlyReason || "") !== "" && drive.state !== "readOnlyRequested" ? Theme.amberPalette
        : null

    implicitWidth: 340
    implicitHeight: stack.implicitHeight + 36

    GlassBackground {
        objectName: "surface"
        anchors.fill: parent
        cornerRadius: 26
        tint: card.palette
        elevation: card.hovering ? 1.5 : 1.0
        Behavior on elevation { Spring { response: 0.35; dampingFraction: 0.75 } }
    }
    // motion off (reduce motion): no tilt and no growth; the highlight stays
    property bool motionEnabled: Theme.motionFor(Window.window)
    // where the pointer is over the card, -1 at the left or top edge to +1
    // at the right or bottom edge; (0, 0) once it has left
    function clampUnit(v) { return Math.max(-1, Math.min(1, v)) }
    readonly property bool measured: width > 0 && height > 0
    property real pointerX: hovering && measured ? clampUnit(2 * hover.point.position.x / width - 1) : 0
    property real pointerY: hovering && measured ? clampUnit(2 * hover.point.position.y / height - 1) : 0
    Behavior on pointerX { Spring { response: 0.38; dampingFraction: 0.72 } }
    Behavior on pointerY { Spring { response: 0.38; dampingFraction: 0.72 } }
    readonly property real tiltAboutX: motionEnabled ? -pointerY * 6 : 0
    readonly property real tiltAboutY: motionEnabled ? pointerX * 6 : 0
    readonly property real hoverScale: hovering && motionEnabled ? 1.03 : 1
    transform: [
        Rotation {
            origin.x: card.width / 2; origin.y: card.height / 2
            axis { x: 1; y: 0; z: 0 }
            angle: card.tiltAboutX
        },
        Rotation {
            origin.x: card.width / 2; origin.y: card.height / 2
            axis { x: 0; y: 1; z: 0 }
            angle: card.tiltAboutY
        },
        Scale {
            origin.x: card.width / 2; origin.y: card.height / 2
            xScale: card.hoverScale; yScale: card.hoverScale
            Behavior on xScale { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
            Behavior on yScale { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
        }
    ]
    HoverHandler { id: hover }
    // under the content: the buttons take their own presses
    MouseArea { objectName: "tapArea"; anchors.fill: parent; onClicked: card.open() }
    Accessible.role: Accessible.Button
    Accessible.name: Texts.volumeTitle(drive ? drive.volumeName || "" : "") + ", " + Texts.statusLabel(status, drive ? drive.statusText || "" : "")

    Column {
        id: stack
        x: 18; y: 18
        width: card.width - 36
        spacing: 14

        Row {
            id: header
            width: parent.width
            spacing: 12
            DriveGlyph {
                id: glyph
                size: 58; colors: card.palette; floats: true
                live: card.status === "readWrite" || card.status === "working"
            }
            Column {
                width: header.width - glyph.width - ring.width - 2 * header.spacing
                spacing: 4
                PopText {
                    objectName: "name"
                    width: Math.min(implicitWidth, parent.width)
                    text: Texts.language < 0 || !card.drive ? "" : Texts.volumeTitle(card.drive.volumeName || "")
                    colors: card.palette.concat(["white"]); glow: 0.45
                    font.pointSize: 0.75 * (18); font.weight: Font.Black; font.family: Theme.roundedFamily
                    clip: true
                }
                Text {
                    objectName: "subtitle"
                    width: parent.width
                    text: card.subtitle
                    color: Theme.primary; opacity: 0.78
                    elide: Text.ElideRight; maximumLineCount: 1
                    font.pointSize: 0.75 * (11.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
                }
                Row {
                    id: statusRow
                    topPadding: 2
                    spacing: 6
                    // what the lock and the pill take; the badge shows where it fits.
                    // The row lies below the ring, so it may reach the card's edge.
                    readonly property real used: (lock.visible ? lock.width + spacing : 0) + pill.implicitWidth
                    readonly property real room: header.width - glyph.width - header.spacing
                    IconButton {
                        id: lock
                        objectName: "lockButton"
                        visible: card.drive !== null && card.drive.mounter === "corvane"
                        anchors.verticalCenter: parent.verticalCenter
                        size: 22
                        symbol: card.locked ? "lock.fill" : "lock.open.fill"
                        tint: card.locked ? Theme.amberPalette : []
                        readonly property string help: Texts.language < 0 ? "" : card.locked
                            ? qsTr("Protected: this drive is read-only. Click to allow writing. It applies from the next mount.")
                            : qsTr("Click to protect this drive from changes (read-only). It applies from the next mount.")
                        ToolTipArea { text: parent.help }
                        onClicked: {
                            if (card.settings) card.settings.setReadOnly(card.drive.volumeKey, !card.locked)
                            if (card.model) card.model.refreshDrives()
                        }
                    }
                    StatusPill {
                        id: pill
                        objectName: "statusPill"
                        anchors.verticalCenter: parent.verticalCenter
                        status: card.status; workingText: card.drive ? card.drive.statusText || "" : ""; compact: true
                        maximumWidth: statusRow.room - (lock.visible ? lock.width + statusRow.spacing : 0)
                    }
                    SpeedBadge {
                        objectName: "speedBadge"
                        visible: card.speed !== null && statusRow.used + statusRow.spacing + implicitWidth <= statusRow.room
                        anchors.verticalCenter: parent.verticalCenter
                        compact: true
                        write: card.speed ? card.speed.write : 0
                        read: card.speed ? card.speed.read : 0
                    }
                }
            }
            Item {
                id: ring
                width: 52; height: 52
                CapacityRing {
                    anchors.fill: parent
                    fraction: card.fraction; colors: card.palette; lineWidth: 6
                }
                Text {
                    objectName: "ringText"
                    anchors.centerIn: parent
                    text: Texts.language < 0 ? "" : card.mounted ? Texts.percent(card.fraction) : "–"
                    color: Theme.primary
                    font.pointSize: 0.75 * (11.5); font.bold: true; font.family: Theme.roundedFamily
                }
            }
        }

        Column {
            width: parent.width
            spacing: 7
            CapacityBar { width: parent.width; fraction: card.fraction; colors: card.palette }
            Item {
                width: parent.width; height: 30
                Text {
                    objectName: "capacity"
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width - actions.width - 8
                    elide: Text.ElideRight
                    text: card.capacityText
                    color: Theme.primary; opacity: 0.78
                    font.pointSize: 0.75 * (11.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
                }
                Row {
                    id: actions
                    objectName: "actions"
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.verticalCenterOffset: card.hovering ? 0 : 6
                    spacing: 8
                    opacity: card.hovering ? 1 : 0
                    Behavior on opacity { Spring { response: 0.35; dampingFraction: 0.75 } }
                    Behavior on anchors.verticalCenterOffset { Spring { response: 0.35; dampingFraction: 0.75 } }
                    IconButton {
                        objectName: "showButton"
                        visible: !card.busy && card.mounted
                        size: 28; symbol: "folder.fill"; tint: Theme.skyPalette
                        ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Show files") }
                        onClicked: if (card.model) card.model.showInFileManager(card.drive.bsdName)
                    }
                    IconButton {
                        objectName: "ejectButton"
                        visible: !card.busy && card.mounted
                        size: 28; symbol: "eject.fill"; tint: Theme.greenPalette
                        ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Eject") }
                        onClicked: if (card.model) card.model.eject(card.drive.bsdName)
                    }
                    IconButton {
                        objectName: "unlockButton"
                        visible: !card.busy && !card.mounted && (!!card.drive && !!card.drive.isBitLocker)
                        size: 28; symbol: "lock.open.fill"; tint: Theme.amberPalette
                        ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Unlock…") }
                        onClicked: if (card.model) card.model.promptBitLocker(card.drive.bsdName)
                    }
                    IconButton {
                        objectName: "mountButton"
                        visible: !card.busy && !card.mounted && !(!!card.drive && !!card.drive.isBitLocker)
                        size: 28; symbol: "play.fill"; tint: Theme.mintPalette
                        ToolTipArea { text: Texts.language < 0 ? "" : qsTr("Mount") }
                        onClicked: if (card.model) card.model.mount(card.drive.bsdName, false)
                    }
                }
            }
        }

        Row {
            id: attentionRow
            objectName: "attention"
            width: parent.width
            visible: card.attention !== null
            spacing: 6
            SymbolIcon {
                id: attentionMark
                anchors.verticalCenter: parent.verticalCenter
                symbol: "exclamationmark.circle.fill"; pointSize: 11
                ink: card.attention || []
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                objectName: "attentionText"
                width: Math.min(implicitWidth, attentionRow.width - attentionMark.width - attentionRow.spacing)
                text: Texts.language < 0 ? "" : qsTr("Needs your attention — click for details")
                color: Theme.last(card.attention || Theme.amberPalette)
                maximumLineCount: 1
                elide: Text.ElideRight
                font.pointSize: 0.75 * (11); font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            }
        }
    }

    // a soft light under the pointer, over everything, clipped to the card:
    // drawn as geometry, no layer of the card's shape and no effect
    RadialShade {
        objectName: "highlight"
        anchors.fill: parent
        z: 10
        enabled: false
        opacity: card.hovering ? 1 : 0
        visible: opacity > 0.001
        Behavior on opacity { NumberAnimation { duration: 250; easing.type: Easing.OutCubic } }
        horizontalOffset: card.pointerX * width / 2
        verticalOffset: card.pointerY * height / 2
        horizontalRadius: 0.7 * Math.max(width, height)
        verticalRadius: horizontalRadius
        positions: [0, 1]
        colors: [Qt.rgba(1, 1, 1, 0.22), Qt.rgba(1, 1, 1, 0)]
        clipped: true; cornerRadius: 26
    }
}
