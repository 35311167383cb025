import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import CorvanePro.Foundation
import CorvanePro.CopyPanes
import CorvanePro.ToolPanes
import CorvanePro.VaultPanes

// The lock form: files and folders gathered by drop or panel, a vault
// name, the password twice (or a suggested one), whether to save it and
// whether the originals go to the Trash, then the place of the vault file.
// The lock itself is the vault tool's (tools.vault); after a successful
// lock the form clears itself.
//   tools: ToolCenter
Column {
    id: form
    property var tools: null
    property var items: []           // the chosen items' URLs, in the order added
    property string name: ""
    property string password: ""
    property string confirm: ""
    property bool reveal: false
    property bool savePassword: false
    property bool trashOriginals: false
    property bool waitingForLock: false

    readonly property bool busy: !!(tools && tools.running)
    readonly property bool passwordsMatch: password !== "" && password === confirm
    readonly property int strength: tools ? tools.vault.vaultPasswordStrength(password) : 0
    readonly property bool canLock: items.length > 0 && passwordsMatch && strength >= 2 && !busy
    readonly property string namePlaceholder: items.length === 1 ? baseName(items[0]) : qsTr("Vault")

    spacing: 10
    enabled: !busy

    function pathOf(url) {
        const s = String(url)
        return s.startsWith("file://") ? decodeURIComponent(s.substring(7)) : s
    }
    function lastComponent(url) {
        let p = pathOf(url)
        while (p.length > 1 && p.endsWith("/")) p = p.substring(0, p.length - 1)
        return p.substring(p.lastIndexOf("/") + 1)
    }
    function baseName(url) {
        const n = lastComponent(url)
        const dot = n.lastIndexOf(".")
        return dot > 0 ? n.substring(0, dot) : n
    }
    function addItems(urls) {
        const list = items.slice()
        const seen = list.map(u => tools.vault.standardizedPath(u))
        for (const u of urls) {
            const s = tools.vault.standardizedPath(u)
            if (seen.indexOf(s) >= 0) continue
            seen.push(s)
            list.push(String(u))
        }
        items = list
    }
    function removeItem(url) { items = items.filter(u => u !== url) }
    function dropItems(urls) { for (const u of urls) addItems([u]); return true }
    function suggestPassword() {
        const p = tools.vault.suggestVaultPassword()
        password = p
        confirm = p
        reveal = true
    }
    function resetForm() {
        items = []
        password = ""
        confirm = ""
        name = ""
    }
    function vaultName() {
        const trimmed = name.replace(/^[ \t]+|[ \t]+$/g, "")
        return trimmed !== "" ? trimmed : namePlaceholder
    }
    function chooseVaultFile() {
        const d = saveDialog.createObject(form) as FileDialog
        d.open()
    }
    // Starts the lock into the chosen vault file.
    function lockInto(fileUrl) {
        if (!canLock || String(fileUrl) === "") return
        waitingForLock = true
        tools.vault.startLockVault(items.slice(), String(fileUrl), vaultName(), password, savePassword, trashOriginals)
    }

    Connections {
        target: form.tools ? form.tools.vault : null
        ignoreUnknownSignals: true
        function onVaultLockEnded(success) {
            if (!form.waitingForLock) return
            form.waitingForLock = false
            if (success) form.resetForm()
        }
    }

    VaultDropZone {
        id: zone
        objectName: "lockDropZone"
        width: form.width
        height: 112
        dashed: form.items.length === 0
        onDropped: (urls) => form.dropItems(urls)

        Row {
            objectName: "dropHint"
            visible: form.items.length === 0
            anchors.centerIn: parent
            spacing: 12
            SymbolIcon {
                anchors.verticalCenter: parent.verticalCenter
                symbol: "lock.doc.fill"
                pointSize: 26
                ink: Theme.tealPalette
            }
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                Text {
                    text: qsTr("Drop files and folders to lock")
                    font.pointSize: 0.75 * 13.5; font.bold: true; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
                LinkButton {
                    objectName: "chooseItemsLink"
                    text: qsTr("or choose them…")
                    onClicked: form.chooseItems()
                }
            }
        }
        ListView {
            id: itemList
            objectName: "itemList"
            visible: form.items.length > 0
            anchors.fill: parent
            anchors.margins: 6
            clip: true
            spacing: 3
            model: form.items
            boundsBehavior: Flickable.StopAtBounds
            // Qt 6.4's ListView cannot make a bound footer, so this file's components read its ids unbound
            // qmllint disable unqualified
            delegate: Item {
                id: itemRow
                required property var modelData
                required property int index
                objectName: "itemRow_" + itemRow.index
                width: itemList.width
                height: 24
                Row {
                    anchors.left: parent.left; anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 8
                    SymbolIcon {
                        anchors.verticalCenter: parent.verticalCenter
                        symbol: form.tools && form.tools.vault.isFolder(itemRow.modelData) ? "folder.fill" : "doc.on.doc.fill"
                        pointSize: 13
                        color: Theme.secondary
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        width: itemList.width - 80
                        text: form.lastComponent(itemRow.modelData)
                        elide: Text.ElideMiddle
                        font.pointSize: 0.75 * 12; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
                        color: Theme.primary
                    }
                }
                IconButton {
                    objectName: "removeItem_" + itemRow.index
                    anchors.right: parent.right; anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    size: 20
                    symbol: "xmark"
                    onClicked: form.removeItem(itemRow.modelData)
                }
            }
            // qmllint enable unqualified
            // Qt 6.4's ListView cannot make a bound footer, so this file's components read its ids unbound
            // qmllint disable unqualified
            footer: Item {
                width: itemList.width
                height: 24
                LinkButton {
                    objectName: "addMoreLink"
                    anchors.left: parent.left; anchors.leftMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    text: qsTr("Add more…")
                    onClicked: form.chooseItems()
                }
            }
            // qmllint enable unqualified
        }
    }

    Row {
        objectName: "nameRow"
        width: form.width
        spacing: 10
        Text {
            id: nameLabel
            anchors.verticalCenter: parent.verticalCenter
            text: qsTr("Vault name")
            font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
            color: Theme.primary
        }
        TextField {
            id: nameField
            objectName: "nameField"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.max(120, Math.min(260, form.width - nameLabel.width - suggest.width - 30))
            text: form.name
            placeholderText: form.namePlaceholder
            onTextEdited: form.name = text
            font.pointSize: 0.75 * 13
            color: Theme.primary
            placeholderTextColor: Theme.secondary
            background: Rectangle {
                radius: 6
                color: Theme.dark ? Qt.rgba(1, 1, 1, 0.08) : "white"
                border.width: nameField.activeFocus ? 1.5 : 0.8
                border.color: nameField.activeFocus ? Theme.standardBlue : Theme.alpha(Theme.primary, 0.2)
            }
        }
        Item { width: Math.max(0, form.width - x - suggest.width - 10); height: 1 }
        GlassButton {
            id: suggest
            objectName: "suggestButton"
            anchors.verticalCenter: parent.verticalCenter
            compact: true
            symbol: "key.fill"
            text: qsTr("Suggest a strong password")
            onClicked: form.suggestPassword()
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
        spacing: 10
        PasswordField {
            objectName: "confirmField"
            title: qsTr("Confirm the password")
            text: form.confirm
            reveal: form.reveal
            onEdited: (t) => form.confirm = t
            onToggleReveal: form.reveal = !form.reveal
        }
        SymbolIcon {
            objectName: "matchMark"
            anchors.verticalCenter: parent.verticalCenter
            symbol: form.passwordsMatch ? "checkmark.circle.fill" : "circle.dashed"
            pointSize: 16
            ink: Theme.greenPalette
            inkActive: form.passwordsMatch
            color: Theme.secondary
        }
    }
    StrengthBar {
        objectName: "strengthBar"
        level: form.strength
    }
    SwitchLine {
        objectName: "saveSwitch"
        text: qsTr("Save the password in your password manager")
        checked: form.savePassword
        onToggled: form.savePassword = checked
    }
    SwitchLine {
        objectName: "trashSwitch"
        text: qsTr("Move the originals to the Trash once the vault is checked")
        checked: form.trashOriginals
        onToggled: form.trashOriginals = checked
    }
    Text {
        width: form.width
        wrapMode: Text.Wrap
        text: qsTr("AES-256 encryption. Without the password nobody can open the vault, not even us: if it is lost and not saved, the files cannot be recovered.")
        font.pointSize: 0.75 * 12.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.secondary
    }
    GlowButton {
        objectName: "lockButton"
        colors: Theme.tealPalette
        symbol: "lock.shield.fill"
        text: qsTr("Lock in a vault…")
        enabled: form.canLock
        onClicked: form.chooseVaultFile()
    }

    function chooseItems() {
        const d = itemsDialog.createObject(form) as ItemPicker
        d.open()
    }
    // the copy pane's picker: the desktop's dialogs take files or folders,
    // never both in one selection
    Component {
        id: itemsDialog
        ItemPicker {
            acceptLabel: qsTr("Add")
            onChosen: urls => form.addItems(urls)
            onClosed: destroy()
        }
    }
    // Qt 6.4's Loader cannot make bound components, so this file's components read its ids unbound
    // qmllint disable unqualified
    Component {
        id: saveDialog
        FileDialog {
            fileMode: FileDialog.SaveFile
            nameFilters: [qsTr("Vaults") + " (*.corvanevault)"]
            defaultSuffix: "corvanevault"
            acceptLabel: qsTr("Lock")
            selectedFile: DiskPanes.homeFileUrl(form.vaultName() + ".corvanevault")
            onAccepted: { form.lockInto(String(selectedFile)); destroy() }
            onRejected: destroy()
        }
    }
    // qmllint enable unqualified

    component LinkButton: Text {
        signal clicked()
        font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.standardBlue
        MouseArea { anchors.fill: parent; cursorShape: Qt.PointingHandCursor; onClicked: parent.clicked() }
    }
    component SwitchLine: ToggleSwitch {
        font.pointSize: 0.75 * 12.5
    }
}
