import QtQuick
import QtTest
import CorvanePro.Foundation
import CorvanePro.Shell
import "screens/DriveFields.js" as DriveFields

// The main window's root view and its panels against fake models.
Item {
    id: top
    width: 1100; height: 760

    Component { id: fakes; FakeMain {} }
    Component { id: rootView; MainContent { width: 1000; height: 680 } }
    Component { id: stackView; ToastStack { width: 900; height: 500 } }
    Component { id: pillView; ExtensionPill {} }
    Component { id: spyComponent; SignalSpy {} }

    function drive(bsd, status, mounter) {
        return DriveFields.derive({ bsdName: bsd, name: "Vol " + bsd, deviceName: "/dev/" + bsd, status: status,
                                    mounter: mounter, usedFraction: 0.5 })
    }
    function disk(bsd, fields) {
        const d = { bsdName: bsd, wholeBSDName: bsd.replace(/s[0-9]+$/, ""), isWhole: false, volumeKind: "",
                    mediaContent: "", mountPath: "", mediaSize: 1e9, volumeName: "V" + bsd, fileSystem: "",
                    volumeKey: "K" + bsd }
        for (const k in fields)
            d[k] = fields[k]
        return d
    }

    TestCase {
        name: "MainWindow"
        when: windowShown

        function init() { Texts.language = 0 }
        function make(f) {
            return createTemporaryObject(rootView, top, { model: f.model, settings: f.settings, tools: f.tools,
                                                          clock: f.clock, vaults: f.vaults })
        }

        function test_selection_follows_drives() {
            const f = createTemporaryObject(fakes, top)
            f.model.drives.items = [drive("disk4s1", "readWrite", "corvane"), drive("disk5s1", "unmounted", "none")]
            const r = make(f)
            r.openDrive("disk4s1")
            verify(r.panelOpen)
            verify(findChild(r, "drivePanel").active)
            verify(!findChild(r, "mainColumn").enabled, "the column takes no clicks under a panel")
            // another drive comes: the panel stays
            f.model.drives.items = f.model.drives.items.concat([drive("disk6s1", "readOnly", "corvane")])
            compare(r.selectedID, "disk4s1")
            verify(r.panelOpen)
            // the drive goes: so does its panel
            f.model.drives.items = [drive("disk5s1", "unmounted", "none")]
            compare(r.selectedID, "")
            verify(!r.panelOpen)
            verify(!findChild(r, "drivePanel").item.enabled, "a panel going away takes no clicks")
            tryVerify(() => !findChild(r, "drivePanel").active)
            // the last drive goes while its panel is open: the empty state
            r.openDrive("disk5s1")
            verify(r.panelOpen)
            f.model.drives.items = []
            compare(r.selectedID, "")
            tryVerify(() => findChild(r, "emptyState").visible && !findChild(r, "driveArea").visible)
        }

        function test_panel_grows_out_of_its_card() {
            const f = createTemporaryObject(fakes, top)
            f.model.drives.items = [drive("disk4s1", "readWrite", "corvane"), drive("disk5s1", "unmounted", "none")]
            const r = make(f)
            const cell = findChild(r, "cell_disk5s1")
            tryVerify(() => Math.abs(cell.opacity - 1) < 1e-9 && Math.abs(cell.scale - 1) < 1e-9)
            const centre = cell.mapToItem(r, cell.width / 2, cell.height / 2)
            r.openDrive("disk5s1")
            const panel = findChild(r, "drivePanel").item
            const shift = panel.transform[0]
            // it starts as wide as the card, centred on it ...
            fuzzyCompare(panel.scale * panel.width, cell.width, 1)
            fuzzyCompare(r.width / 2 + shift.x, centre.x, 1)
            fuzzyCompare(r.height / 2 + shift.y, centre.y, 1)
            // ... and settles in the middle of the window
            tryVerify(() => panel.scale === 1 && shift.x === 0 && shift.y === 0 && panel.opacity === 1)
            // the panel's own content comes in too
            tryVerify(() => panel.appeared)
            // closed, it goes back into the card, showing the card's drive to the end
            r.closePanel()
            verify(!r.panelOpen)
            compare(panel.drive.bsdName, "disk5s1")
            tryVerify(() => !findChild(r, "drivePanel").active)
            compare(r.shownDrive, null)
        }

        function test_escape_closes_only_a_panel() {
            const f = createTemporaryObject(fakes, top)
            f.model.drives.items = [drive("disk4s1", "readWrite", "corvane")]
            f.settings.onboardingDone = false
            const r = make(f)
            r.forceActiveFocus()
            keyClick(Qt.Key_Escape)
            compare(r.selectedID, "")
            verify(r.setupShown, "escape never hides the wizard")
            r.openDrive("disk4s1")
            keyClick(Qt.Key_Escape)
            compare(r.selectedID, "")
            verify(r.setupShown)
            r.openDrive("disk4s1")
            mouseClick(findChild(r, "backdrop"), 5, 5)
            compare(r.selectedID, "disk4s1", "the wizard over the window takes the click")
            f.settings.onboardingDone = true
            tryVerify(() => !findChild(r, "setupLayer").active, 3000, "the finished wizard goes")
            mouseClick(findChild(r, "backdrop"), 5, 5)
            compare(r.selectedID, "", "a click on the backdrop closes the panel")
        }

        function test_window_palette_data() {
            return [
                { tag: "none", drives: [], selected: "", palette: "deepBluePalette" },
                { tag: "readWrite", drives: [["d1", "readWrite", "corvane"]], selected: "", palette: "mintPalette" },
                { tag: "readOnly", drives: [["d1", "readOnly", "corvane"]], selected: "", palette: "amberPalette" },
                { tag: "systemReadOnly", drives: [["d1", "systemReadOnly", "system"]], selected: "", palette: "amberPalette" },
                { tag: "error", drives: [["d1", "error", "corvane"]], selected: "", palette: "redPalette" },
                { tag: "working", drives: [["d1", "working", "corvane"]], selected: "", palette: "skyPalette" },
                { tag: "first mounted wins", drives: [["d1", "unmounted", "none"], ["d2", "error", "corvane"], ["d3", "readWrite", "corvane"]], selected: "", palette: "redPalette" },
                { tag: "only unmounted or locked", drives: [["d1", "unmounted", "none"], ["d2", "lockedBitLocker", "none"]], selected: "", palette: "deepBluePalette" },
                { tag: "mounting is passed over", drives: [["d1", "working", "none"]], selected: "", palette: "deepBluePalette" },
                { tag: "selected locked", drives: [["d1", "unmounted", "none"], ["d2", "lockedBitLocker", "none"]], selected: "d2", palette: "amberPalette" },
                { tag: "selected unmounted", drives: [["d1", "unmounted", "none"], ["d2", "readWrite", "corvane"]], selected: "d1", palette: "slatePalette" },
                { tag: "selected is gone", drives: [["d2", "readWrite", "corvane"]], selected: "d9", palette: "mintPalette" },
            ]
        }
        function test_window_palette(data) {
            const f = createTemporaryObject(fakes, top)
            f.model.drives.items = data.drives.map(d => drive(d[0], d[1], d[2]))
            const r = make(f)
            r.selectedID = data.selected
            compare(r.windowPalette, Theme[data.palette])
        }

        function test_pill_data() {
            return [
                { tag: "unknown+owner", state: "unknown", owner: "Other", healthy: false,
                  texts: ["Checking extension…", "Vérification de l’extension…", "Verificando la extensión…"] },
                { tag: "notInstalled", state: "notInstalled", owner: "", healthy: false,
                  texts: ["Extension not found", "Extension introuvable", "Extensión no encontrada"] },
                { tag: "disabled", state: "disabled", owner: "", healthy: false,
                  texts: ["Enable the extension", "Activer l’extension", "Activar la extensión"] },
                { tag: "disabled+owner", state: "disabled", owner: "Other", healthy: false,
                  texts: ["Enable the extension", "Activer l’extension", "Activar la extensión"] },
                { tag: "enabled", state: "enabled", owner: "", healthy: true,
                  texts: ["Extension enabled", "Extension activée", "Extensión activada"] },
                { tag: "enabled+owner", state: "enabled", owner: "Other", healthy: false,
                  texts: ["Two extensions installed", "Deux extensions installées", "Dos extensiones instaladas"] },
            ]
        }
        function test_pill(data) {
            for (let lang = 0; lang < 3; lang++) {
                Texts.language = lang
                const p = createTemporaryObject(pillView, top, { extensionState: data.state, foreignOwner: data.owner })
                compare(findChild(p, "label").text, data.texts[lang])
                compare(p.healthy, data.healthy)
                const dot = findChild(p, "dot")
                compare(dot.colors, data.healthy ? Theme.greenPalette : Theme.amberPalette)
                compare(dot.live, !data.healthy)
            }
        }

        function test_pill_action() {
            const f = createTemporaryObject(fakes, top)
            f.model.extensionState = "enabled"
            f.model.foreignExtensionOwner = "Corvane Other"
            const r = make(f)
            mouseClick(findChild(r, "extensionPill"))
            verify(!r.showSetup, "two extensions: the alert, never the wizard")
            findChild(r, "twoExtensionsAlert").close()
            f.model.extensionState = "disabled"
            mouseClick(findChild(r, "extensionPill"))
            verify(r.showSetup)
            verify(r.setupShown)
        }

        function test_dock_tiles_open_their_tools_data() {
            return [
                { tag: "copy", kind: "copy", title: "Copy & Verify" },
                { tag: "encrypt", kind: "encrypt", title: "Encrypt" },
                { tag: "speed", kind: "speed", title: "Speed test" },
                { tag: "wipe", kind: "wipe", title: "Erase free space" },
                { tag: "inspect", kind: "inspect", title: "Analyze" },
                { tag: "defrag", kind: "defrag", title: "Defragment" },
                { tag: "format", kind: "format", title: "Format" },
                { tag: "clone", kind: "clone", title: "Clone" },
                { tag: "rescue", kind: "rescue", title: "Rescue" },
            ]
        }
        function test_dock_tiles_open_their_tools(data) {
            const f = createTemporaryObject(fakes, top)
            const r = make(f)
            compare(ShellRules.toolKinds()[0], "copy")
            compare(ShellRules.toolKinds()[8], "rescue")
            // the tiles are made once the window has taken in the dock
            tryVerify(() => findChild(r, "tile_" + data.kind) !== null)
            const tile = findChild(r, "tile_" + data.kind)
            compare(findChild(tile, "title").text, data.title)
            tryCompare(tile, "opacity", 1)
            mouseClick(tile)
            verify(r.showTools)
            compare(r.toolToOpen, data.kind)
            verify(findChild(r, "toolsLayer").item !== null)
            compare(findChild(r, "toolsLayer").item.initialTool, data.kind)
            verify(!findChild(r, "mainColumn").enabled)
        }

        // every tile's title and subtitle shows whole in every language (the
        // French copy tile's subtitle needs four lines at the tile's size)
        function test_dock_tiles_show_their_whole_texts() {
            const f = createTemporaryObject(fakes, top)
            const r = make(f)
            for (const language of [0, 1, 2]) {
                Texts.language = language
                for (const kind of ShellRules.toolKinds()) {
                    tryVerify(() => findChild(r, "tile_" + kind) !== null)
                    const tile = findChild(r, "tile_" + kind)
                    waitForRendering(tile)
                    for (const name of ["title", "subtitle"]) {
                        const text = findChild(tile, name)
                        verify(!text.truncated && text.contentHeight <= text.height + 0.5,
                               language + " " + kind + " " + name + ": \"" + text.text + "\" cut")
                    }
                }
            }
        }

        function test_opening_a_tool_and_the_outcome() {
            const f = createTemporaryObject(fakes, top)
            const r = make(f)
            r.openTool("speed")                 // the same tool as before: kept
            verify(f.tools.outcome !== null)
            r.showTools = false
            f.tools.running = "speed"
            r.openTool("wipe")                  // a tool runs: kept
            verify(f.tools.outcome !== null)
            r.showTools = false
            f.tools.running = ""
            r.openTool("format")                // another tool, none running: cleared
            compare(f.tools.outcome, null)
            compare(r.toolToOpen, "format")
        }

        function test_tools_titles_in_every_language() {
            const fr = ["Copier et vérifier", "Chiffrer", "Test de vitesse", "Effacer l’espace libre", "Analyser",
                        "Défragmenter", "Formater", "Cloner", "Secours"]
            const es = ["Copiar y verificar", "Cifrar", "Prueba de velocidad", "Borrar espacio libre", "Analizar",
                        "Desfragmentar", "Formatear", "Clonar", "Rescate"]
            const kinds = ShellRules.toolKinds()
            Texts.language = 1
            compare(kinds.map(k => ShellRules.toolTitle(k)), fr)
            Texts.language = 2
            compare(kinds.map(k => ShellRules.toolTitle(k)), es)
            compare(ShellRules.toolSubtitle("rescue"), "Verificar, reparar, recuperar archivos")
            compare(ShellRules.toolPaletteName("inspect"), ShellRules.toolPaletteName("defrag"))
        }

        function test_vault_handover() {
            const f = createTemporaryObject(fakes, top)
            f.vaults.pending = "file:///home/u/a.corvanevault"
            const r = make(f)                   // a file opened before the window existed
            verify(r.showTools)
            compare(r.toolToOpen, "encrypt")
            // the vault pane's unlock form takes the handed-over file
            tryVerify(() => findChild(r, "unlockForm") && findChild(r, "unlockForm").vault === "file:///home/u/a.corvanevault")
            compare(String(f.tools.vault.pendingVault), "")
            compare(String(f.vaults.pending), "")
            verify(f.tools.outcome !== null, "the hand-over clears no outcome")
            r.showTools = false
            f.vaults.openVaultRequested("file:///x")   // nothing pending: nothing
            verify(!r.showTools)
            f.vaults.pending = "file:///home/u/b.corvanevault"
            f.vaults.openVaultRequested(f.vaults.pending)
            verify(r.showTools)
            tryVerify(() => findChild(r, "unlockForm") && findChild(r, "unlockForm").vault === "file:///home/u/b.corvanevault")
            compare(String(f.tools.vault.pendingVault), "")
        }

        function test_bitlocker_sheet_follows_the_prompt() {
            const f = createTemporaryObject(fakes, top)
            const r = make(f)
            verify(!findChild(r, "bitLockerSheet").active)
            f.model.bitLockerPrompt = drive("disk4s1", "lockedBitLocker", "none")
            verify(findChild(r, "bitLockerSheet").active)
            f.model.bitLockerPrompt = null
            verify(!findChild(r, "bitLockerSheet").active)
        }

        // ---- the toasts ----

        function note(id, ok, title) { return { id: id, name: "Photos", text: "Detail " + id, ok: ok, title: title } }

        function test_a_successful_note_expires_after_15_seconds() {
            const f = createTemporaryObject(fakes, top)
            const s = createTemporaryObject(stackView, top, { model: f.model, tools: f.tools, clock: f.clock })
            f.tools.presetRuns.autoRunNote = note("n1", true)
            compare(f.clock.live().length, 1)
            compare(f.clock.waits[0].ms, 15000)
            verify(findChild(s, "autoRunToast"))
            f.clock.fire(0)
            compare(f.tools.presetRuns.autoRunNote, null)
            tryVerify(() => findChild(s, "autoRunToast") === null)
        }

        function test_a_note_that_needs_a_look_stays() {
            const f = createTemporaryObject(fakes, top)
            const s = createTemporaryObject(stackView, top, { model: f.model, tools: f.tools, clock: f.clock })
            f.tools.presetRuns.autoRunNote = note("n1", false)
            compare(f.clock.waits.length, 0)
            const toast = findChild(s, "autoRunToast")
            compare(findChild(toast, "title").text, "“Photos” needs a look")
            mouseClick(findChild(toast, "closeButton"))
            compare(f.tools.presetRuns.autoRunNote, null)
        }

        function test_a_replacing_note_gets_its_own_15_seconds() {
            const f = createTemporaryObject(fakes, top)
            const s = createTemporaryObject(stackView, top, { model: f.model, tools: f.tools, clock: f.clock })
            f.tools.presetRuns.autoRunNote = note("n1", true)
            const first = findChild(s, "autoRunToast")
            f.tools.presetRuns.autoRunNote = note("n2", true)
            compare(f.clock.waits.length, 2)
            f.clock.fire(0)                     // the first note's wait ends
            compare(f.tools.presetRuns.autoRunNote.id, "n2")
            const second = findChild(s, "autoRunToast")
            verify(second !== first, "a new note is a new toast")
            compare(findChild(second, "detail").text, "Detail n2")
            f.clock.fire(1)
            compare(f.tools.presetRuns.autoRunNote, null)
        }

        function test_a_dismissed_note_leaves_its_wait_nothing_to_do() {
            const f = createTemporaryObject(fakes, top)
            const s = createTemporaryObject(stackView, top, { model: f.model, tools: f.tools, clock: f.clock })
            f.tools.presetRuns.autoRunNote = note("n1", true)
            mouseClick(findChild(findChild(s, "autoRunToast"), "closeButton"))
            compare(f.tools.presetRuns.autoRunNote, null)
            f.tools.presetRuns.autoRunNote = note("n2", false)
            f.clock.fire(0)
            compare(f.tools.presetRuns.autoRunNote.id, "n2")
        }

        function test_a_note_survives_the_content_going_away() {
            const f = createTemporaryObject(fakes, top)
            const s = stackView.createObject(top, { model: f.model, tools: f.tools, clock: f.clock })
            f.tools.presetRuns.autoRunNote = note("n1", true)
            s.destroy()
            wait(0)
            compare(f.tools.presetRuns.autoRunNote.id, "n1", "the tray still shows it")
            compare(f.clock.live().length, 0, "its wait went with the toast")
        }

        function test_toast_titles_data() {
            return [
                { tag: "en", lang: 0, ok: "“Photos” ran by itself", bad: "“Photos” needs a look",
                  clean: "“Photos” is safe to unplug", failed: "“Photos” was ejected after a failed write",
                  advice: "Run “chkdsk /f” on Windows before trusting its contents.",
                  two: "“Corvane NTFS” is also on this computer, with its own copy of the extension. The system runs only one of the two, and it may be the other one: BitLocker drives and some Pro tools then do not work. Keep one edition: uninstall “Corvane NTFS”, then unplug your drives and plug them back in. If they still do not open, restart the computer." },
                { tag: "fr", lang: 1, ok: "« Photos » s’est exécuté automatiquement", bad: "« Photos » demande votre attention",
                  clean: "« Photos » peut être débranché", failed: "« Photos » a été éjecté après un échec d’écriture",
                  advice: "Lancez « chkdsk /f » sous Windows avant de vous fier à son contenu.",
                  two: "« Corvane NTFS » est aussi sur cet ordinateur, avec sa propre copie de l’extension. Le système n’en exécute qu’une des deux, et ce peut être l’autre : les disques BitLocker et certains outils Pro ne fonctionnent alors pas. Gardez une seule édition : désinstallez « Corvane NTFS », puis débranchez et rebranchez vos disques. S’ils ne s’ouvrent toujours pas, redémarrez l’ordinateur." },
                { tag: "es", lang: 2, ok: "“Photos” se ejecutó por sí solo", bad: "“Photos” requiere su atención",
                  clean: "“Photos” se puede desconectar", failed: "“Photos” se expulsó tras una escritura fallida",
                  advice: "Ejecute “chkdsk /f” en Windows antes de confiar en su contenido.",
                  two: "“Corvane NTFS” también está en este equipo, con su propia copia de la extensión. El sistema solo ejecuta una de las dos, y puede ser la otra: los discos BitLocker y algunas herramientas Pro no funcionan entonces. Conserve una sola edición: desinstale “Corvane NTFS” y luego desconecte y vuelva a conectar sus discos. Si siguen sin abrirse, reinicie el equipo." },
            ]
        }
        function test_toast_titles(data) {
            Texts.language = data.lang
            compare(ShellRules.autoRunTitle(note("a", true)), data.ok)
            compare(ShellRules.autoRunTitle(note("a", false)), data.bad)
            compare(ShellRules.autoRunTitle(note("a", false, "Given title")), "Given title")
            compare(ShellRules.ejectedTitle("Photos", true), data.clean)
            compare(ShellRules.ejectedTitle("Photos", false), data.failed)
            compare(ShellRules.ejectedDetail(false), data.advice)
            compare(ShellRules.twoExtensionsText("Corvane NTFS"), data.two)
        }

        function test_ejected_toasts_in_order_each_closable() {
            const f = createTemporaryObject(fakes, top)
            f.model.ejected.items = [{ id: "e1", name: "A", clean: true }, { id: "e2", name: "B", clean: false }]
            const s = createTemporaryObject(stackView, top, { model: f.model, tools: f.tools, clock: f.clock })
            const a = findChild(s, "ejectedToast_e1"), b = findChild(s, "ejectedToast_e2")
            verify(a && b)
            verify(a.y < b.y)
            compare(b.cardPalette, Theme.redPalette)
            compare(findChild(b, "detail").text, "Run “chkdsk /f” on Windows before trusting its contents.")
            mouseClick(findChild(b, "closeButton"))
            compare(f.model.removed, ["e2"])
            tryVerify(() => findChild(s, "ejectedToast_e2") === null)
            verify(findChild(s, "ejectedToast_e1") !== null)
        }

        // ---- the other drives: one filter for the list and the count ----

        function test_other_drives_filter_data() {
            return [
                { tag: "whole disk", d: disk("disk4", { isWhole: true, volumeKind: "exfat", mountPath: "/m" }), listed: false },
                { tag: "mounted exfat", d: disk("disk4s1", { volumeKind: "exfat", mountPath: "/m" }), listed: true },
                { tag: "formatted, not mounted", d: disk("disk4s1", { volumeKind: "vfat" }), listed: true },
                { tag: "no kind, not mounted", d: disk("disk4s1", {}), listed: false },
                { tag: "vfat with NTFS type", d: disk("disk4s1", { volumeKind: "vfat", mediaContent: "Windows_NTFS" }), listed: true },
                { tag: "NTFS, any case", d: disk("disk4s1", { volumeKind: "NtFs", mountPath: "/m" }), listed: false },
                { tag: "ntfs3", d: disk("disk4s1", { volumeKind: "ntfs3", mountPath: "/m" }), listed: false },
                { tag: "ours", d: disk("disk4s1", { volumeKind: "corvane", mountPath: "/m" }), listed: false },
                { tag: "NTFS type, no kind, mounted", d: disk("disk4s1", { mediaContent: "Windows_NTFS", mountPath: "/m" }), listed: false },
                { tag: "EFI by name", d: disk("disk4s1", { volumeKind: "vfat", mediaContent: "EFI" }), listed: false },
                { tag: "EFI by GUID, lower case", d: disk("disk4s1", { volumeKind: "vfat", mediaContent: "c12a7328-f81f-11d2-ba4b-00a0c93ec93b" }), listed: false },
                { tag: "mounted, kind unknown", d: disk("disk4s1", { mountPath: "/m" }), listed: true },
            ]
        }
        function test_other_drives_filter(data) {
            compare(ShellRules.isOtherDrive(data.d), data.listed)
            const f = createTemporaryObject(fakes, top)
            f.model.toolDisks.items = [data.d, disk("disk9s1", { volumeKind: "ext4", mountPath: "/x" })]
            const r = make(f)
            const rows = findChild(findChild(r, "emptyState"), "otherDrives")
            compare(rows.disks.length, data.listed ? 2 : 1)
            compare(findChild(r, "summaryLine").text,
                    "No NTFS drive connected · " + (data.listed ? "2 other drives below" : "1 other drive below"))
        }

        function test_summary_line_data() {
            return [
                { tag: "nothing", lang: 0, drives: 0, writable: 0, others: 0, text: "No NTFS drive connected" },
                { tag: "three others", lang: 0, drives: 0, writable: 0, others: 3, text: "No NTFS drive connected · 3 other drives below" },
                { tag: "two, one writable, one other", lang: 0, drives: 2, writable: 1, others: 1, text: "2 NTFS drives · 1 writable · 1 other drive below" },
                { tag: "one read-only", lang: 0, drives: 1, writable: 0, others: 0, text: "1 NTFS drive · none writable" },
                { tag: "three writable", lang: 0, drives: 3, writable: 3, others: 0, text: "3 NTFS drives · 3 writable" },
                { tag: "fr two others", lang: 1, drives: 0, writable: 0, others: 2, text: "Aucun disque NTFS connecté · 2 autres disques plus bas" },
                { tag: "fr", lang: 1, drives: 1, writable: 1, others: 1, text: "1 disque NTFS · 1 en écriture · 1 autre disque plus bas" },
                { tag: "es", lang: 2, drives: 2, writable: 0, others: 0, text: "2 discos NTFS · ninguno en escritura" },
                { tag: "es others", lang: 2, drives: 0, writable: 0, others: 1, text: "Ningún disco NTFS conectado · 1 disco más abajo" },
            ]
        }
        function test_summary_line(data) {
            Texts.language = data.lang
            compare(ShellRules.summaryLine(data.drives, data.writable, data.others), data.text)
        }

        function test_eject_all_button() {
            const f = createTemporaryObject(fakes, top)
            f.model.drives.items = [drive("disk4s1", "unmounted", "none")]
            const r = make(f)
            const button = findChild(r, "ejectAllButton")
            verify(!button.shown, "a listed drive that is not mounted does not count")
            f.model.mountedCount = 1
            verify(button.shown)
            tryCompare(button, "opacity", 1)
            mouseClick(button)
            mouseClick(button)
            compare(f.model.ejectAllCalls, 2, "each click asks; the model runs one at a time")
        }

        function test_other_drive_row_actions() {
            const f = createTemporaryObject(fakes, top)
            const a = disk("disk4s1", { volumeKind: "exfat", mountPath: "/m/a", rotational: true, keptAwake: true })
            const b = disk("disk5s1", { volumeKind: "exfat", mountPath: "/m/b" })
            const c = disk("disk6s1", { volumeKind: "exfat" })       // pulled but not mounted: no warning
            f.model.toolDisks.items = [a, b, c]
            f.model.pulledVolumes = { "Kdisk4s1": "A", "Kdisk5s1": "B", "Kdisk6s1": "C" }
            const r = make(f)
            const rowA = findChild(r, "otherDrive_disk4s1"), rowB = findChild(r, "otherDrive_disk5s1")
            const rowC = findChild(r, "otherDrive_disk6s1")
            verify(findChild(rowA, "warning").visible)
            verify(!findChild(rowC, "warning").visible)
            verify(findChild(rowA, "keepAwake").visible)
            verify(!findChild(rowB, "keepAwake").visible, "not a spinning disk")
            verify(findChild(rowA, "keepAwakeSwitch").checked)
            mouseClick(findChild(rowA, "checkButton"))
            compare(f.model.repairs, ["disk4s1"])
            compare(findChild(rowA, "checkButton").text, "Checking…")
            compare(findChild(rowB, "checkButton").text, "Check and repair")
            verify(!findChild(rowB, "checkButton").enabled, "one check at a time")
            f.model.repairDone("disk4s1")
            verify(findChild(rowB, "checkButton").enabled)
            compare(findChild(rowA, "checkButton").text, "Check and repair")
            mouseClick(findChild(rowB, "dismissButton"))
            compare(f.model.forgotten, ["Kdisk5s1"])
        }

        function test_system_disk_is_marked() {
            const f = createTemporaryObject(fakes, top)
            f.model.toolDisks.items = [disk("disk4s1", { volumeKind: "ext4", mountPath: "/", systemDisk: true }),
                                 disk("disk5s1", { volumeKind: "exfat", mountPath: "/m" })]
            const r = make(f)
            compare(findChild(findChild(r, "otherDrive_disk4s1"), "systemDisk").visible, true)
            compare(findChild(findChild(r, "otherDrive_disk5s1"), "systemDisk").visible, false)
        }

        function test_empty_state_texts_and_no_other_drives() {
            const f = createTemporaryObject(fakes, top)
            Texts.language = 1
            const r = make(f)
            const empty = findChild(r, "emptyState")
            verify(empty.visible)
            compare(findChild(empty, "heading").text, "Branchez un disque NTFS")
            compare(findChild(empty, "otherDrives").height, 0)
            compare(findChild(r, "summaryLine").text, "Aucun disque NTFS connecté")
        }

        // every other drive under the empty state can be seen: each row lies
        // between the top bar and the dock, or the empty state shows a scroll
        // bar and scrolling it to its end brings the last row into view
        function test_empty_state_shows_every_other_drive_data() {
            return [
                { tag: "en two", lang: 0, rows: 2, w: 1000, h: 680 },
                { tag: "fr two", lang: 1, rows: 2, w: 1000, h: 680 },
                { tag: "es two", lang: 2, rows: 2, w: 1000, h: 680 },
                { tag: "fr five", lang: 1, rows: 5, w: 1000, h: 680 },
                { tag: "es two, 1366x768", lang: 2, rows: 2, w: 1366, h: 768 },
                { tag: "fr five, 1366x768", lang: 1, rows: 5, w: 1366, h: 768 },
            ]
        }
        function test_empty_state_shows_every_other_drive(data) {
            Texts.language = data.lang
            const f = createTemporaryObject(fakes, top)
            const disks = [], pulled = {}
            for (let i = 0; i < data.rows; ++i) {
                disks.push(disk("disk" + (4 + i) + "s1", { volumeKind: "exfat", fileSystem: "exFAT",
                                                          mountPath: "/m/" + i, rotational: i % 2 === 1, keptAwake: i === 1 }))
                if (i % 2 === 0)
                    pulled["Kdisk" + (4 + i) + "s1"] = "V" + i
            }
            f.model.toolDisks.items = disks
            f.model.pulledVolumes = pulled
            const r = createTemporaryObject(rootView, top, { model: f.model, settings: f.settings, tools: f.tools,
                                                             clock: f.clock, vaults: f.vaults,
                                                             width: data.w, height: data.h })
            const empty = findChild(r, "emptyState"), topBar = findChild(r, "topBar"), dock = findChild(r, "toolDock")
            tryCompare(empty, "opacity", 1)
            const above = topBar.mapToItem(r, 0, topBar.height).y, below = dock.mapToItem(r, 0, 0).y
            function seen(row) {
                const at = row.mapToItem(r, 0, 0)
                return at.y >= above - 0.5 && at.y + row.height <= below + 0.5
            }
            const rows = []
            for (let i = 0; i < data.rows; ++i)
                rows.push(findChild(empty, "otherDrive_disk" + (4 + i) + "s1"))
            tryVerify(() => rows.every(row => row && row.height > 0))
            waitForRendering(r)     // laid out: the rows in their places
            if (rows.every(seen))
                return
            const bar = findChild(empty, "emptyScrollBar")
            verify(bar && bar.visible && bar.size < 1,
                   "rows below the dock, and no scroll bar says that the list goes on")
            verify(bar.width > 0 && bar.x + bar.width <= empty.width + 0.5, "the scroll bar lies inside the window")
            verify(seen(rows[0]) || rows[0].mapToItem(r, 0, 0).y < below - 20,
                   "the first row starts above the dock")
            const scroll = findChild(empty, "emptyScroll")
            scroll.contentY = scroll.contentHeight - scroll.height
            tryVerify(() => seen(rows[rows.length - 1]), 2000, "scrolled to its end, the last row shows")
        }

        // the endless decorations tick only while they show and motion is
        // on: the rings and the floating drive of the empty state rest once
        // the grid takes its place, and with motion off; the backdrop rests
        // with motion off and resumes its drift when motion comes back
        function test_decorations_rest_when_hidden_or_still() {
            const f = createTemporaryObject(fakes, top)
            const r = make(f)
            const empty = findChild(r, "emptyState")
            const rings = findChild(empty, "orbitTicker"), glyph = findChild(empty, "glyphTicker")
            const backdrop = findChild(r, "auroraTicker")
            tryVerify(() => rings.running && glyph.running && backdrop.running)
            const turned = findChild(empty, "ring0").children[0]
            tryVerify(() => turned.rotation > 0, 3000, "the rings turn")
            f.model.drives.items = [drive("disk4s1", "readWrite", "corvane")]
            tryVerify(() => !empty.visible)
            verify(!rings.running && !glyph.running, "the hidden empty state's decorations stopped")
            verify(backdrop.running)
            f.model.drives.items = []
            tryVerify(() => empty.visible && rings.running)
            empty.motionEnabled = false
            verify(!rings.running)
            findChild(empty, "driveGlyph").motionEnabled = false
            verify(!glyph.running)
            const aurora = findChild(r, "aurora")
            aurora.motionEnabled = false
            verify(!backdrop.running)
            compare(aurora.t, 0)
            aurora.motionEnabled = true
            tryVerify(() => backdrop.running && aurora.t > 0)
        }
    }
}
