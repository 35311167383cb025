import QtQuick
import QtTest
import CorvanePro.Foundation
import CorvanePro.Tools
import "screens"

// The tools window, its status area, the shared pane controls, the maps
// and the speed, erase, wipe and defragment panes against fake models.
Item {
    id: root
    width: 1000; height: 700

    Component { id: viewC; ToolsView { width: 1000; height: 680 } }
    Component { id: toolsC; FakeToolCenter {} }
    Component { id: modelC; FakeToolModel {} }
    Component { id: statusC; StatusArea { width: 600 } }
    Component { id: menuC; DiskMenu { width: 500 } }
    Component { id: chipsC; ChoiceChips {} }
    Component { id: defragMapC; DefragMapView { width: 656 } }
    Component { id: carveMapC; CarveMapView { width: 656 } }
    Component { id: wipePaneC; WipePane { width: 600 } }
    Component { id: wholeC; WholeDiskWipe { width: 600 } }
    Component { id: speedC; SpeedPane { width: 600 } }
    Component { id: defragC; DefragPane { width: 600 } }
    Component { id: spyC; SignalSpy {} }
    Component { id: pickerC; SegmentedPicker {} }

    TestCase {
        name: "Tools"
        when: windowShown

        function init() { Texts.language = 0; Desktop.appearance = "light" }
        function cleanup() { Texts.language = 0; Desktop.appearance = "light" }

        function fakes() {
            return { tools: createTemporaryObject(toolsC, root), model: createTemporaryObject(modelC, root) }
        }
        function view(f, tool) {
            const v = createTemporaryObject(viewC, root, { tools: f.tools, model: f.model, initialTool: tool })
            // the sidebar is laid out before the first click
            tryVerify(() => findChild(v, "toolRow_rescue").y > 0)
            return v
        }
        function spy(target, signalName) {
            return createTemporaryObject(spyC, root, { target: target, signalName: signalName })
        }
        function dialogPart(owner, dialogName, partName) {
            const d = findChild(owner, dialogName)
            verify(d, dialogName)
            return partName === "" ? d : findChild(d.contentItem, partName)
        }
        function bytes(list) { return new Uint8Array(list).buffer }

        // ---- the window -------------------------------------------------------------------

        function test_running_tool_locks_rows_close_dimmer_and_escape() {
            const f = fakes()
            f.tools.running = "defrag"
            f.tools.outcome = ({ success: true, text: "Done." })
            const v = view(f, "defrag")
            const closed = spy(v, "close")
            compare(v.selected, "defrag")
            mouseClick(findChild(v, "toolRow_speed"))
            keyClick(Qt.Key_Escape)
            mouseClick(findChild(v, "closeButton"))
            mouseClick(v, 8, 8)
            compare(v.selected, "defrag")
            compare(closed.count, 0)
            compare(f.tools.calls.indexOf("clearOutcome"), -1)

            // once the run ends, each of them works again
            f.tools.running = ""
            mouseClick(findChild(v, "toolRow_speed"))
            compare(v.selected, "speed")
            verify(f.tools.calls.indexOf("clearOutcome") >= 0)
            keyClick(Qt.Key_Escape)
            compare(closed.count, 1)
            mouseClick(findChild(v, "closeButton"))
            compare(closed.count, 2)
            mouseClick(v, 8, 8)
            compare(closed.count, 3)
            // the panel itself never closes the window
            const panel = findChild(v, "toolsPanel")
            mouseClick(panel, 400, 580)
            compare(closed.count, 3)
        }

        function test_row_of_the_shown_tool_clears_the_outcome_and_keeps_the_pane() {
            const f = fakes()
            f.tools.outcome = ({ success: false, text: "It failed." })
            const v = view(f, "wipe")
            const pane = findChild(v, "wipePane")
            pane.driveID = "disk5s2"
            mouseClick(findChild(v, "toolRow_wipe"))
            compare(f.tools.outcome, ({}))
            compare(findChild(v, "wipePane"), pane)
            compare(pane.driveID, "disk5s2")
            // another tool and back builds the pane anew
            mouseClick(findChild(v, "toolRow_defrag"))
            compare(v.selected, "defrag")
            wait(0)
            mouseClick(findChild(v, "toolRow_wipe"))
            wait(0)
            compare(findChild(v, "wipePane").driveID, "disk4s1")
        }

        function test_switching_tools_fades_the_old_pane_out_over_the_new_one() {
            const f = fakes()
            const v = view(f, "speed")
            const leaving = findChild(v, "leavingPane")
            const area = findChild(v, "paneLoader")
            verify(leaving.x + leaving.width <= 0)   // nothing leaves at first: it waits outside the area
            mouseClick(findChild(v, "toolRow_defrag"))
            // a picture of the old pane lies over the new one, as large as the pane area
            verify(findChild(v, "defragPane") !== null)
            compare(leaving.x, 0)
            compare(leaving.width, area.width)
            compare(leaving.height, area.height)
            verify(!leaving.live)
            verify(leaving.opacity <= 1)
            // the old pane itself is gone; the picture leaves and waits again outside the area
            wait(0)
            compare(findChild(v, "speedPane"), null)
            tryVerify(() => leaving.x + leaving.width <= 0 && leaving.live && leaving.opacity === 1)
            tryCompare(area, "opacity", 1)
        }

        function test_rows_look_disabled_while_a_tool_runs() {
            const f = fakes()
            const v = view(f, "wipe")
            const content = findChild(v, "toolRow_speed").contentItem
            compare(content.opacity, 1)
            f.tools.running = "wipe"
            for (const kind of ["speed", "wipe", "rescue"])
                tryCompare(findChild(v, "toolRow_" + kind).contentItem, "opacity", 0.45)
            f.tools.running = ""
            tryCompare(content, "opacity", 1)
        }

        function test_status_boxes_come_in_with_their_transitions() {
            const t = createTemporaryObject(toolsC, root, { running: "", outcome: ({}) })
            const s = createTemporaryObject(statusC, root, { tools: t, selected: "wipe" })
            // the progress box rises from the bottom edge, fading in
            t.running = "wipe"
            const box = findChild(s, "progressBox")
            verify(box.visible)
            verify(box.opacity < 1)
            verify(box.transform[0].y > 0)
            tryVerify(() => box.opacity === 1 && box.transform[0].y === 0)
            // the success line grows from 0.95
            t.running = ""
            t.outcome = ({ success: true, text: "Done." })
            const success = findChild(s, "successBox")
            verify(success.visible)
            verify(success.scale < 1 && success.scale >= 0.95)
            tryVerify(() => success.scale === 1 && success.opacity === 1)
            // a failure banner fades in
            t.outcome = ({ success: false, text: "Failed." })
            const failure = findChild(s, "failureBanner")
            verify(failure.opacity < 1)
            tryCompare(failure, "opacity", 1)
        }

        function test_escape_in_a_confirmation_closes_only_the_confirmation() {
            const f = fakes()
            const v = view(f, "wipe")
            const closed = spy(v, "close")
            const pane = findChild(v, "wipePane")
            mouseClick(findChild(pane, "eraseButton"))
            const dialog = dialogPart(pane, "eraseConfirm", "")
            tryVerify(() => dialog.opened)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !dialog.visible)
            compare(closed.count, 0)
            compare(f.tools.calls, [])
            keyClick(Qt.Key_Escape)
            compare(closed.count, 1)
        }

        function test_selection_follows_a_running_tool_a_vault_and_a_rebuild() {
            const f = fakes()
            const v = view(f, "speed")
            f.tools.running = "wipe"
            compare(v.selected, "wipe")
            compare(findChild(v, "headerTitle").text, "Erase free space")
            // a window made anew mid-run opens at the running tool
            const again = view(f, "speed")
            compare(again.selected, "wipe")
            f.tools.running = ""
            compare(v.selected, "wipe")
            // a vault opened while the window is up
            f.tools.vault.pendingVault = "file:///tmp/a.corvanevault"
            compare(v.selected, "encrypt")
            // the presenter opening another tool
            v.initialTool = "defrag"
            compare(v.selected, "defrag")
        }

        function test_sidebar_order_and_texts_data() {
            return [
                { tag: "en", lang: 0, title: "Copy & Verify", last: "Rescue", heading: "Toolkit", wipe: "Make deleted files unrecoverable" },
                { tag: "fr", lang: 1, title: "Copier et vérifier", last: "Secours", heading: "Boîte à outils", wipe: "Rendre les fichiers supprimés irrécupérables" },
                { tag: "es", lang: 2, title: "Copiar y verificar", last: "Rescate", heading: "Herramientas", wipe: "Hacer irrecuperables los archivos borrados" },
            ]
        }
        function test_sidebar_order_and_texts(data) {
            Texts.language = data.lang
            compare(ToolTable.kinds, ["copy", "encrypt", "speed", "wipe", "inspect", "defrag", "format", "clone", "rescue"])
            compare(ToolTable.title("copy"), data.title)
            compare(ToolTable.title("rescue"), data.last)
            compare(ToolTable.subtitle("wipe"), data.wipe)
            compare(ToolTable.paletteName("inspect"), ToolTable.paletteName("defrag"))
            const v = view(fakes(), "copy")
            compare(findChild(v, "toolkitHeading").text, data.heading)
            compare(findChild(findChild(v, "toolRow_rescue"), "toolTitle").text, data.last)
        }

        // each tool's description is read whole in every language: nothing
        // elided, and every row within the sidebar's height without scrolling
        function test_sidebar_descriptions_are_whole_data() {
            return [ { tag: "en", lang: 0 }, { tag: "fr", lang: 1 }, { tag: "es", lang: 2 } ]
        }
        function test_sidebar_descriptions_are_whole(data) {
            Texts.language = data.lang
            const v = view(fakes(), "copy")
            const list = findChild(v, "toolList")
            for (const kind of ToolTable.kinds) {
                const row = findChild(v, "toolRow_" + kind)
                const subtitle = findChild(row, "toolSubtitle"), title = findChild(row, "toolTitle")
                compare(subtitle.text, ToolTable.subtitle(kind))
                verify(!subtitle.truncated, kind + ": the description is cut off")
                verify(!title.truncated, kind + ": the title is cut off")
                verify(subtitle.contentWidth <= subtitle.width + 0.5, kind + ": the description runs past its row")
                verify(subtitle.fontInfo.pixelSize >= 8, kind + ": the description is too small to read")
                const at = row.mapToItem(list, 0, 0)
                verify(at.y >= 0 && at.y + row.height <= list.height + 0.5,
                       kind + ": the row lies below the sidebar")
                verify(subtitle.mapToItem(row, 0, 0).y + subtitle.height <= row.height + 0.5,
                       kind + ": the description runs out of its row")
            }
        }

        // a segmented picker shows each option whole where the options fit
        // its width together, even when one would not fit an equal share;
        // the segments fill the picker, and the highlight lies on the chosen one
        function test_segmented_picker_fits_its_options_data() {
            return [
                { tag: "fr zeroes or random", options: ["Des zéros", "Des données aléatoires"], width: 300, whole: true },
                { tag: "es zeroes or random", options: ["Ceros", "Datos aleatorios"], width: 300, whole: true },
                { tag: "three long and short", options: ["Espace libre seulement", "Tout", "Le disque"], width: 360, whole: true },
                { tag: "short ones, equal shares", options: ["A", "B", "C"], width: 300, whole: true, equal: true },
                { tag: "too narrow for all", options: ["Des zéros", "Des données aléatoires"], width: 120, whole: false },
            ]
        }
        function test_segmented_picker_fits_its_options(data) {
            const p = createTemporaryObject(pickerC, root, { options: data.options, width: data.width })
            waitForRendering(p)
            let x = 2
            for (let i = 0; i < data.options.length; ++i) {
                const seg = findChild(p, "segment_" + i)
                compare(Math.round(seg.x + 2), Math.round(x), "segment " + i + " follows the one before")
                if (data.equal)
                    fuzzyCompare(seg.width, (data.width - 4) / data.options.length, 0.5)
                if (data.whole)
                    verify(!findChild(seg, "segmentText").truncated, data.options[i] + " is cut off")
                x += seg.width
            }
            fuzzyCompare(x, data.width - 2, 0.5)
            for (let i = 0; i < data.options.length; ++i) {
                p.index = i
                const seg = findChild(p, "segment_" + i), thumb = findChild(p, "segmentThumb")
                fuzzyCompare(thumb.width, seg.width, 0.5)
                tryVerify(() => Math.abs(thumb.x - (seg.x + 2)) < 0.5, 2000, "the highlight moves onto segment " + i)
            }
        }

        // ---- the status area --------------------------------------------------------------

        function test_status_forms_data() {
            return [
                { tag: "idle", running: "", outcome: {}, approval: true, problem: "x",
                  shown: [], hidden: ["progressBox", "successBox", "failureBanner", "helperBanner"] },
                { tag: "running, unknown progress", running: "defrag", progress: undefined, outcome: {},
                  shown: ["progressBox", "spinner"], hidden: ["progressRing", "successBox", "failureBanner", "helperBanner"] },
                { tag: "running with progress", running: "wipe", progress: 0.5, outcome: {},
                  shown: ["progressBox", "progressRing", "percentText"], hidden: ["spinner"] },
                { tag: "success with approval", running: "", outcome: { success: true, text: "Done." }, approval: true,
                  shown: ["successBox", "helperBanner"], hidden: ["progressBox", "failureBanner"], helperColors: "skyPalette" },
                { tag: "failure with a helper problem", running: "", outcome: { success: false, text: "Failed." }, problem: "not found. no unit",
                  shown: ["failureBanner", "helperBanner"], hidden: ["successBox"], helperColors: "slatePalette", failureColors: "redPalette" },
                { tag: "approval wins", running: "", outcome: { success: true, text: "Done." }, approval: true, problem: "x",
                  shown: ["helperBanner"], hidden: [], helperColors: "skyPalette" },
                { tag: "disk access", running: "", outcome: { success: false, text: "No access." }, access: true,
                  shown: ["failureBanner"], hidden: ["helperBanner"], failureColors: "amberPalette" },
            ]
        }
        function test_status_forms(data) {
            const t = createTemporaryObject(toolsC, root, { running: data.running, outcome: data.outcome,
                helperNeedsApproval: !!data.approval, helperProblem: data.problem || "", needsDiskAccess: !!data.access })
            t.progress = data.progress
            const s = createTemporaryObject(statusC, root, { tools: t, selected: "wipe" })
            for (const name of data.shown)
                verify(findChild(s, name).visible, name + " shown")
            for (const name of data.hidden)
                verify(!findChild(s, name).visible, name + " hidden")
            compare(s.visible, data.shown.length > 0)
            compare(s.implicitHeight > 0, data.shown.length > 0)
            if (data.helperColors)
                compare(findChild(s, "helperBanner").colors, Theme[data.helperColors])
            if (data.failureColors)
                compare(findChild(s, "failureBanner").colors, Theme[data.failureColors])
        }

        function test_percent_data() {
            return [
                { tag: "full", lang: 0, p: 1.0, text: "100%" },
                { tag: "almost nothing", lang: 0, p: 0.004, text: "0%" },
                { tag: "half up", lang: 0, p: 0.125, text: "13%" },
                { tag: "over", lang: 0, p: 1.3, text: "100%" },
                { tag: "french", lang: 1, p: 0.456, text: "46 %" },
                { tag: "spanish", lang: 2, p: 0.456, text: "46 %" },
            ]
        }
        function test_percent(data) {
            Texts.language = data.lang
            const t = createTemporaryObject(toolsC, root, { running: "clone", progress: data.p })
            const s = createTemporaryObject(statusC, root, { tools: t, selected: "clone" })
            compare(findChild(s, "percentText").text, data.text)
        }

        function test_detail_line_and_stop_button() {
            const t = createTemporaryObject(toolsC, root, { running: "wipe", stage: "Erasing free space…" })
            const s = createTemporaryObject(statusC, root, { tools: t, selected: "wipe" })
            compare(findChild(s, "detailText").text, "Do not unplug the drive.")
            t.detail = "1 GB of 4 GB"
            compare(findChild(s, "detailText").text, "1 GB of 4 GB")
            verify(!findChild(s, "stopButton").visible)
            t.jobStoppable = true
            t.running = "speed"
            verify(!findChild(s, "stopButton").visible)
            t.running = "wipe"
            verify(findChild(s, "stopButton").visible)
            mouseClick(findChild(s, "stopButton"))
            t.helperStoppable = true
            mouseClick(findChild(s, "stopButton"))
            compare(t.calls, ["stopJob", "stopHelper"])
        }

        function test_long_success_text_wraps() {
            const sentence = "Every byte of the disk was overwritten and read back to check. It is now blank: format it below to use it again. ".repeat(3)
            const t = createTemporaryObject(toolsC, root, { outcome: { success: true, text: sentence } })
            const s = createTemporaryObject(statusC, root, { tools: t, selected: "wipe" })
            const text = findChild(s, "successText")
            verify(text.lineCount > 1)
            verify(!text.truncated)
            verify(findChild(s, "successBox").height >= text.implicitHeight)
        }

        // ---- disk menu, labels and chips ---------------------------------------------------

        function test_disk_label_data() {
            return [
                { tag: "named partition", lang: 0, disk: { volumeName: "Backup", model: "WD", mediaSize: 500e9, isWhole: false, deviceName: "/dev/sdb2", bsdName: "disk4s2" },
                  label: "Backup · 500 GB · partition · /dev/sdb2" },
                { tag: "nameless partition", lang: 0, disk: { volumeName: "", model: "", mediaSize: 500e9, isWhole: false, deviceName: "/dev/sdb2" },
                  label: "Disk · 500 GB · partition · /dev/sdb2" },
                { tag: "whole disk named by its device", lang: 0, disk: { volumeName: "", model: "SanDisk Extreme", mediaSize: 64e9, isWhole: true, deviceName: "/dev/sdc" },
                  label: "SanDisk Extreme · 64 GB · whole disk · /dev/sdc" },
                { tag: "french", lang: 1, disk: { volumeName: "Données", model: "", mediaSize: 500e6, isWhole: false, deviceName: "/dev/sdb2" },
                  label: "Données · 500 Mo · partition · /dev/sdb2" },
                { tag: "french whole", lang: 1, disk: { volumeName: "", model: "", mediaSize: 2e12, isWhole: true, deviceName: "/dev/sdd" },
                  label: "Disque · 2 To · disque entier · /dev/sdd" },
                { tag: "spanish", lang: 2, disk: { volumeName: "", model: "", mediaSize: 500e9, isWhole: false, deviceName: "/dev/sdb2" },
                  label: "Disco · 500 GB · partición · /dev/sdb2" },
            ]
        }
        function test_disk_label(data) {
            Texts.language = data.lang
            compare(PaneRules.diskLabel(data.disk), data.label)
        }

        function test_disk_menu_entries() {
            const empty = createTemporaryObject(menuC, root, { title: "Drive" })
            compare(empty.entries.length, 1)
            compare(empty.currentLabel, "Choose…")
            const m = createTemporaryObject(modelC, root)
            const menu = createTemporaryObject(menuC, root, { title: "Disk", disks: m.toolDisks.items,
                extras: [{ tag: "this-mac", label: "This computer (internal drive)" }] })
            compare(menu.entries.map(e => e.tag), ["", "this-mac", "disk4", "disk4s1", "disk5", "disk5s2", "disk6"])
            menu.choose("disk5")
            compare(menu.currentLabel, "WD Elements · 2 TB · whole disk · /dev/sdc")
            // a chosen disk that leaves the list: no entry shown, the selection stays
            menu.disks = []
            compare(menu.selection, "disk5")
            compare(menu.currentIndex, -1)
            compare(findChild(menu, "diskMenuCurrent").text, "")
        }

        function test_choice_chips() {
            const c = createTemporaryObject(chipsC, root, { width: 600, choices: ["ntfs", "exfat", "fat32"], selection: "apfs" })
            const chips = ["ntfs", "exfat", "fat32"].map(v => findChild(c, "chip_" + v))
            verify(chips.every(x => !x.on))
            mouseClick(chips[1])
            compare(c.selection, "exfat")
            verify(chips[1].on)
            // five in a narrow pane wrap onto a second row, the chips of a row equally wide
            const narrow = createTemporaryObject(chipsC, root, { width: 320, choices: ["ntfs", "exfat", "fat32", "apfs", "macExtended"], selection: "ntfs" })
            const five = ["ntfs", "exfat", "fat32", "apfs", "macExtended"].map(v => findChild(narrow, "chip_" + v))
            verify(narrow.columns < 5)
            verify(five[4].y > five[0].y)
            fuzzyCompare(five[0].width, five[1].width, 1.5)
        }

        // ---- the maps -----------------------------------------------------------------------

        function test_map_geometry_data() {
            return [
                { tag: "empty", n: 0, rows: 1 },
                { tag: "fewer than a row", n: 50, rows: 1 },
                { tag: "one row and one", n: 81, rows: 2 },
                { tag: "usual", n: 1600, rows: 20 },
            ]
        }
        function test_map_geometry(data) {
            const t = createTemporaryObject(toolsC, root)
            const v = createTemporaryObject(defragMapC, root, { cells: t.cellsOf(data.n, [1]) })
            const grid = v.grid
            compare(grid.height, 140)
            const w = grid.width, rh = 140 / data.rows
            if (data.n === 0) {
                compare(grid.cellRectAt(0), Qt.rect(0, 0, 0, 0))
                return
            }
            const first = grid.cellRectAt(0)
            fuzzyCompare(first.x, 0.6, 1e-6)
            fuzzyCompare(first.width, w / 80 - 1.2, 1e-6)
            fuzzyCompare(first.height, rh - 1.2, 1e-6)
            const last = grid.cellRectAt(data.n - 1)
            fuzzyCompare(last.x, w / 80 * ((data.n - 1) % 80) + 0.6, 1e-6)
            fuzzyCompare(last.y, rh * Math.floor((data.n - 1) / 80) + 0.6, 1e-6)
            if (data.n === 1600)
                fuzzyCompare(rh, 7, 1e-9)
        }

        function test_legends_data() {
            return [
                { tag: "cluster map", comp: "defrag", kinds: [1, 2, 3, 4, 5, 0],
                  labels: ["In good shape", "Fragmented", "Being written", "Defragmented", "File table", "Free"] },
                { tag: "read map", comp: "carve", wipe: false, kinds: [0, 1, 2, 3],
                  labels: ["Not read yet", "Read", "File found", "In use by current files"] },
                { tag: "overwrite map", comp: "carve", wipe: true, kinds: [0, 1, 2],
                  labels: ["Old content", "Overwritten", "Read back and checked"] },
                { tag: "two labels fall back", comp: "carve", wipe: true, own: ["A", "B"], kinds: [0, 1, 2],
                  labels: ["Old content", "Overwritten", "Read back and checked"] },
                { tag: "three labels", comp: "carve", wipe: true, own: ["Not copied yet", "Copied", "Compared with the source"], kinds: [0, 1, 2],
                  labels: ["Not copied yet", "Copied", "Compared with the source"] },
            ]
        }
        function test_legends(data) {
            const v = data.comp === "defrag" ? createTemporaryObject(defragMapC, root, { cells: new ArrayBuffer(0) })
                                             : createTemporaryObject(carveMapC, root, { cells: new ArrayBuffer(0), wipe: data.wipe, wipeLabels: data.own || [] })
            const legend = findChild(v, "legend")
            const entries = []
            for (var i = 0; i < legend.children.length; ++i)
                if (legend.children[i].objectName.startsWith("legendEntry_"))
                    entries.push(legend.children[i])
            compare(entries.map(e => Number(e.objectName.split("_")[1])), data.kinds)
            compare(entries.map(e => e.label), data.labels)
            // an empty map still draws its card and legend
            verify(findChild(v, "mapCard").visible)
            for (const e of entries) {
                const k = Number(e.objectName.split("_")[1])
                const want = data.comp === "defrag" ? MapColors.defragCellColor(k, false) : MapColors.carveCellColor(k, false, data.wipe)
                verify(Qt.colorEqual(e.swatchColor, want), "swatch " + k)
            }
        }

        function test_colours_by_scheme() {
            for (var k = 1; k <= 5; ++k)
                verify(Qt.colorEqual(MapColors.defragCellColor(k, false), MapColors.defragCellColor(k, true)))
            verify(!Qt.colorEqual(MapColors.defragCellColor(0, false), MapColors.defragCellColor(0, true)))
            verify(!Qt.colorEqual(MapColors.carveCellColor(0, false, false), MapColors.carveCellColor(0, true, false)))
            for (var w = 0; w <= 3; ++w)
                verify(Qt.colorEqual(MapColors.carveCellColor(w, false, true), MapColors.carveCellColor(w, true, true)))
            // kinds outside the tables take the free or old-content colour
            verify(Qt.colorEqual(MapColors.defragCellColor(6, true), MapColors.defragCellColor(0, true)))
            verify(Qt.colorEqual(MapColors.carveCellColor(3, false, true), MapColors.carveCellColor(0, false, true)))
            compare(String(MapColors.defragCellColor(2, false)), "#ff3b30")
            compare(String(MapColors.carveCellColor(1, false, true)), "#ff6b4a")
        }

        function test_flash() {
            const t = createTemporaryObject(toolsC, root)
            const v = createTemporaryObject(defragMapC, root, { cells: new ArrayBuffer(0) })
            const grid = v.grid
            grid.fixedTime = 1000
            const a = new Uint8Array(1600)
            grid.cells = a.buffer
            compare(grid.flashingCount, 0)   // the first map never flashes
            const b = new Uint8Array(a)
            b[0] = 1; b[79] = 2; b[1599] = 4
            grid.cells = b.buffer
            compare(grid.flashingCount, 3)
            fuzzyCompare(grid.flashOpacity(79), 0.85, 1e-9)
            compare(grid.flashOpacity(80), 0)
            grid.fixedTime = 1350
            fuzzyCompare(grid.flashOpacity(0), 0.425, 1e-9)
            // a cell that changes again while flashing starts its fade anew
            grid.fixedTime = 1500
            const c = new Uint8Array(b)
            c[0] = 2
            grid.cells = c.buffer
            fuzzyCompare(grid.flashOpacity(0), 0.85, 1e-9)
            grid.fixedTime = 1750
            compare(grid.flashingCount, 1)
            compare(grid.flashOpacity(79), 0)
            // a map of a different length does not flash
            grid.cells = t.cellsOf(1200, [3])
            compare(grid.flashingCount, 0)
        }

        function test_zoom_note_data() {
            return [
                { tag: "absent", coverage: undefined, shown: false },
                { tag: "everything", coverage: { shown: 2e12, total: 2e12 }, shown: false },
                { tag: "zoomed", coverage: { shown: 120e9, total: 2e12 }, shown: true },
            ]
        }
        function test_zoom_note(data) {
            const v = createTemporaryObject(defragMapC, root, { cells: new ArrayBuffer(0), coverage: data.coverage })
            const note = findChild(v, "zoomNote")
            compare(note.visible, data.shown)
            if (data.shown)
                compare(note.text, "Zoomed in: this shows the 120 GB of the drive that hold data. The rest of its 2 TB is empty and left out.")
        }

        // ---- erase free space ----------------------------------------------------------------

        function test_confirm_leads_to_one_erase_call() {
            const f = fakes()
            const p = createTemporaryObject(wipePaneC, root, { tools: f.tools, model: f.model })
            compare(p.driveID, "disk4s1")   // the first mounted drive
            verify(findChild(p, "freeSpaceSentence").text.startsWith("212 GB to erase."))
            mouseClick(findChild(p, "eraseButton"))
            const dialog = dialogPart(p, "eraseConfirm", "")
            tryVerify(() => dialog.opened)
            compare(findChild(dialog.contentItem, "confirmTitle").text, "Erase the free space of “Photos”?")
            compare(f.tools.calls, [])
            mouseClick(findChild(dialog.contentItem, "confirmAction"))
            compare(f.tools.calls, ["startEraseFreeSpace disk4s1"])
            tryVerify(() => !dialog.visible)
            compare(p.confirm, false)
        }

        function test_cancel_starts_nothing_and_untitled_names_the_drive() {
            const f = fakes()
            f.model.drives.items = [f.model.drive("disk7s1", "/dev/sdf1", "", 8e9, "corvane", 4e9)]
            Texts.language = 1
            const p = createTemporaryObject(wipePaneC, root, { tools: f.tools, model: f.model })
            mouseClick(findChild(p, "eraseButton"))
            const dialog = dialogPart(p, "eraseConfirm", "")
            tryVerify(() => dialog.opened)
            compare(findChild(dialog.contentItem, "confirmTitle").text, "Effacer l’espace libre de « Sans titre »?")
            mouseClick(findChild(dialog.contentItem, "confirmCancel"))
            tryVerify(() => !dialog.visible)
            compare(f.tools.calls, [])
            compare(p.driveID, "disk7s1")
        }

        function test_free_space_never_offers_the_system_disk_and_locks_while_running() {
            const f = fakes()
            f.tools.systemDisks = ["disk4s1"]
            const p = createTemporaryObject(wipePaneC, root, { tools: f.tools, model: f.model })
            compare(p.mountedDrives.map(d => d.bsdName), ["disk5s2"])
            compare(p.driveID, "disk5s2")
            f.tools.running = "speed"
            verify(!findChild(p, "wipeSwitch").enabled)
            verify(!findChild(p, "eraseButton").enabled)
            f.tools.running = ""
            // an unplugged drive keeps its name chosen but disables the button
            f.model.drives.items = []
            verify(!findChild(p, "freeSpaceSentence").visible)
            verify(!findChild(p, "eraseButton").enabled)
            compare(p.driveID, "disk5s2")
        }

        // ---- whole-disk wipe ------------------------------------------------------------------

        function test_whole_disk_wipe_offers_external_whole_disks_and_confirms() {
            const f = fakes()
            f.tools.systemDisks = ["disk4"]
            f.model.toolDisks.items = f.model.toolDisks.items.concat([Object.assign(f.model.disk("disk9", "/dev/nvme0n1", "", "Inside", 1e12, true), { isInternal: true })])
            const w = createTemporaryObject(wholeC, root, { tools: f.tools, model: f.model })
            compare(w.wholeDisks.map(d => d.bsdName), ["disk5", "disk6"])
            compare(w.section, "erase")
            verify(!findChild(w, "eraseDiskButton").enabled)   // nothing chosen at first
            findChild(w, "diskMenu").choose("disk5")
            mouseClick(findChild(findChild(w, "dataPicker"), "segment_1"))
            w.verify = true
            mouseClick(findChild(w, "eraseDiskButton"))
            const dialog = dialogPart(w, "wipeConfirm", "")
            tryVerify(() => dialog.opened)
            compare(findChild(dialog.contentItem, "confirmTitle").text, "Erase all of “WD Elements · 2 TB · whole disk · /dev/sdc”?")
            compare(findChild(dialog.contentItem, "confirmMessage").text, "This cannot be undone.")
            mouseClick(findChild(dialog.contentItem, "confirmAction"))
            compare(f.tools.calls, ["startWipe disk5 random=true verify=true"])
        }

        function test_wipe_shows_its_map_and_line_while_wiping() {
            const f = fakes()
            const w = createTemporaryObject(wholeC, root, { tools: f.tools, model: f.model, diskID: "disk5" })
            f.tools.running = "wipe"
            compare(w.section, "erase")        // until the first map arrives
            verify(!findChild(w, "eraseDiskButton").enabled)
            f.tools.wipe.bytes = 1e12
            f.tools.wipe.map = f.tools.cellsOf(1600, [1, 0, 0, 0])
            compare(w.section, "progress")
            compare(findChild(w, "progressLine").text, "250 GB of 1 TB overwritten")
            verify(findChild(w, "wipeMap").visible)
            compare(findChild(w, "wipeMap").grid.mapKind, "wipe")
        }

        function test_blank_disk_format_asks_first_and_leave_blank() {
            const f = fakes()
            f.tools.format.blankDiskID = "disk6"
            const w = createTemporaryObject(wholeC, root, { tools: f.tools, model: f.model, diskID: "disk6" })
            compare(w.section, "blank")
            compare(findChild(w, "blankBanner").text, "“Disk · 64 GB · whole disk · /dev/sdd” is blank. To use it again it needs a format: choose one here, or leave it blank.")
            f.tools.format.blankIsPartial = true
            verify(findChild(w, "blankBanner").text.startsWith("The erase of “Disk · 64 GB"))
            compare(findChild(w, "formatButton").text, "Format as exFAT")
            mouseClick(findChild(w, "formatButton"))
            const dialog = dialogPart(w, "formatConfirm", "")
            tryVerify(() => dialog.opened)
            compare(f.tools.calls, [])
            compare(findChild(dialog.contentItem, "confirmAction").text, "Erase and format as exFAT")
            mouseClick(findChild(dialog.contentItem, "confirmAction"))
            compare(f.tools.calls, ["startFormatBlankDisk disk6 exfat \"\""])
            tryVerify(() => !dialog.visible)
            mouseClick(findChild(w, "leaveBlankButton"))
            compare(w.section, "erase")
            compare(w.diskID, "disk6")
            // a blank disk that is not in the list shows the erase form
            f.tools.format.blankDiskID = "disk8"
            compare(w.section, "erase")
        }

        function test_wipe_progress_line_data() {
            const start = new Date(2026, 0, 1, 12, 0, 0)
            const at = (s) => new Date(start.getTime() + s * 1000)
            const quarter = new Uint8Array(1600); for (var i = 0; i < 400; ++i) quarter[i] = 1
            const back = new Uint8Array(1600); for (var j = 0; j < 1600; ++j) back[j] = j < 800 ? 2 : 1
            const tb = 1e12
            return [
                { tag: "quarter overwritten", map: quarter.buffer, total: tb, started: start, p: undefined, now: at(600), line: "250 GB of 1 TB overwritten" },
                { tag: "reading back", map: back.buffer, total: tb, started: start, p: undefined, now: at(600), line: "Reading back: 500 GB of 1 TB checked" },
                { tag: "no bytes", map: quarter.buffer, total: 0, started: start, p: 0.5, now: at(600), line: "" },
                { tag: "no map", map: new ArrayBuffer(0), total: tb, started: start, p: 0.5, now: at(600), line: "" },
                { tag: "progress too small", map: quarter.buffer, total: tb, started: start, p: 0.004, now: at(600), line: "250 GB of 1 TB overwritten" },
                { tag: "too early", map: quarter.buffer, total: tb, started: start, p: 0.5, now: at(20), line: "250 GB of 1 TB overwritten" },
                { tag: "minutes", map: quarter.buffer, total: tb, started: start, p: 0.5, now: at(1800), line: "250 GB of 1 TB overwritten · about 30 min left" },
                { tag: "hours", map: quarter.buffer, total: tb, started: start, p: 0.1, now: at(1200), line: "250 GB of 1 TB overwritten · about 3 h left" },
                { tag: "179.7 minutes", map: quarter.buffer, total: tb, started: start, p: 0.25, now: at(59.9 * 60), line: "250 GB of 1 TB overwritten · about 3 h left" },
                { tag: "89.4 minutes", map: quarter.buffer, total: tb, started: start, p: 0.5, now: at(89.4 * 60), line: "250 GB of 1 TB overwritten · about 89 min left" },
                { tag: "89.5 minutes", map: quarter.buffer, total: tb, started: start, p: 0.5, now: at(89.5 * 60), line: "250 GB of 1 TB overwritten · about 2 h left" },
                { tag: "under 1.5 minutes", map: quarter.buffer, total: tb, started: start, p: 0.95, now: at(600), line: "250 GB of 1 TB overwritten · about 1 min left" },
                { tag: "never started", map: quarter.buffer, total: tb, started: new Date(NaN), p: 0.5, now: at(1800), line: "250 GB of 1 TB overwritten" },
                { tag: "french", lang: 1, map: back.buffer, total: tb, started: start, p: 0.5, now: at(1800), line: "Relecture : 500 Go sur 1 To vérifiés · environ 30 min restantes" },
                { tag: "spanish", lang: 2, map: quarter.buffer, total: tb, started: start, p: 0.1, now: at(1200), line: "250 GB de 1 TB sobrescritos · quedan unas 3 h" },
            ]
        }
        function test_wipe_progress_line(data) {
            Texts.language = data.lang || 0
            compare(PaneRules.wipeProgressLine(data.map, data.total, data.started, data.p === undefined ? null : data.p, data.now), data.line)
        }

        // ---- speed test -------------------------------------------------------------------------

        function test_speed_pane_choice() {
            const f = fakes()
            const p = createTemporaryObject(speedC, root, { tools: f.tools, model: f.model })
            compare(p.driveID, "disk4s1")
            // the chosen drive unmounted: the choice moves to this computer
            f.model.drives.items = [f.model.drive("disk5s2", "/dev/sdc2", "Archive", 2e12, "system", 8e10)]
            compare(p.driveID, "this-mac")
            mouseClick(findChild(p, "startButton"))
            compare(f.tools.calls, ["startSpeedTestThisComputer"])
            f.model.drives.items = []
            const none = createTemporaryObject(speedC, root, { tools: f.tools, model: f.model })
            compare(none.driveID, "this-mac")
            compare(findChild(none, "driveMenu").entries.map(e => e.tag), ["", "this-mac"])
        }

        function test_speed_gauge_data() {
            return [
                { tag: "rounds up, small scale", running: "speed", live: 89.6, number: "90", scale: 100 },
                { tag: "next scale", running: "speed", live: 95, number: "95", scale: 500 },
                { tag: "full ring", running: "speed", live: 5000, number: "5000", scale: 3000, fraction: 0.999 },
                { tag: "last result", running: "", speed: { writeMBps: 412.4, readMBps: 455.5, megabytes: 512 }, number: "456", scale: 1000,
                  write: "412 MB/s", read: "456 MB/s" },
                { tag: "french", lang: 1, running: "", speed: { writeMBps: 412.4, readMBps: 100, megabytes: 512 }, number: "412", scale: 500, write: "412 Mo/s" },
                { tag: "another tool", running: "defrag", live: 300, number: "0", scale: 100, write: "–", read: "–", disabled: true },
            ]
        }
        function test_speed_gauge(data) {
            Texts.language = data.lang || 0
            const f = fakes()
            f.tools.running = data.running
            f.tools.speed.liveSpeed = data.live || 0
            f.tools.speed.result = data.speed || ({})
            const p = createTemporaryObject(speedC, root, { tools: f.tools, model: f.model })
            compare(findChild(p, "gaugeNumber").text, data.number)
            compare(p.scale, data.scale)
            if (data.fraction)
                fuzzyCompare(findChild(p, "gaugeRing").fraction, data.fraction, 1e-9)
            if (data.write)
                compare(findChild(findChild(p, "writeRow"), "figure").text, data.write)
            if (data.read)
                compare(findChild(findChild(p, "readRow"), "figure").text, data.read)
            compare(findChild(p, "startButton").enabled, !data.running)
        }

        // ---- defragment ---------------------------------------------------------------------------

        function test_defrag_pane() {
            const f = fakes()
            const p = createTemporaryObject(defragC, root, { tools: f.tools, model: f.model })
            compare(p.driveID, "disk4s1")
            compare(findChild(p, "driveMenu").disks.length, 3)   // mounted or not
            verify(!findChild(p, "mapLoader").active)
            mouseClick(findChild(p, "startButton"))
            compare(f.tools.calls, ["startDefragment disk4s1"])
            f.tools.running = "speed"
            verify(!findChild(p, "startButton").enabled)
            f.tools.running = ""
            f.tools.defrag.map = f.tools.cellsOf(1600, [1, 2, 0, 5])
            verify(findChild(p, "mapLoader").active)
            // a drive unplugged: the button disables, the name stays
            f.model.drives.items = []
            verify(!findChild(p, "startButton").enabled)
            compare(p.driveID, "disk4s1")
            const empty = createTemporaryObject(defragC, root, { tools: f.tools, model: f.model })
            compare(empty.driveID, "")
        }
    }
}
