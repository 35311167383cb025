import QtQuick
import QtTest
import CorvanePro.Foundation
import CorvanePro.CopyPanes
import "screens"

// The copy pane, its two forms and the presets menu against a fake tools
// controller. Items that must exist on disk are this folder's own files.
Item {
    id: root
    width: 700; height: 900

    Component { id: toolsComponent; FakeCopyTools {} }
    Component { id: paneComponent; CopyPane { width: 640 } }

    readonly property string here: Qt.resolvedUrl(".").toString().replace(/\/$/, "")
    readonly property string herePath: here.replace(/^file:\/\//, "")

    TestCase {
        name: "CopyPanes"
        when: windowShown

        function init() { Texts.language = 0 }
        function cleanup() { Texts.language = 0 }

        function make(props) {
            const tools = createTemporaryObject(toolsComponent, root)
            const p = Object.assign({ tools: tools }, props || {})
            const pane = createTemporaryObject(paneComponent, root, p)
            verify(pane !== null)
            return pane
        }
        function named(pane, name) {
            const o = findChild(pane, name)
            verify(o !== null, name)
            return o
        }
        function url(path) { return "file://" + path }
        function plan(over) {
            return Object.assign({ token: 7, folderA: url("/d/A"), folderB: url("/d/B"), key: "pair-x", actionCount: 0,
                                   actions: [], noteCount: 0, notes: [], caution: false, toB: 0, toA: 0, trashA: 0,
                                   trashB: 0, conflicts: 0, folders: 0, bytesToB: 0, bytesToA: 0 }, over || {})
        }
        // the pane with a pair chosen by hand and a preview answered with p
        function previewed(p) {
            const pane = make()
            pane.syncMode = true
            pane.syncFolderChosen("A", url("/d/A"))
            pane.syncFolderChosen("B", url("/d/B"))
            pane.previewSync()
            const reply = Object.assign(plan(p), { key: pane.syncKey })
            pane.tools.answerPreview(url("/d/A"), url("/d/B"), pane.syncKey, reply)
            return pane
        }
        function presetsMenu(pane, name) {
            const m = named(pane, name).menu
            m.open()
            return m
        }

        // ---- sources: add, de-duplicate, remove ----
        function test_items() {
            const pane = make()
            pane.addItems([url("/x/a"), url("/x/./a"), url("/x/b"), url("/x/b/"), url("/x/c/../b"), url("/x/A")])
            compare(pane.items, [url("/x/a"), url("/x/b"), url("/x/A")])
            // removal compares the URLs as they are
            pane.removeItem(url("/x/./a"))
            compare(pane.items.length, 3)
            pane.removeItem(url("/x/a"))
            compare(pane.items, [url("/x/b"), url("/x/A")])
            // a drop takes file URLs only
            named(pane, "copyForm").dropUrls(["https://example.com/a", url("/x/d"), url("/x/b")])
            compare(pane.items, [url("/x/b"), url("/x/A"), url("/x/d")])
            verify(named(pane, "clearButton").visible)
            mouseClick(named(pane, "clearButton"))
            compare(pane.items, [])
            verify(!named(pane, "clearButton").visible)
            verify(named(pane, "dropHint").visible)
        }
        function test_removeButtonAndRunDisables() {
            const pane = make()
            pane.addItems([url("/x/a"), url("/x/b")])
            waitForRendering(pane)
            const row = named(pane, "itemRow_0")
            mouseClick(findChild(row, "removeItem"))
            compare(pane.items, [url("/x/b")])
            pane.tools.running = "wipe"
            verify(!findChild(named(pane, "itemRow_0"), "removeItem").enabled)
            verify(!named(pane, "headerRow").enabled)
            verify(!named(pane, "modeSwitch").enabled)
            verify(!named(pane, "verifySwitch").enabled)
        }

        // a list longer than its frame shows a scroll bar the rows keep clear of
        function test_longListShowsItsScrollBar() {
            const pane = make()
            pane.addItems([url("/x/a")])
            waitForRendering(pane)
            const list = named(pane, "itemList"), bar = named(pane, "itemScrollBar")
            verify(!bar.visible)
            compare(named(pane, "itemRow_0").width, list.width)
            const many = []
            for (let i = 0; i < 40; i++)
                many.push(url("/x/item" + i))
            pane.addItems(many)
            waitForRendering(pane)
            verify(list.contentHeight > list.height)
            tryVerify(() => bar.visible && bar.width > 0)
            verify(named(pane, "itemRow_0").width <= list.width - bar.width)
        }

        // ---- the item summary in three languages ----
        function test_summary_data() {
            const file = root.here + "/tst_copypanes.qml", file2 = root.here + "/tst_theme.qml", file3 = root.here + "/FakeMain.qml"
            const dirA = root.here + "/screens", dirB = root.here
            return [
                { tag: "empty en", lang: 0, items: [], text: "0 folders" },
                { tag: "empty fr", lang: 1, items: [], text: "0 dossiers" },
                { tag: "1 file 2 folders en", lang: 0, items: [file, dirA, dirB], text: "1 file · 2 folders" },
                { tag: "1 file 2 folders fr", lang: 1, items: [file, dirA, dirB], text: "1 fichier · 2 dossiers" },
                { tag: "1 file 2 folders es", lang: 2, items: [file, dirA, dirB], text: "1 archivo · 2 carpetas" },
                { tag: "3 files en", lang: 0, items: [file, file2, file3], text: "3 files" },
                { tag: "3 files es", lang: 2, items: [file, file2, file3], text: "3 archivos" },
                { tag: "2 folders fr", lang: 1, items: [dirA, dirB], text: "2 dossiers" },
                { tag: "1 folder es", lang: 2, items: [dirA], text: "1 carpeta" },
                { tag: "gone counts as a file", lang: 0, items: [url("/nonexistent/x"), dirA], text: "1 file · 1 folder" },
            ]
        }
        function test_summary(data) {
            Texts.language = data.lang
            const pane = make()
            pane.addItems(data.items)
            compare(named(pane, "itemSummary").text, data.text)
        }

        // ---- the destination inside the sources ----
        function test_inside_data() {
            return [
                { tag: "equal", items: ["/x/a"], dest: "/x/a", inside: true },
                { tag: "below", items: ["/x/a"], dest: "/x/a/b/c", inside: true },
                { tag: "below through dots", items: ["/x/a"], dest: "/x/b/../a/./c", inside: true },
                { tag: "second item", items: ["/y", "/x/a"], dest: "/x/a/in", inside: true },
                { tag: "sibling with a longer name", items: ["/x/a"], dest: "/x/ab", inside: false },
                { tag: "case counts", items: ["/x/a"], dest: "/x/A", inside: false },
                { tag: "above", items: ["/x/a"], dest: "/x", inside: false },
            ]
        }
        function test_inside(data) {
            const pane = make()
            pane.addItems(data.items.map(url))
            pane.destinationChosen(url(data.dest))
            compare(pane.destinationInside, data.inside)
            compare(named(pane, "insideWarning").parent.height > 0, data.inside)
            tryCompare(named(pane, "insideWarning"), "visible", data.inside)
            compare(named(pane, "startCopyButton").enabled, !data.inside)
            // such a selection is never offered as a preset
            compare(pane.canSavePreset, !data.inside)
        }

        // ---- the start: the exact arguments, the options' coupling ----
        function test_startCopyArguments() {
            const pane = make()
            verify(!named(pane, "startCopyButton").enabled)
            pane.addItems([url("/x/a b"), url("/x/./c")])
            pane.destinationChosen(url("/d/e"))
            mouseClick(findChild(named(pane, "policyPicker"), "segment_1"))
            compare(pane.policy, "replace")
            mouseClick(named(pane, "keepStructureSwitch"))
            mouseClick(named(pane, "moveSwitch"))
            compare(named(pane, "startCopyButton").text, "Move and verify")
            mouseClick(named(pane, "startCopyButton"))
            compare(pane.tools.calls, ['startCopy [["/x/a b","/x/./c"],"/d/e","replace",true,true,true]'])
            verify(!named(pane, "startCopyButton").enabled)
        }
        function test_verifyOffTurnsMoveOff() {
            const pane = make()
            pane.move = true
            mouseClick(named(pane, "verifySwitch"))
            verify(!pane.verify)
            verify(!pane.move)
            verify(!named(pane, "moveSwitch").enabled)
            compare(named(pane, "startCopyButton").text, "Copy")
            mouseClick(named(pane, "verifySwitch"))
            verify(!pane.move)
            compare(named(pane, "startCopyButton").text, "Copy and verify")
        }

        // ---- pruning after a move ----
        function test_pruning_data() {
            return [
                { tag: "move: the gone leave, the kept stay", move: true, pruned: true },
                { tag: "copy: the list never changes", move: false, pruned: false },
            ]
        }
        function test_pruning(data) {
            const pane = make()
            const kept = root.here + "/tst_copypanes.qml", gone = url("/nonexistent/moved.txt")
            pane.addItems([gone, kept])
            pane.destinationChosen(url("/d"))
            pane.move = data.move
            pane.startCopy()
            compare(pane.tools.running, "copy")
            // dropped during the run: joins the list, not the run
            pane.addItems([url("/nonexistent/late")])
            compare(pane.items.length, 3)
            pane.tools.running = ""
            compare(pane.items, data.pruned ? [kept] : [gone, kept, url("/nonexistent/late")])
        }

        // ---- the sync form ----
        function test_nested_data() {
            return [
                { tag: "same folder", a: "/V/Data", b: "/V/Data", nested: true },
                { tag: "inside", a: "/V/Data", b: "/V/Data/Photos", nested: true },
                { tag: "outside", a: "/V/Data/Photos", b: "/V/Data", nested: true },
                { tag: "name with a suffix", a: "/V/Data/Photos", b: "/V/Data/Photos 2", nested: false },
                { tag: "case counts", a: "/V/data", b: "/V/Data/x", nested: false },
            ]
        }
        function test_nested(data) {
            const pane = make({ syncMode: true })
            pane.syncFolderChosen("A", url(data.a))
            pane.syncFolderChosen("B", url(data.b))
            compare(named(pane, "nestedWarning").visible, data.nested)
            compare(named(pane, "previewButton").enabled, !data.nested)
            compare(pane.canSavePreset, !data.nested)
        }
        function test_syncArguments() {
            const pane = make()
            mouseClick(findChild(named(pane, "modeSwitch"), "segment_1"))
            verify(pane.syncMode)
            verify(!named(pane, "previewButton").enabled)
            pane.syncFolderChosen("A", url("/d/A"))
            pane.syncFolderChosen("B", url("/d/B"))
            const key = pane.tools.syncRuns.syncPairIDOf(url("/d/A"), url("/d/B"))
            compare(pane.syncKey, key)
            mouseClick(named(pane, "previewButton"))
            compare(pane.tools.calls, ['previewSyncFor ["file:///d/A","file:///d/B","' + key + '"]'])
            verify(!named(pane, "previewButton").enabled)
            pane.tools.answerPreview(url("/d/A"), url("/d/B"), key,
                                     plan({ key: key, actionCount: 1, toB: 1, bytesToB: 2000,
                                            actions: [{ id: 1, kind: "copy", side: "A", path: "x.txt", keptAs: "", size: 2000 }] }))
            verify(named(pane, "planView").visible)
            verify(named(pane, "synchroniseButton").enabled)
            mouseClick(named(pane, "syncVerifySwitch"))
            mouseClick(named(pane, "synchroniseButton"))
            compare(pane.tools.calls[1], 'synchroniseReviewed [7,"file:///d/A","file:///d/B","' + key + '",false]')
            // the plan stays shown while it runs, and goes when the run has ended
            verify(pane.syncPlan !== null)
            pane.tools.finishSync(url("/d/A"), url("/d/B"), key)
            compare(pane.syncPlan, null)
            verify(!named(pane, "synchroniseButton").enabled)
        }
        function test_emptyPlanWritesTheState() {
            const pane = previewed({ actionCount: 0 })
            verify(named(pane, "sameFiles").visible)
            verify(!named(pane, "planSummary").visible)
            verify(!named(pane, "synchroniseButton").enabled)
            compare(pane.tools.calls[1], 'writeUnchangedSyncStateOf [7,"' + pane.syncKey + '"]')
        }
        function test_caution() {
            const pane = previewed({ actionCount: 3, trashB: 3, caution: true,
                                     actions: [{ id: 1, kind: "trash", side: "B", path: "a", keptAs: "", size: 0 }] })
            verify(named(pane, "cautionBlock").visible)
            compare(named(pane, "cautionText").text, "This would move 3 files to “Corvane Sync Trash”: most of what was there after the last sync. That happens when one folder was emptied, or is not the folder it was. Check both before going on.")
            verify(!named(pane, "synchroniseButton").enabled)
            mouseClick(named(pane, "cautionBox"))
            verify(pane.cautionAccepted)
            verify(named(pane, "synchroniseButton").enabled)
            // a new preview unticks it
            pane.previewSync()
            verify(!pane.cautionAccepted)
        }
        // a plan belongs to its two folders and key
        function test_planBoundToFoldersAndKey() {
            let pane = previewed({ actionCount: 1, toA: 1, actions: [{ id: 1, kind: "copy", side: "B", path: "b", keptAs: "", size: 1 }] })
            pane.syncFolderChosen("B", url("/d/C"))
            compare(pane.syncPlan, null)
            // a preview answered after the folders changed is dropped
            pane.previewSync()
            const asked = pane.syncKey
            pane.syncFolderChosen("A", url("/d/Z"))
            pane.tools.answerPreview(url("/d/A"), url("/d/C"), asked, plan({ actionCount: 1, folderB: url("/d/C"), key: asked }))
            compare(pane.syncPlan, null)
            // a plan whose key is not the pane's cannot be run
            pane = previewed({ actionCount: 1, toA: 1, actions: [{ id: 1, kind: "copy", side: "B", path: "b", keptAs: "", size: 1 }] })
            pane.syncPlan = Object.assign({}, pane.syncPlan, { key: "other" })
            verify(!named(pane, "synchroniseButton").enabled)
            pane.startSync()
            compare(pane.tools.calls.filter(c => c.startsWith("synchroniseReviewed")), [])
        }

        // ---- the plan's texts ----
        function test_planTexts_data() {
            const copyA = { id: 1, kind: "copy", side: "A", path: "p/x.txt", keptAs: "", size: 1500 }
            const copyB = { id: 2, kind: "copy", side: "B", path: "y.txt", keptAs: "", size: 0 }
            const made = { id: 3, kind: "makeFolder", side: "B", path: "new", keptAs: "", size: 0 }
            const conflict = { id: 4, kind: "conflict", side: "A", path: "c.txt", keptAs: "c (B 2026-03-02).txt", size: 0 }
            const trash = { id: 5, kind: "trash", side: "A", path: "t.txt", keptAs: "", size: 0 }
            const removed = { id: 6, kind: "removeFolder", side: "B", path: "old", keptAs: "", size: 0 }
            return [
                { tag: "summary en", lang: 0, plan: { toB: 3, bytesToB: 1500, conflicts: 1, actionCount: 4, actions: [copyA] },
                  summary: "3 → B (%b) · 1 changed on both sides" },
                { tag: "only a folder", lang: 0, plan: { folders: 1, actionCount: 1, actions: [made] }, summary: "1 folder" },
                { tag: "summary fr", lang: 1, plan: { toA: 2, bytesToA: 0, trashA: 1, trashB: 1, folders: 2, actionCount: 6, actions: [copyB] },
                  summary: "2 → A (%z) · 2 vers la corbeille de synchronisation · 2 dossiers" },
                { tag: "summary es", lang: 2, plan: { conflicts: 2, folders: 1, actionCount: 3, actions: [conflict] },
                  summary: "2 cambiados en ambos lados · 1 carpeta" },
                { tag: "rows en", lang: 0, plan: { actionCount: 6, toB: 1, actions: [copyA, copyB, made, conflict, trash, removed] },
                  rows: ["p/x.txt  →  B  (%b)", "y.txt  →  A  (%z)",
                         "new: new folder in B", "c.txt: changed on both sides; the older version is kept as “c (B 2026-03-02).txt”",
                         "t.txt: to the sync trash of A (deleted in B)", "old: empty folder removed from B"],
                  symbols: ["arrow.right", "arrow.left", "folder.badge.plus", "arrow.left.arrow.right", "trash", "folder.badge.minus"] },
                { tag: "rows fr", lang: 1, plan: { actionCount: 2, actions: [conflict, trash] },
                  rows: ["c.txt : modifié des deux côtés ; l’ancienne version est gardée sous « c (B 2026-03-02).txt »",
                         "t.txt : vers la corbeille de synchronisation de A (supprimé dans B)"] },
                { tag: "five notes", lang: 0, plan: { actionCount: 1, actions: [copyA], noteCount: 5, notes: [["r", "a"], ["r", "b"], ["r", "c"]] },
                  note: "5 left alone (two names that differ only by upper and lower case, or a file and a folder of the same name): a, b, c…" },
                { tag: "three notes es", lang: 2, plan: { actionCount: 1, actions: [copyA], noteCount: 3, notes: [["r", "a"], ["r", "b"], ["r", "c"]] },
                  note: "3 sin tocar (dos nombres que solo difieren en mayúsculas, o un archivo y una carpeta con el mismo nombre): a, b, c" },
            ]
        }
        function test_planTexts(data) {
            Texts.language = data.lang
            const pane = make({ syncMode: true })
            pane.syncPlan = plan(data.plan)
            const view = named(pane, "planView")
            const sized = t => t.replace("%b", Texts.byteCount(1500)).replace("%z", Texts.byteCount(0))
            if (data.summary !== undefined)
                compare(named(pane, "planSummary").text, sized(data.summary))
            if (data.rows) {
                // the folders are not chosen: the sides are named A and B
                compare(data.plan.actions.map(a => view.rowText(a)), data.rows.map(sized))
                if (data.symbols)
                    compare(data.plan.actions.map(a => view.rowSymbol(a)), data.symbols)
            }
            if (data.note !== undefined)
                compare(named(pane, "noteLine").text, data.note)
        }
        // a path's or a name's own "%2" stays as it is in its row: the
        // values go into a row's sentence together, not one after another
        function test_rowTextKeepsPercentSigns_data() {
            return [
                { tag: "trash en", lang: 0, action: { id: 1, kind: "trash", side: "A", path: "50%2 off/%3.txt", keptAs: "", size: 0 },
                  row: "50%2 off/%3.txt: to the sync trash of A (deleted in B)" },
                { tag: "conflict fr", lang: 1, action: { id: 2, kind: "conflict", side: "B", path: "%2", keptAs: "%1 (A).txt", size: 0 },
                  row: "%2 : modifié des deux côtés ; l’ancienne version est gardée sous « %1 (A).txt »" },
                { tag: "new folder es", lang: 2, action: { id: 3, kind: "makeFolder", side: "A", path: "x%2", keptAs: "", size: 0 },
                  row: "x%2: carpeta nueva en A" },
            ]
        }
        function test_rowTextKeepsPercentSigns(data) {
            Texts.language = data.lang
            const pane = make({ syncMode: true })
            pane.syncPlan = plan({ actionCount: 1, actions: [data.action] })
            compare(named(pane, "planView").rowText(data.action), data.row)
        }
        function test_moreLine_data() {
            return [ { tag: "401", count: 401, more: "… and 1 more" }, { tag: "400", count: 400, more: "" } ]
        }
        function test_moreLine(data) {
            const pane = make({ syncMode: true })
            const actions = []
            for (let i = 0; i < Math.min(400, data.count); ++i)
                actions.push({ id: i, kind: "makeFolder", side: "A", path: "f" + i, keptAs: "", size: 0 })
            pane.syncPlan = plan({ actionCount: data.count, folders: data.count, actions: actions })
            const rows = named(pane, "planRows")
            compare(rows.count, 400)
            const more = findChild(rows.footerItem, "moreLine")
            compare(more.visible, data.more !== "")
            if (data.more !== "")
                compare(more.text, data.more)
        }

        // ---- the presets menu ----
        // the pane's own picker, opened by its button and left at folder
        function openPicker(pane, button, folder) {
            mouseClick(button === "chooseButton" ? named(named(pane, "destinationRow"), button) : named(pane, button))
            const picker = named(pane, "itemPicker")
            tryVerify(() => picker.opened)
            const location = findChild(picker.contentItem, "pickerLocation")
            location.text = folder
            location.accepted()
            compare(picker.folder, url(folder))
            return picker
        }
        function pickerItem(picker, name) {
            const o = findChild(picker.contentItem, name) || findChild(picker.footer, name)
            verify(o !== null, name)
            return o
        }
        function test_pickerAddsFilesAndFoldersTogether() {
            const pane = make()
            const picker = openPicker(pane, "addItemsButton", root.herePath)
            const accept = pickerItem(picker, "pickerAccept")
            compare(accept.text, "Add")
            verify(!accept.enabled, "nothing ticked")
            mouseClick(pickerItem(picker, "pickerRow_screens"))
            mouseClick(pickerItem(picker, "pickerRow_app_journeys_drives_test.cpp"))
            verify(accept.enabled)
            mouseClick(accept)
            compare(pane.items, [url(root.herePath + "/screens"), url(root.herePath + "/app_journeys_drives_test.cpp")])
            compare(named(pane, "itemSummary").text, "1 file · 1 folder")
        }
        function test_destinationPickerTakesTheFolderShown() {
            const pane = make()
            // a folder without subfolders: nothing to tick, the folder shown is the answer
            let picker = openPicker(pane, "chooseButton", root.herePath + "/screens")
            verify(pickerItem(picker, "pickerEmpty").visible, "files are not listed")
            let accept = pickerItem(picker, "pickerAccept")
            compare(accept.text, "Copy here")
            verify(accept.enabled)
            mouseClick(accept)
            compare(pane.destination, url(root.herePath + "/screens"))
            tryVerify(() => findChild(pane, "itemPicker") === null)
            // a folder ticked is the answer over the one shown
            picker = openPicker(pane, "chooseButton", root.herePath)
            mouseClick(pickerItem(picker, "pickerRow_screens"))
            mouseClick(pickerItem(picker, "pickerAccept"))
            compare(pane.destination, url(root.herePath + "/screens"))
            tryVerify(() => findChild(pane, "itemPicker") === null)
            // cancelled: the destination stays
            picker = openPicker(pane, "chooseButton", "/")
            mouseClick(pickerItem(picker, "pickerCancel"))
            compare(pane.destination, url(root.herePath + "/screens"))
        }
        function test_menuWithoutPresets() {
            const pane = make()
            const m = presetsMenu(pane, "copyPresets")
            compare(m.count, 2)
            verify(!m.itemAt(0).visible, "no divider")
            compare(m.itemAt(1).text, "Save the current selection as a preset…")
            verify(!m.itemAt(1).enabled)
            pane.addItems([url("/x/a")])
            verify(!m.itemAt(1).enabled)
            pane.destinationChosen(url("/d"))
            verify(m.itemAt(1).enabled)
            m.close()
        }
        function test_menuStates() {
            const pane = make()
            pane.tools.presetRuns.presetStore.presets.items = [
                { id: "ID-a", name: "Backup", sources: [Qt.btoa(root.herePath)], destination: Qt.btoa("/nonexistent"),
                  policy: "bogus", verify: false, keepStructure: true, onPlug: false, daily: false },
                { id: "ID-b", name: "Pair", sources: [Qt.btoa(root.herePath + "/screens")], destination: Qt.btoa(root.herePath),
                  policy: "update", verify: true, keepStructure: false, onPlug: true, daily: false, sync: true },
            ]
            const m = presetsMenu(pane, "copyPresets")
            compare(m.count, 4)
            compare(m.menuAt(0).title, "Backup")
            compare(m.menuAt(1).title, "Pair \u21C4")
            verify(m.itemAt(2).visible, "divider")
            const pair = m.menuAt(1)
            compare(pair.itemAt(3).checked, true)
            compare(pair.itemAt(4).checked, false)
            // run now, the flags, delete
            pair.itemAt(0).triggered()
            pair.itemAt(4).toggle(); pair.itemAt(4).triggered()
            compare(pane.tools.calls, ['runPresetNow ["ID-b"]', 'setPresetFlag ["ID-b","daily",true]'])
            compare(pane.tools.presetRuns.presetStore.presets.items[1].onPlug, true)
            // loading a copy preset: an unknown policy reads "update", move is off, gone sources dropped
            pane.move = true
            pane.syncMode = true
            m.menuAt(0).itemAt(1).triggered()
            verify(!pane.syncMode)
            compare(pane.items, [root.here])
            compare(pane.destination, "")
            compare(pane.policy, "update")
            verify(!pane.verify)
            verify(pane.keepStructure)
            verify(!pane.move)
            // loading a sync preset: sync mode, its folders and key, no plan
            pane.syncPlan = plan({ actionCount: 1 })
            pane.cautionAccepted = true
            m.menuAt(1).itemAt(1).triggered()
            verify(pane.syncMode)
            compare(pane.folderA, root.here + "/screens")
            compare(pane.folderB, root.here)
            compare(pane.syncJob, "ID-b")
            compare(pane.syncKey, "ID-b")
            compare(pane.syncPlan, null)
            verify(!pane.cautionAccepted)
            verify(pane.verify)
            // no load while a run is under way
            verify(m.menuAt(0).itemAt(1).enabled)
            pane.tools.running = "copy"
            verify(!m.menuAt(0).itemAt(1).enabled)
            pane.loadPreset(pane.tools.presetRuns.presetStore.presets.items[0])
            verify(pane.syncMode)
            pane.tools.running = ""
            // deleting the loaded preset leaves the pane as it is
            m.menuAt(1).itemAt(6).triggered()
            compare(pane.tools.calls[2], 'removePreset ["ID-b"]')
            compare(pane.syncJob, "ID-b")
            compare(m.count, 3)
            m.close()
        }
        function test_saveCopyPreset() {
            const pane = make()
            pane.addItems([url("/x/a")])
            pane.destinationChosen(url("/d/Backups/"))
            pane.move = true
            pane.beginSavingPreset()
            compare(pane.presetName, "Backups")
            verify(pane.namingPreset)
            const dialog = named(pane, "savePresetDialog")
            tryCompare(dialog, "opened", true)
            pane.presetName = " \n "
            mouseClick(findChild(dialog.footer, "savePresetButton"))
            tryCompare(dialog, "visible", false)
            verify(!pane.namingPreset)
            compare(pane.tools.calls, [])
            pane.presetName = "  Nightly \n"
            pane.savePreset()
            compare(pane.tools.calls, ['saveCopyPreset ["Nightly",["/x/a"],"/d/Backups/","skip",true,false]'])
        }
        function test_saveSyncPresetKeepsThePlan() {
            const pane = previewed({ actionCount: 1, toB: 1, actions: [{ id: 1, kind: "copy", side: "A", path: "a", keptAs: "", size: 1 }] })
            const pairKey = pane.syncKey
            pane.beginSavingPreset()
            compare(pane.presetName, "B")
            pane.presetName = "Mirror"
            pane.savePreset()
            compare(pane.tools.calls[1], 'saveSyncPreset ["Mirror","file:///d/A","file:///d/B",true,"' + pairKey + '"]')
            compare(pane.syncJob, "ID-1")
            compare(pane.syncKey, "ID-1")
            // the plan now runs under the preset's key
            verify(named(pane, "synchroniseButton").enabled)
            pane.startSync()
            compare(pane.tools.calls[2], 'synchroniseReviewed [7,"file:///d/A","file:///d/B","ID-1",true]')
            // the second save hands on the first preset's key
            pane.tools.finishSync(url("/d/A"), url("/d/B"), "ID-1")
            pane.presetName = "Mirror 2"
            pane.savePreset()
            compare(pane.tools.calls[3], 'saveSyncPreset ["Mirror 2","file:///d/A","file:///d/B",true,"ID-1"]')
            compare(pane.syncJob, "ID-2")
        }
        function test_modeSwitchKeepsBothForms() {
            const pane = previewed({ actionCount: 1, caution: true, trashA: 1, actions: [{ id: 1, kind: "trash", side: "A", path: "a", keptAs: "", size: 0 }] })
            pane.cautionAccepted = true
            pane.addItems([url("/x/a")])
            pane.syncMode = false
            verify(named(pane, "copyForm").visible)
            verify(!findChild(pane, "syncForm").visible)
            pane.syncMode = true
            compare(pane.folderA, url("/d/A"))
            verify(pane.syncPlan !== null)
            verify(pane.cautionAccepted)
            compare(pane.items, [url("/x/a")])
            // one verify for both forms
            pane.verify = false
            verify(!named(pane, "syncVerifySwitch").checked)
        }
        function test_paneTextsInThreeLanguages_data() {
            return [
                { tag: "en", lang: 0, mode: ["Copy", "Two-way sync"], into: "Copy into", none: "No folder chosen", start: "Copy and verify" },
                { tag: "fr", lang: 1, mode: ["Copier", "Synchronisation"], into: "Copier dans", none: "Aucun dossier choisi", start: "Copier et vérifier" },
                { tag: "es", lang: 2, mode: ["Copiar", "Sincronización"], into: "Copiar en", none: "Ninguna carpeta elegida", start: "Copiar y verificar" },
            ]
        }
        function test_paneTextsInThreeLanguages(data) {
            Texts.language = data.lang
            const pane = make()
            compare(named(pane, "modeSwitch").labels, data.mode)
            compare(named(named(pane, "destinationRow"), "folderPath").text, data.none)
            compare(named(pane, "startCopyButton").text, data.start)
        }
    }
}
