import QtQuick
import CorvanePro.Foundation
import CorvanePro.VaultPanes

// The vault tool's pane: a switch between the lock form and the unlock
// form. A vault handed over by the application (tools.vault.pendingVault)
// turns it to the unlock form, which takes the file; nothing turns it back.
// The shown form is told to the vault tool (tools.vault.mode), whose
// outcome is the shown form's own.
//   tools: ToolCenter; model: AppModel; settings: AppSettings
Column {
    id: pane
    property var tools: null
    property var model: null
    property var settings: null
    property string mode: "lock"     // "lock" or "unlock"

    readonly property bool busy: !!(tools && tools.running)
    spacing: 12

    function showUnlockForNewVault() {
        if (tools && String(tools.vault.pendingVault || "") !== "") mode = "unlock"
    }
    function tellMode() {
        if (tools && tools.vault) tools.vault.mode = mode
    }
    onModeChanged: tellMode()
    onToolsChanged: tellMode()
    Component.onCompleted: { showUnlockForNewVault(); tellMode() }
    Connections {
        target: pane.tools ? pane.tools.vault : null
        ignoreUnknownSignals: true
        function onPendingVaultChanged() { pane.showUnlockForNewVault() }
    }

    PaneSwitch {
        objectName: "modeSwitch"
        width: Math.min(320, pane.width)
        options: [qsTr("Lock"), qsTr("Unlock")]
        symbols: ["lock.fill", "lock.open.fill"]
        index: pane.mode === "lock" ? 0 : 1
        enabled: !pane.busy
        onPicked: (i) => pane.mode = i === 0 ? "lock" : "unlock"
    }
    Item {
        width: pane.width
        height: formLoader.item ? (formLoader.item as Item).implicitHeight : 0
        clip: false
        Loader {
            id: formLoader
            objectName: "formLoader"
            width: parent.width
            sourceComponent: pane.mode === "lock" ? lockForm : unlockForm
            onLoaded: entrance.restart()
        }
        ParallelAnimation {
            id: entrance
            NumberAnimation { target: formLoader; property: "opacity"; from: 0; to: 1; duration: 300; easing.type: Easing.OutCubic }
            Spring { target: formLoader; property: "x"; from: pane.mode === "lock" ? -40 : 40; to: 0; response: 0.5; dampingFraction: 0.78 }
        }
    }
    // Qt 6.4's Loader cannot make bound components, so this file's components read its ids unbound
    // qmllint disable unqualified
    Component { id: lockForm; LockForm { objectName: "lockForm"; width: pane.width; tools: pane.tools } }
    Component { id: unlockForm; UnlockForm { objectName: "unlockForm"; width: pane.width; tools: pane.tools } }
    // qmllint enable unqualified
}
