import QtQuick
import QtTest
import CorvanePro.Foundation
import CorvanePro.VaultPanes
import "screens"

// The vault pane (lock and unlock forms, password field, strength bar) and
// the inspect pane against a fake tools controller.
Item {
    id: root
    width: 640; height: 760

    Component { id: toolsComponent; FakeToolCenter {} }
    Component { id: barComponent; StrengthBar {} }
    Component { id: vaultComponent; VaultPane { width: 580 } }
    Component { id: lockComponent; LockForm { width: 580 } }
    Component { id: unlockComponent; UnlockForm { width: 580 } }
    Component { id: inspectComponent; InspectPane { width: 580 } }
    Component { id: inspectRowComponent; InspectRow { width: 560 } }

    TestCase {
        name: "VaultPanes"
        when: windowShown

        function init() { Texts.language = 0 }
        function cleanup() { Texts.language = 0; Desktop.appearance = "light" }

        function make(component, props) {
            const o = createTemporaryObject(component, root, props || {})
            verify(o)
            return o
        }
        function fakeTools(props) { return make(toolsComponent, props) }
        function filled(bar) {
            let n = 0
            for (let i = 0; i < 4; ++i) if (findChild(bar, "strengthSegment_" + i).filled) ++n
            return n
        }

        // ---- strength bar -----------------------------------------------------------------

        function test_strength_bar_data() {
            return [
                { tag: "0", level: 0, filled: 0, en: "", fr: "", es: "", palette: [] },
                { tag: "1", level: 1, filled: 1, en: "Weak", fr: "Faible", es: "Débil", palette: Theme.redPalette },
                { tag: "2", level: 2, filled: 2, en: "Fair", fr: "Moyen", es: "Aceptable", palette: Theme.amberPalette },
                { tag: "3", level: 3, filled: 3, en: "Strong", fr: "Fort", es: "Fuerte", palette: Theme.greenPalette },
                { tag: "4", level: 4, filled: 4, en: "Very strong", fr: "Très fort", es: "Muy fuerte", palette: Theme.greenPalette },
            ]
        }
        function test_strength_bar(data) {
            const texts = [data.en, data.fr, data.es]
            for (let language = 0; language < 3; ++language) {
                // the window is built anew in another language
                Texts.language = language
                const bar = make(barComponent, { level: data.level })
                compare(filled(bar), data.filled)
                compare(bar.palette, data.palette)
                const name = findChild(bar, "strengthName")
                compare(name.text, texts[language])
                compare(String(name.color), String(data.level > 0 ? Qt.color(data.palette[0]) : Theme.secondary))
            }
        }

        // ---- lock form --------------------------------------------------------------------

        function test_lock_form_states_data() {
            return [
                { tag: "no items", items: [], password: "Abcdefgh1", confirm: "Abcdefgh1", match: true, canLock: false },
                { tag: "ready", items: ["file:///d/a"], password: "Abcdefgh1", confirm: "Abcdefgh1", match: true, canLock: true },
                { tag: "weak but matching", items: ["file:///d/a"], password: "abc", confirm: "abc", match: true, canLock: false },
                { tag: "empty never matches", items: ["file:///d/a"], password: "", confirm: "", match: false, canLock: false },
                { tag: "not repeated exactly", items: ["file:///d/a"], password: "Abcdefgh1", confirm: "Abcdefgh1 ", match: false, canLock: false },
                { tag: "another tool runs", items: ["file:///d/a"], password: "Abcdefgh1", confirm: "Abcdefgh1", match: true, canLock: false, running: "copy" },
            ]
        }
        function test_lock_form_states(data) {
            const tools = fakeTools({ running: data.running || "" })
            const f = make(lockComponent, { tools: tools })
            f.items = data.items
            f.password = data.password
            f.confirm = data.confirm
            compare(f.passwordsMatch, data.match)
            compare(findChild(f, "matchMark").symbol, data.match ? "checkmark.circle.fill" : "circle.dashed")
            compare(f.canLock, data.canLock)
            compare(findChild(f, "lockButton").enabled, data.canLock)
            compare(f.enabled, !data.running)
        }

        function test_lock_form_defaults_and_suggestion() {
            const tools = fakeTools()
            const f = make(lockComponent, { tools: tools })
            // the password is not saved unless the user asks
            compare(f.savePassword, false)
            compare(findChild(f, "saveSwitch").checked, false)
            compare(f.trashOriginals, false)
            compare(findChild(f, "dropHint").visible, true)
            mouseClick(findChild(f, "suggestButton"))
            compare(f.password, tools.suggestedPassword)
            compare(f.confirm, tools.suggestedPassword)
            compare(f.reveal, true)
            compare(findChild(f, "strengthBar").level, 4)
            compare(findChild(f, "matchMark").symbol, "checkmark.circle.fill")
        }

        function test_two_fields_share_reveal() {
            const f = make(lockComponent, { tools: fakeTools() })
            const a = findChild(findChild(f, "passwordField"), "passwordInput")
            const b = findChild(findChild(f, "confirmField"), "passwordInput")
            compare(a.echoMode, TextInput.Password)
            mouseClick(findChild(findChild(f, "confirmField"), "revealButton"))
            compare(a.echoMode, TextInput.Normal)
            compare(b.echoMode, TextInput.Normal)
            mouseClick(findChild(findChild(f, "passwordField"), "revealButton"))
            compare(b.echoMode, TextInput.Password)
        }

        function test_items_names_and_lock() {
            const tools = fakeTools()
            const f = make(lockComponent, { tools: tools })
            f.addItems(["file:///d/Report.pdf"])
            compare(f.namePlaceholder, "Report")
            compare(findChild(f, "nameField").placeholderText, "Report")
            // the same item with a dot component is the same item
            f.addItems(["file:///d/./Report.pdf", "file:///d/Photos", "file:///d/Photos/../Photos"])
            compare(f.items, ["file:///d/Report.pdf", "file:///d/Photos"])
            compare(f.namePlaceholder, "Vault")
            for (const [language, word] of [[1, "Coffre"], [2, "Bóveda"]]) {
                Texts.language = language
                const other = make(lockComponent, { tools: tools })
                other.addItems(["file:///d/a", "file:///d/b"])
                compare(other.namePlaceholder, word)
            }
            Texts.language = 0
            f.removeItem("file:///d/Photos")
            compare(f.items, ["file:///d/Report.pdf"])
            compare(findChild(f, "dropHint").visible, false)

            f.name = "  Taxes\t"
            f.password = "Abcdefgh1"
            f.confirm = "Abcdefgh1"
            f.trashOriginals = true
            f.lockInto("file:///out/Taxes.corvanevault")
            compare(tools.calls[tools.calls.length - 1],
                    "startLockVault file:///d/Report.pdf -> file:///out/Taxes.corvanevault \"Taxes\" Abcdefgh1 save=false trash=true")
            // a failed lock keeps everything
            tools.vault.vaultLockEnded(false)
            compare(f.items.length, 1)
            compare(f.password, "Abcdefgh1")
            // a successful one clears the items, the name and both passwords, not the switches
            f.lockInto("file:///out/Taxes.corvanevault")
            tools.vault.vaultLockEnded(true)
            compare(f.items, [])
            compare(f.name, "")
            compare(f.password, "")
            compare(f.confirm, "")
            compare(f.trashOriginals, true)
        }

        // ---- unlock form ------------------------------------------------------------------

        function test_unlock_form_states() {
            const tools = fakeTools({ vaultHeaders: { "/v/Taxes.corvanevault": "Taxes 2025", "/v/Empty.corvanevault": "" },
                                      savedPasswords: ["/v/Taxes.corvanevault"] })
            const f = make(unlockComponent, { tools: tools })
            const button = findChild(f, "chooseVaultButton")
            compare(button.text, "Choose a vault…")
            compare(findChild(f, "dropHint").visible, true)
            compare(findChild(f, "vaultSymbol").symbol, "lock.rectangle.stack.fill")
            compare(findChild(f, "unlockButton").enabled, false)

            // an unreadable file: its name, the red sentence, no password lookup
            f.dropVault(["file:///v/notes.txt", "file:///v/Taxes.corvanevault"])
            compare(f.vault, "file:///v/notes.txt")
            compare(findChild(f, "vaultName").text, "notes")
            compare(findChild(f, "unreadableText").visible, true)
            compare(findChild(f, "unreadableText").text, "This file is not a Corvane Lumbra vault.")
            compare(button.text, "Change…")
            f.password = "x"
            compare(findChild(f, "unlockButton").enabled, false)
            compare(tools.calls.filter(c => c.startsWith("fetchSavedVaultPassword")), [])

            // a vault: its name; the saved password asked for; one character enables the button
            f.openVault("file:///v/Taxes.corvanevault")
            compare(f.password, "")
            compare(findChild(f, "vaultName").text, "Taxes 2025")
            compare(findChild(f, "unreadableText").visible, false)
            compare(findChild(f, "vaultSymbol").symbol, "lock.fill")
            compare(tools.calls[tools.calls.length - 1], "fetchSavedVaultPassword /v/Taxes.corvanevault")
            compare(findChild(f, "unlockButton").enabled, false)
            f.password = "p"
            compare(findChild(f, "unlockButton").enabled, true)
            f.unlockIntoFolder("file:///out")
            compare(tools.calls[tools.calls.length - 1], "startUnlockVault file:///v/Taxes.corvanevault p -> file:///out")

            // a saved password for another vault is not filled in
            f.password = ""
            tools.vault.savedVaultPassword("/v/Other.corvanevault", "nope")
            compare(f.password, "")
            compare(f.fromKeychain, false)
            tools.vault.savedVaultPassword("/v/Taxes.corvanevault", "secret")
            compare(f.password, "secret")
            compare(findChild(f, "filledInNote").visible, true)
            f.password = "edited"
            compare(f.fromKeychain, true)
            // a header without a name shows the file's name
            const asked = tools.calls.filter(c => c.startsWith("fetchSavedVaultPassword")).length
            f.openVault("file:///v/Empty.corvanevault")
            compare(findChild(f, "vaultName").text, "Empty")
            // no password saved for it: the user is not asked to authenticate
            compare(tools.calls.filter(c => c.startsWith("fetchSavedVaultPassword")).length, asked)
            compare(f.fromKeychain, false)
            compare(f.password, "")
            // while another tool runs the form is disabled
            f.password = "p"
            tools.running = "copy"
            compare(f.enabled, false)
            compare(findChild(f, "unlockButton").enabled, false)
        }

        function test_pending_vault_hand_over() {
            const tools = fakeTools({ vaultHeaders: { "/v/A.corvanevault": "A", "/v/B.corvanevault": "B" } })
            // already pending when the pane is shown: the unlock form takes it at once
            tools.vault.pendingVault = "file:///v/A.corvanevault"
            const pane = make(vaultComponent, { tools: tools })
            compare(pane.mode, "unlock")
            const form = findChild(pane, "unlockForm")
            verify(form)
            compare(form.vault, "file:///v/A.corvanevault")
            compare(tools.vault.pendingVault, "")
            // cleared: the mode stays
            compare(pane.mode, "unlock")
            // the user goes back to lock; a new hand-over turns the pane again
            mouseClick(findChild(findChild(pane, "modeSwitch"), "choice_0"))
            compare(pane.mode, "lock")
            tools.vault.pendingVault = "file:///v/B.corvanevault"
            compare(pane.mode, "unlock")
            tryVerify(() => findChild(pane, "unlockForm") && findChild(pane, "unlockForm").vault === "file:///v/B.corvanevault")
            compare(tools.vault.pendingVault, "")
        }

        function test_mode_switch_and_fresh_forms() {
            const tools = fakeTools()
            const pane = make(vaultComponent, { tools: tools })
            compare(pane.mode, "lock")
            // the vault tool knows the shown form: its outcome is that form's
            compare(tools.vault.mode, "lock")
            findChild(pane, "lockForm").addItems(["file:///d/a"])
            findChild(pane, "lockForm").password = "Abcdefgh1"
            const modeSwitch = findChild(pane, "modeSwitch")
            mouseClick(findChild(modeSwitch, "choice_1"))
            compare(pane.mode, "unlock")
            compare(tools.vault.mode, "unlock")
            mouseClick(findChild(modeSwitch, "choice_0"))
            compare(tools.vault.mode, "lock")
            compare(findChild(pane, "lockForm").items, [])
            compare(findChild(pane, "lockForm").password, "")
            tools.running = "speed"
            compare(modeSwitch.enabled, false)
            tools.running = ""
            compare(modeSwitch.enabled, true)
        }

        // ---- inspect pane -----------------------------------------------------------------

        function file(path, size, extra) {
            const o = { path: path, name: path.substring(path.lastIndexOf("/") + 1), location: "", size: size, modified: 1, note: "" }
            for (const k in extra || {}) o[k] = extra[k]
            return o
        }

        // a leftover's checkbox takes the scheme's colours: no white box on
        // the dark card, no dark box on the light one
        function test_leftover_tick_follows_the_scheme_data() {
            return [ { tag: "light", scheme: "light", box: "light" }, { tag: "dark", scheme: "dark", box: "dark" } ]
        }
        function test_leftover_tick_follows_the_scheme(data) {
            Desktop.appearance = data.scheme
            const row = make(inspectRowComponent, { junk: true, file: file("/m/.Trashes", 5000) })
            const tick = findChild(row, "tick")
            verify(tick.visible)
            const c = tick.indicator.color
            const light = 0.299 * c.r + 0.587 * c.g + 0.114 * c.b
            if (data.box === "dark")
                verify(light < 0.4, "the box is " + c + " on a dark card")
            else
                verify(light > 0.6, "the box is " + c + " on a light card")
        }

        function test_inspect_can_start() {
            const tools = fakeTools()
            const pane = make(inspectComponent, { tools: tools })
            const start = findChild(pane, "startButton")
            compare(start.enabled, false)
            compare(findChild(findChild(pane, "folderRow"), "pathText").text, "No folder chosen")
            pane.folder = "file:///data"
            compare(start.enabled, true)
            pane.setMode("compare")
            compare(start.text, "Compare the two folders")
            compare(findChild(pane, "folderRow").label, "First folder")
            compare(start.enabled, false)
            pane.other = "file:///other"
            compare(start.enabled, true)
            mouseClick(start)
            compare(tools.calls[tools.calls.length - 1], "startInspectScan compare file:///data file:///other")
            tools.running = "inspect"
            compare(start.enabled, false)
            compare(findChild(pane, "modeSwitch").enabled, false)
        }

        function test_inspect_results_and_modes() {
            const tools = fakeTools()
            const pane = make(inspectComponent, { tools: tools, folder: "file:///data" })
            pane.startScan()
            tools.inspect.inspectScanEnded("big", { files: [file("/data/a.bin", 9000), file("/data/x/b.bin", 5000)], summary: "2 files · 14 KB in all" })
            compare(pane.big.length, 2)
            compare(findChild(pane, "summaryText").text, "2 files · 14 KB in all")
            pane.setMode("duplicates")
            compare(pane.summary, "")
            pane.setMode("big")
            compare(pane.big.length, 2)
            compare(pane.summary, "")
            // a scan that gave nothing (stopped or refused) changes nothing more
            pane.setMode("duplicates")
            pane.startScan()
            tools.inspect.inspectScanEnded("duplicates", null)
            compare(pane.groups, [])
            compare(pane.summary, "")
        }

        function test_inspect_duplicates_delete_and_packages() {
            const tools = fakeTools()
            const pane = make(inspectComponent, { tools: tools, folder: "file:///data", mode: "duplicates" })
            const inApp = file("/data/Editor.app/c", 8192, { inPackage: true })
            pane.groups = [[file("/data/a", 8192), file("/data/b", 8192)],
                           [file("/data/c", 4096), file("/data/d", 4096), inApp]]
            waitForRendering(pane)
            const headers = []
            for (let i = 0; i < pane.rows.length; ++i) if (pane.rows[i].kind === "group") headers.push(pane.rows[i].count)
            compare(headers, [2, 3])
            // the file inside the application is flagged and offers no delete
            let flaggedRow = null
            tryVerify(() => {
                const list = findChild(pane, "results")
                for (let i = 0; i < list.contentItem.children.length; ++i) {
                    const it = findChild(list.contentItem.children[i], "fileRow")
                    if (it && it.visible && it.file && it.file.path === inApp.path) { flaggedRow = it; return true }
                }
                return false
            })
            compare(findChild(flaggedRow, "packageFlag").visible, true)
            compare(findChild(flaggedRow, "deleteButton").enabled, false)

            // one file of the pair: the group goes; one of the three: it stays with two
            pane.askDelete(pane.groups[0][0])
            pane.confirmDelete()
            compare(tools.calls[tools.calls.length - 1], "deleteInspectFile /data/a")
            compare(pane.groups.length, 1)
            pane.askDelete(pane.groups[0][0])
            pane.confirmDelete()
            compare(pane.groups.length, 1)
            compare(pane.groups[0].length, 2)
            compare(pane.pendingDelete, null)
            // a deletion that fails keeps the row
            tools.deleteSucceeds = false
            pane.deleteFile(pane.groups[0][0])
            compare(pane.groups[0].length, 2)
        }

        function test_inspect_clean_up_ticks_and_removal() {
            const tools = fakeTools()
            const pane = make(inspectComponent, { tools: tools, folder: "file:///data", mode: "junk" })
            compare(findChild(pane, "removeButton").visible, false)
            const items = [
                file("/data/.DS_Store", 100, { kind: "rebuilt", note: "Folder view settings and thumbnails", warning: "" }),
                file("/data/.Trash-1000", 400, { kind: "trash", note: "Trash left on the drive", warning: "Holds files someone put in the Trash: removing it deletes them for good." }),
                file("/data/._a", 300, { kind: "companion", note: "Mac companion file", warning: "May hold…" }),
            ]
            tools.inspect.inspectScanEnded("junk", { items: items, chosen: ["/data/.DS_Store"], summary: "3 items · 800 bytes" })
            const remove = findChild(pane, "removeButton")
            compare(remove.visible, true)
            compare(remove.enabled, true)
            compare(pane.isChosen(items[0]), true)
            compare(pane.isChosen(items[1]), false)
            // the warnings show on the unticked rows
            let warned = 0
            tryVerify(() => {
                warned = 0
                const list = findChild(pane, "results")
                for (let i = 0; i < list.contentItem.children.length; ++i) {
                    const it = findChild(list.contentItem.children[i], "junkRow")
                    if (it && it.visible && findChild(it, "warningLine").visible) ++warned
                }
                return warned === 2
            })
            pane.setChosen(items[0], false)
            compare(remove.enabled, false)
            pane.setChosen(items[0], true)
            pane.setChosen(items[2], true)
            mouseClick(remove)
            compare(pane.confirmClean, true)
            compare(findChild(pane, "cleanDialog").title, "Remove 2 items?")
            pane.removeChosen()
            compare(tools.calls[tools.calls.length - 1], "removeInspectItems /data/.DS_Store,/data/._a")
            // one went, one failed and stays ticked
            tools.inspect.inspectRemovalEnded({ gone: ["/data/.DS_Store"], summary: "Moved 1 items (100 bytes) to the Trash. 1 could not be removed." })
            compare(pane.junk.map(i => i.path), ["/data/.Trash-1000", "/data/._a"])
            compare(pane.chosen, ["/data/._a"])
            compare(pane.summary, "Moved 1 items (100 bytes) to the Trash. 1 could not be removed.")
        }
    }
}
