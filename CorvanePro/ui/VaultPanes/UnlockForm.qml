pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import CorvanePro.Foundation
import CorvanePro.ToolPanes
import CorvanePro.VaultPanes
import CorvanePro.Core

// The unlock form: one vault file (panel, drop, or handed over by the
// application through tools.vault.pendingVault), its header read to show its
// name, the password (filled in from the password manager once the user
// has authenticated, when one is saved) and the folder to unlock into.
//   tools: ToolCenter
Column {
    id: form
    property var tools: null
    property string vault: ""        // the chosen vault file's URL or path
    property var header: null        // { readable, name, path, passwordSaved } of a readable header
    property string password: ""
    property bool reveal: false
    property bool fromKeychain: false
    property bool unreadable: false

    readonly property bool busy: !!(tools && tools.running)
    readonly property bool canUnlock: vault !== "" && header !== null && password !== "" && !busy
    readonly property string displayName: header && header.name !== "" ? header.name : baseName(vault)

    spacing: 12
    enabled: !busy

    function pathOf(url) {
        const s = String(url)
        return s.startsWith("file://") ? decodeURIComponent(s.substring(7)) : s
    }
    function baseName(url) {
        let p = pathOf(url)
        const n = p.substring(p.lastIndexOf("/") + 1)
        const dot = n.lastIndexOf(".")
        return dot > 0 ? n.substring(0, dot) : n
    }
    function openVault(url) {
        const h = tools.vault.vaultHeaderOf(String(url))
        vault = String(url)
        header = h && h.readable ? h : null
        unreadable = header === null
        password = ""
        fromKeychain = false
        // the password manager is read only after the user authenticated,
        // and only asked about a vault whose password was saved
        if (header !== null && header.passwordSaved) tools.vault.fetchSavedVaultPassword(vault)
    }
    function fillSavedPassword(text) {
        password = text
        fromKeychain = true
    }
    function dropVault(urls) {
        if (urls.length > 0) openVault(urls[0])
        return true
    }
    function takePendingVault() {
        if (!tools) return
        const pending = String(tools.vault.pendingVault || "")
        if (pending === "") return
        tools.vault.pendingVault = ""
        openVault(pending)
    }
    function chooseVault() { (openDialog.createObject(form) as FileDialog).open() }
    function unlockInto() {
        if (vault === "") return
        (folderDialog.createObject(form) as FolderDialog).open()
    }
    function unlockIntoFolder(folderUrl) {
        if (!canUnlock || String(folderUrl) === "") return
        tools.vault.startUnlockVault(vault, password, String(folderUrl))
    }

    Component.onCompleted: takePendingVault()
    Connections {
        target: form.tools ? form.tools.vault : null
        ignoreUnknownSignals: true
        function onPendingVaultChanged() { form.takePendingVault() }
        function onSavedVaultPassword(path, text) {
            if (form.vault !== "" && form.tools.vault.standardizedPath(form.vault) === path)
                form.fillSavedPassword(text)
        }
    }

    VaultDropZone {
        objectName: "unlockDropZone"
        width: form.width
        height: 96
        dashed: form.vault === ""
        onDropped: (urls) => form.dropVault(urls)

        Row {
            anchors.fill: parent
            anchors.leftMargin: 16; anchors.rightMargin: 16
            spacing: 14
            SymbolIcon {
                objectName: "vaultSymbol"
                anchors.verticalCenter: parent.verticalCenter
                symbol: form.vault === "" ? "lock.rectangle.stack.fill" : "lock.fill"
                pointSize: 30
                ink: Theme.tealPalette
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 44 - 14 - changeButton.width - 14
                spacing: 3
                Text {
                    objectName: "dropHint"
                    visible: form.vault === ""
                    text: qsTr("Drop a vault here")
                    font.pointSize: 0.75 * 13.5; font.bold: true; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
                PopText {
                    objectName: "vaultName"
                    visible: form.vault !== ""
                    width: parent.width
                    text: form.displayName
                    colors: Theme.tealPalette.concat(["white"])
                    glow: 0.4
                    font.pointSize: 0.75 * 15; font.weight: Font.Black; font.family: Theme.roundedFamily
                }
                Text {
                    objectName: "vaultPath"
                    visible: form.vault !== ""
                    width: parent.width
                    text: form.vault !== "" ? DiskPanes.abbreviatedPath(form.vault) : ""
                    elide: Text.ElideMiddle
                    font.pointSize: 0.75 * 11; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.secondary
                }
                Text {
                    objectName: "unreadableText"
                    visible: form.unreadable
                    width: parent.width
                    wrapMode: Text.Wrap
                    text: qsTr("This file is not a %1 vault.").arg(AppInfo.displayName)
                    font.pointSize: 0.75 * 11.5; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                    color: Theme.first(Theme.redPalette)
                }
            }
            GlassButton {
                id: changeButton
                objectName: "chooseVaultButton"
                anchors.verticalCenter: parent.verticalCenter
                compact: true
                text: form.vault === "" ? qsTr("Choose a vault…")
                                        : qsTr("Change…")
                onClicked: form.chooseVault()
            }
        }
    }

    PasswordField {
        objectName: "passwordField"
        title: qsTr("Password")
        text: form.password
        reveal: form.reveal
        onEdited: (t) => form.password = t
        onToggleReveal: form.reveal = !form.reveal
    }
    Row {
        objectName: "filledInNote"
        visible: form.fromKeychain
        spacing: 6
        SymbolIcon { anchors.verticalCenter: parent.verticalCenter; symbol: "key.icloud.fill"; pointSize: 12; ink: Theme.greenPalette }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Password filled in from your password manager")
            font.pointSize: 0.75 * 12; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            color: Theme.first(Theme.greenPalette)
        }
    }
    Text {
        width: form.width
        wrapMode: Text.Wrap
        text: qsTr("The files come out in a new folder named after the vault, wherever you choose. The vault itself is not changed.")
        font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.secondary
    }
    GlowButton {
        objectName: "unlockButton"
        colors: Theme.tealPalette
        symbol: "lock.open.fill"
        text: qsTr("Unlock into…")
        enabled: form.canUnlock
        onClicked: form.unlockInto()
    }

    Component {
        id: openDialog
        FileDialog {
            fileMode: FileDialog.OpenFile
            nameFilters: [qsTr("Vaults") + " (*.corvanevault)"]
            onAccepted: { if (String(selectedFile) !== "") form.openVault(String(selectedFile)); destroy() }
            onRejected: destroy()
        }
    }
    Component {
        id: folderDialog
        FolderDialog {
            acceptLabel: qsTr("Unlock here")
            onAccepted: { form.unlockIntoFolder(String(selectedFolder)); destroy() }
            onRejected: destroy()
        }
    }
}
