pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Drives
import CorvanePro.Shell

// The main window's root view. From bottom to top: the background in the
// colour of the drives; the main column (top bar, the drive grid with the
// other drives below it, or the empty state, and the tool dock); the panel
// of the selected drive over a dimmed backdrop; the toasts; the tools
// window; the set-up wizard; the BitLocker unlock sheet while the model
// asks for one. It keeps only the window's own state: the drive whose
// panel is open, whether the tools window or the wizard is shown, and the
// tool the tools window opens at. The layers not shown at the start are
// loaded by their files' addresses when first shown, so that their views
// (the tools window and its panes above all) are not read before the
// window's first frame; each finds this view as its loader's host.
//   model: AppModel; settings: AppSettings; tools: ToolCenter
//   checker: the update checker; vaults: the vault hand-off
//   ({ takePendingVaultUrl(), signal openVaultRequested }); clock: see ToastStack
//   setup: SetupAssistant (the wizard's extension and disk-access steps)
Item {
    id: root
    property var model: null
    property var settings: null
    property var tools: null
    property var checker: null
    property var vaults: null
    property var clock: null
    // the set-up wizard's SetupAssistant
    property var setup: null
    // false where the window draws the backdrop itself (MainView.qml)
    property bool drawsBackdrop: true
    signal openUpdate(url url)
    signal openHelp()
    signal openSettings()

    property string selectedID: ""
    property bool showSetup: false
    property bool showTools: false
    property string toolToOpen: "speed"

    // the drive list model (the cards), and its drives as maps (the look-ups)
    readonly property var driveList: model && model.drives ? model.drives : null
    readonly property var drives: driveList ? driveList.items : []
    // set, not bound: the panel may close itself while it hears of a new
    // value, which changes selectedID again
    property var selectedDrive: null
    function updateSelectedDrive() {
        let found = null
        if (selectedID !== "")
            for (const d of drives)
                if (d.bsdName === selectedID) {
                    found = d
                    break
                }
        selectedDrive = found
    }
    onSelectedIDChanged: updateSelectedDrive()
    onDrivesChanged: updateSelectedDrive()
    readonly property bool panelOpen: selectedDrive !== null
    // the drive the panel shows: kept while the panel goes back into its card
    property var shownDrive: null
    onSelectedDriveChanged: {
        if (selectedDrive) {
            shrink.stop()
            shownDrive = selectedDrive
        } else if (shownDrive) {
            panel.goAway()
        }
    }
    readonly property string driveIDs: drives.map(d => d.bsdName).join("\n")
    readonly property var windowPalette: Theme.statusPalette(ShellRules.windowStatus(drives, panelOpen ? selectedID : ""))
    readonly property bool setupShown: showSetup || (!!settings && settings.onboardingDone === false)
    implicitWidth: 1000
    implicitHeight: 680

    // where the card of the drive being opened sits: the panel grows out of it
    property rect panelOrigin: Qt.rect(0, 0, 0, 0)
    // where a drive's card sits in the window; an empty rectangle when it shows no card
    function cardRect(id) {
        const at = drives.findIndex(d => d.bsdName === id)
        const cell = at >= 0 ? cardCells.itemAt(at) : null
        if (!cell || !cell.visible || cell.width <= 0)
            return Qt.rect(0, 0, 0, 0)
        const p = cell.mapToItem(root, 0, 0)
        return Qt.rect(p.x, p.y, cell.width, cell.height)
    }
    function openDrive(id) {
        panelOrigin = cardRect(id)
        const again = panel.item !== null
        selectedID = id
        if (again && panel.item)
            panel.growFrom(panelOrigin)
    }
    function closePanel() { if (selectedID !== "") selectedID = "" }
    function selectionFollowsDrives() {
        if (selectedID !== "" && !drives.some(d => d.bsdName === selectedID))
            selectedID = ""
    }
    function openTool(kind) {
        if (kind !== toolToOpen && tools && !tools.running)
            tools.clearOutcome()
        toolToOpen = kind
        showTools = true
    }
    function openVaultNotice() {
        if (!vaults)
            return
        const url = vaults.takePendingVaultUrl()
        if (!url || url.toString() === "")
            return
        if (tools)
            tools.vault.pendingVault = url
        toolToOpen = "encrypt"
        showTools = true
    }
    function finishSetup() {
        if (settings)
            settings.onboardingDone = true
        showSetup = false
    }

    // the wizard stays a moment after it is finished, while it fades out
    property bool setupLeaving: false
    onSetupShownChanged: {
        setupLeaving = !setupShown
        if (!setupShown)
            setupLeave.restart()
    }
    Timer { id: setupLeave; interval: 400; onTriggered: root.setupLeaving = false }

    onDriveIDsChanged: selectionFollowsDrives()
    Component.onCompleted: openVaultNotice()
    Connections {
        target: root.vaults && typeof root.vaults.openVaultRequested === "function" ? root.vaults : null
        function onOpenVaultRequested() { root.openVaultNotice() }
    }
    // Escape while a panel is open is the panel's own: it closes it unless
    // one of its dialogs or the unlock sheet stands over it

    // 1. the background
    AuroraBackground {
        anchors.fill: parent
        visible: root.drawsBackdrop
        accent: root.windowPalette
    }

    // 2. the main column, blurred, shrunk and paled while a panel is open
    Item {
        id: mainColumn
        objectName: "mainColumn"
        anchors.fill: parent
        enabled: !root.panelOpen && !root.showTools
        Accessible.ignored: root.panelOpen || root.showTools
        property real away: root.panelOpen ? 1 : 0
        Behavior on away { Spring { response: 0.5; dampingFraction: 0.82 } }
        scale: 1 - 0.045 * away
        // the blur and the paling exist only while the column is away: at
        // rest the column is drawn as it is, with no layer under it. Their
        // effects are read from their own files the first time a panel
        // opens, so that the graphical effects' module is not loaded
        // before the window's first frame
        readonly property bool layered: away > 0.001
        property Component blur: null
        property Component paling: null
        onLayeredChanged: {
            if (layered && !blur) {
                blur = Qt.createComponent("MainColumnBlur.qml", Component.PreferSynchronous, mainColumn)
                paling = Qt.createComponent("MainColumnPaling.qml", Component.PreferSynchronous, mainColumn)
            }
        }
        layer.enabled: layered
        layer.effect: blur
      Item {
        id: paled
        anchors.fill: parent
        readonly property real away: mainColumn.away
        layer.enabled: mainColumn.layered
        layer.effect: mainColumn.paling

        TopBar {
            id: topBar
            objectName: "topBar"
            anchors.left: parent.left; anchors.right: parent.right; anchors.top: parent.top
            model: root.model
            checker: root.checker
            showTools: root.showTools
            onShowSetup: root.showSetup = true
            onOpenUpdate: (url) => root.openUpdate(url)
            onOpenHelp: root.openHelp()
            onOpenSettings: root.openSettings()
        }
        Item {
            id: middle
            anchors.left: parent.left; anchors.right: parent.right
            anchors.top: topBar.bottom; anchors.bottom: dock.top

            EmptyState {
                id: emptyState
                objectName: "emptyState"
                anchors.fill: parent
                readonly property bool shown: root.drives.length === 0
                model: shown ? root.model : null
                visible: opacity > 0.01
                opacity: shown ? 1 : 0
                scale: shown ? 1 : 0.94
                Behavior on opacity { NumberAnimation { duration: 300 } }
                Behavior on scale { Spring { response: 0.5; dampingFraction: 0.78 } }
            }
            Flickable {
                id: driveArea
                objectName: "driveArea"
                anchors.fill: parent
                readonly property bool shown: root.drives.length > 0
                visible: opacity > 0.01
                opacity: shown ? 1 : 0
                Behavior on opacity { NumberAnimation { duration: 300 } }
                clip: true
                contentWidth: width
                contentHeight: gridBox.height + 14 + others.height + 40
                boundsBehavior: Flickable.StopAtBounds
                // what does not fit above the dock scrolls, and says so
                ScrollBar.vertical: ScrollBar {
                    objectName: "driveScrollBar"
                    policy: driveArea.contentHeight > driveArea.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
                }
                Item {
                    id: gridBox
                    width: driveArea.width
                    height: grid.height + 10
                    // adaptive columns of 320 to 460, 22 apart, 30 in from the sides
                    readonly property real room: width - 60
                    readonly property int columns: Math.max(1, Math.floor((room + 22) / (320 + 22)))
                    readonly property real cellWidth: Math.min(460, (room - 22 * (columns - 1)) / columns)
                    Grid {
                        id: grid
                        objectName: "driveGrid"
                        y: 10
                        anchors.horizontalCenter: parent.horizontalCenter
                        columns: gridBox.columns
                        columnSpacing: 22; rowSpacing: 22
                        Repeater {
                            id: cardCells
                            model: root.driveList
                            Item {
                                id: cell
                                required property var item
                                required property int index
                                objectName: "cell_" + cell.item.bsdName
                                readonly property bool placeholder: cell.item.bsdName === root.selectedID
                                width: gridBox.cellWidth
                                height: placeholder ? 170 : card.implicitHeight
                                property real entrance
                                opacity: entrance
                                scale: 0.85 + 0.15 * entrance
                                SequentialAnimation on entrance {
                                    PauseAnimation { duration: 60 * Math.max(0, cell.index) }
                                    Spring { from: 0; to: 1; response: 0.5; dampingFraction: 0.78 }
                                }
                                DriveCard {
                                    id: card
                                    objectName: "card_" + cell.item.bsdName
                                    width: parent.width
                                    visible: !cell.placeholder
                                    drive: cell.item
                                    model: root.model
                                    settings: root.settings
                                    onOpen: root.openDrive(cell.item.bsdName)
                                }
                            }
                        }
                    }
                }
                OtherDrivesList {
                    id: others
                    objectName: "otherDrives"
                    x: 30; y: gridBox.height + 14
                    width: driveArea.width - 60
                    model: driveArea.shown ? root.model : null
                }
            }
        }
        ToolDock {
            id: dock
            objectName: "toolDock"
            anchors.left: parent.left; anchors.right: parent.right; anchors.bottom: parent.bottom
            height: implicitHeight
            onOpen: (kind) => root.openTool(kind)
        }
      }
    }

    // 3. the drive panel over its backdrop
    Rectangle {
        objectName: "backdrop"
        anchors.fill: parent
        color: "black"
        opacity: root.panelOpen ? 0.22 : 0
        visible: root.panelOpen || opacity > 0.001
        Behavior on opacity { NumberAnimation { duration: 300 } }
        z: 1
        MouseArea { anchors.fill: parent; enabled: root.panelOpen; onClicked: root.closePanel() }
    }
    LayerLoader {
        id: panel
        objectName: "drivePanel"
        z: 2
        anchors.centerIn: parent
        active: root.shownDrive !== null
        // the card grows into the panel: from the card's place and width
        // to the middle of the window, with the standard spring; closed, the
        // panel goes back into the card (or, with no card to go to, shrinks
        // a little as it fades)
        onLoaded: growFrom(root.panelOrigin)
        function growFrom(from) {
            shrink.stop()
            grow.fromScale = 0.92; grow.fromX = 0; grow.fromY = 0
            grow.shift = (item as Item).transform[0]
            if (from.width > 0 && item.width > 0) {
                grow.fromScale = from.width / item.width
                grow.fromX = from.x + from.width / 2 - root.width / 2
                grow.fromY = from.y + from.height / 2 - root.height / 2
            }
            grow.restart()
        }
        function goAway() {
            grow.stop()
            if (!item) {
                root.shownDrive = null
                return
            }
            const to = root.cardRect(root.shownDrive.bsdName)
            shrink.toScale = 0.96; shrink.toX = item.transform[0].x; shrink.toY = item.transform[0].y
            if (to.width > 0 && item.width > 0) {
                shrink.toScale = to.width / item.width
                shrink.toX = to.x + to.width / 2 - root.width / 2
                shrink.toY = to.y + to.height / 2 - root.height / 2
            }
            shrink.shift = item.transform[0]
            shrink.restart()
        }
        ParallelAnimation {
            id: grow
            property real fromScale: 0.92
            property real fromX: 0
            property real fromY: 0
            property var shift: null
            NumberAnimation { target: panel.item; property: "opacity"; from: 0; to: 1; duration: 250 }
            Spring { target: panel.item; property: "scale"; from: grow.fromScale; to: 1; response: 0.5; dampingFraction: 0.82 }
            Spring { target: grow.shift; property: "x"; from: grow.fromX; to: 0; response: 0.5; dampingFraction: 0.82 }
            Spring { target: grow.shift; property: "y"; from: grow.fromY; to: 0; response: 0.5; dampingFraction: 0.82 }
        }
        ParallelAnimation {
            id: shrink
            property real toScale: 0.96
            property real toX: 0
            property real toY: 0
            property var shift: null
            NumberAnimation { target: panel.item; property: "opacity"; to: 0; duration: 250 }
            NumberAnimation { target: panel.item; property: "scale"; to: shrink.toScale; duration: 300; easing.type: Easing.OutCubic }
            NumberAnimation { target: shrink.shift; property: "x"; to: shrink.toX; duration: 300; easing.type: Easing.OutCubic }
            NumberAnimation { target: shrink.shift; property: "y"; to: shrink.toY; duration: 300; easing.type: Easing.OutCubic }
            onFinished: root.shownDrive = null
        }
        host: root
        source: "DrivePanel.qml"
    }

    // 4. the toasts
    ToastStack {
        objectName: "toasts"
        anchors.fill: parent
        z: 3
        model: root.model
        tools: root.tools
        clock: root.clock
        // over the drives, clear of the tool dock's tiles and their texts
        bottomInset: dock.height - 16
    }

    // 5. the tools window
    LayerLoader {
        id: toolsLayer
        objectName: "toolsLayer"
        anchors.fill: parent
        z: 3.5
        active: root.showTools
        host: root
        source: "ToolsLayer.qml"
    }

    // 6. the set-up wizard, over everything but the unlock sheet
    LayerLoader {
        id: setupLayer
        objectName: "setupLayer"
        anchors.fill: parent
        focus: active
        z: 4
        active: root.setupShown || root.setupLeaving
        host: root
        source: "SetupLayer.qml"
    }

    // the BitLocker unlock sheet, while the model asks for one
    LayerLoader {
        id: bitLocker
        objectName: "bitLockerSheet"
        anchors.fill: parent
        z: 5
        active: !!root.model && !!root.model.bitLockerPrompt
        host: root
        source: "BitLockerLayer.qml"
    }
}
