import QtQuick
import QtTest
import CorvanePro.Foundation
import CorvanePro.ToolPanes
import "screens"

// The format, rescue and clone panes, the partition bar and editor and
// the resize sheet against a fake tools controller and drive model.
Item {
    id: root
    width: 640; height: 760

    Component { id: toolsComponent; FakeDiskTools {} }
    Component { id: modelComponent; FakeDiskModel {} }
    Component { id: settingsComponent; QtObject { property bool resize: false; function resizeEnabled() { return resize } } }
    Component { id: formatComponent; FormatPane { width: 580 } }
    Component { id: rescueComponent; RescuePane { width: 580 } }
    Component { id: cloneComponent; ClonePane { width: 580 } }
    Component { id: editorComponent; PartitionEditor { width: 580; totalBytes: 100e9; onEdited: p => plans = p } }
    Component { id: layoutComponent; PartitionLayoutView { width: 580 } }
    Component { id: sheetComponent; ResizeSheet {} }

    TestCase {
        name: "ToolPanes"
        when: windowShown

        function init() { Texts.language = 0 }

        function make(component, props) {
            const o = createTemporaryObject(component, root, props || {})
            verify(o !== null)
            return o
        }
        function fakes() {
            return { tools: make(toolsComponent), model: make(modelComponent), settings: make(settingsComponent) }
        }
        function names(list) { return list.map(d => d.bsdName) }
        function plan(share, choice) { return { id: "p" + Math.random(), name: "", choice: choice || "ntfs", share: share } }

        // ---- partition editor ----
        function test_editorShares_data() {
            return [
                { tag: "first of two to 90", shares: [50, 50], at: 0, value: 90, stored: 90, rest: 10 },
                { tag: "never below 5", shares: [50, 50], at: 0, value: 2, stored: 5, rest: 95 },
                { tag: "45/45: second capped at 50", shares: [45, 45, 10], at: 1, value: 80, stored: 50, rest: 5 },
                { tag: "45/45: first capped at 50", shares: [45, 45, 10], at: 0, value: 80, stored: 50, rest: 5 },
                { tag: "60/30: first capped at 65", shares: [60, 30, 10], at: 0, value: 90, stored: 65, rest: 5 },
                { tag: "halves away from zero", shares: [50, 50], at: 0, value: 40.5, stored: 41, rest: 59 },
            ]
        }
        function test_editorShares(data) {
            const e = make(editorComponent, { plans: data.shares.map(s => plan(s)) })
            e.setShare(data.at, data.value)
            compare(e.plans[data.at].share, data.stored)
            compare(e.effective[e.effective.length - 1], data.rest)
        }
        function test_editorInitialHalves() {
            const e = make(editorComponent, { plans: [plan(50), plan(50)] })
            compare(e.effective, [50, 50])
            const rest = findChild(e, "planRow_1")
            verify(findChild(rest, "theRest").visible)
            verify(!findChild(rest, "planShare").visible)
            verify(findChild(findChild(e, "planRow_0"), "planShare").visible)
            compare(findChild(rest, "planSize").text, Texts.byteCount(50e9) + " · 50 %")
        }
        function test_editorAdd_data() {
            return [
                { tag: "50/50", shares: [50, 50], after: [50, 25, 25] },
                { tag: "50/25/25", shares: [50, 25, 25], after: [50, 25, 13, 12] },
                { tag: "rest 8 does nothing", shares: [92, 8], after: [92, 8] },
            ]
        }
        function test_editorAdd(data) {
            const e = make(editorComponent, { plans: data.shares.map(s => plan(s)) })
            e.addPartition()
            compare(e.effective, data.after)
            compare(e.plans.length, data.after.length)
            if (data.after.length > data.shares.length)
                compare(e.plans[e.plans.length - 1].choice, "ntfs")
        }
        function test_editorButtons() {
            const e = make(editorComponent, { plans: [plan(25), plan(25), plan(25), plan(25)] })
            verify(!findChild(e, "addPartition").enabled)
            e.addPartition()
            compare(e.plans.length, 4)
            mouseClick(findChild(e, "removePartition"))
            compare(e.plans.length, 3)
            mouseClick(findChild(e, "removePartition"))
            compare(e.plans.length, 2)
            compare(e.effective, [25, 75])
            verify(!findChild(e, "removePartition").enabled)
        }
        function test_editorSizeRule_data() {
            return [
                { tag: "fat32 over 2 TB", total: 5e12, plans: [plan(50, "fat32"), plan(50, "ntfs")],
                  text: "Partition 1: FAT32 cannot be larger than 2 TB. Choose exFAT or NTFS for this size." },
                { tag: "only the first is named", total: 100e6, plans: [plan(50, "ntfs"), plan(50, "fat32")],
                  starts: "Partition 1: " },
                { tag: "second below its minimum", total: 2e9, plans: [plan(90, "ntfs"), plan(10, "apfs")],
                  starts: "Partition 2: " },
                { tag: "no rule broken", total: 100e9, plans: [plan(50), plan(50)], text: "" },
            ]
        }
        function test_editorSizeRule(data) {
            const e = make(editorComponent, { plans: data.plans, totalBytes: data.total })
            if (data.text !== undefined)
                compare(e.problemText, data.text)
            else
                verify(e.problemText.startsWith(data.starts), e.problemText)
            compare(findChild(e, "planProblem").parent.visible, e.problemText !== "")
        }

        // ---- partition bar ----
        function test_layoutFreeThreshold_data() {
            return [
                { tag: "exactly 1 MiB free", free: 1048576, shown: false },
                { tag: "1 MiB and a byte", free: 1048577, shown: true },
                { tag: "overfull", free: -5000, shown: false },
            ]
        }
        function test_layoutFreeThreshold(data) {
            const slices = [{ bsdName: "disk4s1", deviceName: "/dev/sdb1", volumeName: "", mediaSize: 1e9, mediaContent: "Windows_NTFS", isNTFS: true },
                            { bsdName: "disk4s2", deviceName: "/dev/sdb2", volumeName: "B", mediaSize: 2e9, mediaContent: "Windows_NTFS", isNTFS: false }]
            const v = make(layoutComponent, { disk: { bsdName: "disk4", mediaSize: 3e9 + data.free }, slices: slices })
            compare(findChild(v, "freeRow").visible, data.shown)
            compare(findChild(v, "freeSegment").visible, data.shown)
        }
        function test_layoutRows() {
            const slices = []
            for (let i = 1; i <= 7; ++i)
                slices.push({ bsdName: "disk4s" + i, deviceName: "/dev/sdb" + i, volumeName: i === 2 ? "" : "V" + i,
                              mediaSize: 1e9, isNTFS: i !== 3, fileSystem: "NTFS",
                              mediaContent: i === 1 ? "C12A7328-F81F-11D2-BA4B-00A0C93EC93B" : "Windows_NTFS" })
            const v = make(layoutComponent, { disk: { bsdName: "disk4", mediaSize: 0 }, slices: slices, resizeOffered: true })
            // the EFI row has no buttons; FAT (not NTFS) has no resize; the rest have all three
            verify(!findChild(findChild(v, "sliceRow_disk4s1"), "reformatButton").parent.visible)
            verify(!findChild(findChild(v, "sliceRow_disk4s3"), "resizeButton").visible)
            verify(findChild(findChild(v, "sliceRow_disk4s4"), "resizeButton").visible)
            // media size 0: every segment at its minimum width
            compare(findChild(v, "segment_disk4s5").width, 4)
            compare(v.slicePalettes[6 % 6], Theme.skyPalette)
            v.busy = true
            verify(!findChild(v, "sliceRow_disk4s4").enabled)
            v.resizeOffered = false
            verify(!findChild(findChild(v, "sliceRow_disk4s4"), "resizeButton").visible)
        }

        // ---- format pane ----
        function test_formatMenuLeavesOutEfiAndSystem() {
            const f = fakes()
            const p = make(formatComponent, f)
            compare(names(p.menuDisks), ["disk4", "disk4s2", "disk4s3", "disk5"])
            const c = make(cloneComponent, f)
            compare(names(c.sourceList), ["disk4", "disk4s2", "disk4s3", "disk5"])
            const r = make(rescueComponent, f)
            r.recovering = true
            verify(names(r.menuDisks).every(n => n !== "disk4s1" && n !== "disk7s1" && n !== "disk6"))
        }
        function test_formatSelection() {
            const f = fakes()
            const p = make(formatComponent, f)
            verify(!findChild(p, "eraseButton").enabled)
            verify(!findChild(p, "partitionBar").visible)
            p.diskID = "disk4"
            verify(findChild(p, "splitSwitch").visible)
            verify(findChild(p, "partitionBar").visible)
            p.split = true
            verify(findChild(p, "partitionEditor").visible)
            compare(findChild(p, "eraseButton").text, "Erase and partition…")
            p.diskID = "disk4s3"
            verify(p.split)
            verify(!findChild(p, "splitSwitch").visible)
            verify(findChild(p, "fileSystemChips").visible)
            compare(findChild(p, "eraseWarning").text, "Everything on this partition will be erased.")
            compare(findChild(p, "partitionBar").selectedID, "disk4s3")
            p.diskID = "disk4"
            verify(findChild(p, "partitionEditor").visible)
            f.tools.running = "wipe"
            verify(!findChild(p, "eraseButton").enabled)
        }
        function test_formatEraseConfirms() {
            const f = fakes()
            const p = make(formatComponent, f)
            p.diskID = "disk5"
            p.split = true
            p.plans = [plan(40), plan(30), plan(30)]
            mouseClick(findChild(p, "eraseButton"))
            const dialog = findChild(p, "eraseDialog")
            tryVerify(() => dialog.opened)
            compare(dialog.title, "Erase “Samsung T7 · " + Texts.byteCount(128e9) + " · whole disk · /dev/sdc”?")
            compare(dialog.actionText, "Erase and create 3 partitions")
            compare(f.tools.calls, [])
            dialog.accepted()
            compare(f.tools.calls, ["partition disk5 ntfs:40:,ntfs:30:,ntfs:30:"])
            p.split = false
            p.choice = "exfat"; p.label = "Card"
            compare(p.confirmActionText(), "Erase and format as exFAT")
            dialog.accepted()
            compare(f.tools.calls[1], "format disk5 exfat Card")
        }
        function test_formatReformatAndDelete() {
            const f = fakes()
            const p = make(formatComponent, f)
            p.diskID = "disk4"
            p.split = true
            p.reformat(f.model.toolDisks.items[3])
            verify(!p.split)
            compare(p.diskID, "disk4s3")
            // deleting the selected partition moves the selection to its disk first
            p.diskID = "disk4s2"
            p.requestDelete(f.model.toolDisks.items[2])
            const dialog = findChild(p, "deleteDialog")
            tryVerify(() => dialog.opened)
            verify(dialog.title.startsWith("Delete the partition “Photos · "))
            dialog.accepted()
            compare(p.diskID, "disk4")
            compare(f.tools.calls, ["delete disk4s2"])
        }
        function test_formatResizeOnlyWhenEnabled() {
            const f = fakes()
            const p = make(formatComponent, f)
            p.diskID = "disk4s2"
            const row = findChild(findChild(p, "partitionBar"), "sliceRow_disk4s2")
            verify(!findChild(row, "resizeButton").visible)
            f.settings.resize = true
            const p2 = make(formatComponent, f)
            p2.diskID = "disk4s2"
            verify(findChild(findChild(findChild(p2, "partitionBar"), "sliceRow_disk4s2"), "resizeButton").visible)
        }

        // ---- resize sheet ----
        function test_newSize_data() {
            const min = 10e9, max = 50e9, now = 20e9
            return [
                { tag: "point", text: "12.5", size: 12499025920 },
                { tag: "comma", text: "12,5", size: 12499025920 },
                { tag: "leading space", text: " 12.5", size: -1 },
                { tag: "trailing letter", text: "12.5x", size: -1 },
                { tag: "exponent", text: "1e1", size: -1 },
                { tag: "hex float", text: "0x1p4", size: -1 },
                { tag: "two separators", text: "12.5.1", size: -1 },
                { tag: "below the minimum", text: "9.99", size: -1 },
                { tag: "above the maximum", text: "50.01", size: -1 },
                { tag: "zero", text: "0", size: -1 },
                { tag: "the prefill is no change", text: "20.00", size: -1 },
                { tag: "under 0.01 GB off", text: "20.009", size: -1 },
                { tag: "0.01 GB off", text: "20.01", size: 20009975808 },
                { tag: "huge", text: "99999999999999999999", size: -1 },
            ].map(d => Object.assign(d, { min: min, max: max, now: now }))
        }
        function test_newSize(data) {
            compare(DiskPanes.newSize(data.text, data.min, data.max, data.now), data.size)
        }
        function test_typedBytesMiB() {
            compare(DiskPanes.typedBytes("1.5"), 1499463680)
        }
        function openSheet(f, limits) {
            const s = make(sheetComponent, { tools: f.tools, part: f.model.toolDisks.items[2] })
            f.tools.limits = limits
            s.open()
            tryVerify(() => s.opened)
            compare(f.tools.calls, ["measure disk4s2"])
            f.tools.answerMeasure()
            return s
        }
        function test_resizeOnlyTheWordEnables_data() {
            return [
                { tag: "lower", word: "resize", on: false },
                { tag: "mixed", word: "Resize", on: false },
                { tag: "space before", word: " RESIZE", on: false },
                { tag: "space after", word: "RESIZE ", on: false },
                { tag: "exact", word: "RESIZE", on: true },
            ]
        }
        function test_resizeOnlyTheWordEnables(data) {
            const f = fakes()
            const s = openSheet(f, { minimum: 10e9, current: 40e9, maximum: 40e9 })
            tryVerify(() => s.limits !== null)
            compare(s.gigabytes, "40.00")
            s.gigabytes = "30"
            s.typed = data.word
            compare(findChild(s.contentItem, "resizeButton").enabled, data.on)
            s.close()
        }
        function test_resizeRunsAndShrinkOffersPartition() {
            const f = fakes()
            const s = openSheet(f, { minimum: 10e9, current: 40e9, maximum: 40e9 })
            tryVerify(() => s.limits !== null)
            verify(!findChild(s.contentItem, "largestButton").enabled)
            verify(!findChild(s.contentItem, "addPartitionSwitch").parent.visible)
            s.gigabytes = "30"
            verify(findChild(s.contentItem, "addPartitionSwitch").parent.visible)
            s.addPartition = true
            s.choice = "fat32"; s.label = "Spare"
            s.typed = "RESIZE"
            s.resize()
            tryVerify(() => !s.visible)
            compare(f.tools.calls, ["measure disk4s2", "resize disk4s2 29999759360 fat32 Spare"])
        }
        function test_resizeCancelMountsAgain() {
            const f = fakes()
            f.settings.resize = true
            const p = make(formatComponent, f)
            p.diskID = "disk4s2"
            p.requestResize(f.model.toolDisks.items[2])
            const s = findChild(p, "resizeSheet")
            tryVerify(() => s.opened)
            f.tools.limits = { minimum: 10e9, current: 40e9, maximum: 40e9 }
            f.tools.answerMeasure()
            tryVerify(() => s.limits !== null)
            keyClick(Qt.Key_Escape)
            tryVerify(() => !s.visible)
            compare(f.model.mounted, ["disk4s2"])
            // after a resize the volume is the resize's: nothing is mounted by the pane
            p.requestResize(f.model.toolDisks.items[2])
            tryVerify(() => s.opened)
            f.tools.answerMeasure()
            tryVerify(() => s.limits !== null)
            s.gigabytes = "30"; s.typed = "RESIZE"
            s.resize()
            tryVerify(() => !s.visible)
            compare(f.model.mounted, ["disk4s2"])
        }
        function test_resizeMeasureStates() {
            const f = fakes()
            f.tools.running = "format"
            const s = openSheet(f, null)
            verify(findChild(s.contentItem, "measuring").visible)
            f.tools.running = ""
            verify(findChild(s.contentItem, "measureFailed").visible)
            verify(!findChild(s.contentItem, "limitsRows").visible)
            s.close()
        }

        // ---- rescue: drive choice, check and repair ----
        function test_rescueMenusPerSection() {
            const f = fakes()
            const r = make(rescueComponent, f)
            compare(r.driveID, "disk4s2")
            compare(names(r.menuDisks), ["disk4s2"])
            r.recovering = true
            compare(names(r.menuDisks), ["disk4s2", "disk4", "disk4s3", "disk5"])
            r.driveID = "disk4s3"
            verify(r.otherDisk !== null)
            verify(findChild(r, "otherDiskNote").text.startsWith("“CAMERA” is formatted as exFAT, not NTFS: only the deep scan"))
            r.driveID = "disk5"
            verify(findChild(r, "otherDiskNote").text.startsWith("“Samsung T7” is not an NTFS volume: only"))
            r.recovering = false
            compare(r.driveID, "disk4s2")
            f.model.drives.items = []
            r.recovering = true
            r.recovering = false
            compare(r.driveID, "")
            verify(!findChild(r, "checkButton").parent.enabled)
        }
        function test_rescueLeavesOutALockedBitLockerVolume() {
            const f = fakes()
            const locked = { bsdName: "disk9s1", name: "Vault", deviceName: "/dev/sdz1", totalBytes: 0, capacityBytes: 51e6,
                             isBitLocker: true, mounted: false }
            f.model.drives.items = [locked].concat(f.model.drives.items)
            const r = make(rescueComponent, f)
            compare(r.driveID, "disk4s2")
            compare(names(r.menuDisks), ["disk4s2"])
            r.recovering = true
            verify(names(r.menuDisks).indexOf("disk9s1") < 0)
            r.recovering = false
            /* unlocked and mounted, it is offered with its size */
            f.model.drives.items = [Object.assign({}, locked, { mounted: true })].concat(f.model.drives.items.slice(1))
            compare(names(r.menuDisks), ["disk9s1", "disk4s2"])
            compare(r.menuDisks[0].mediaSize, 51e6)
        }
        function test_rescueRepairConfirmsNamingTheDrive() {
            const f = fakes()
            const r = make(rescueComponent, f)
            mouseClick(findChild(r, "checkButton"))
            compare(f.tools.calls, ["check disk4s2"])
            mouseClick(findChild(r, "repairButton"))
            const dialog = findChild(r, "repairDialog")
            tryVerify(() => dialog.opened)
            verify(dialog.title.startsWith("Repair “Photos · "), dialog.title)
            compare(f.tools.calls, ["check disk4s2"])
            dialog.accepted()
            compare(f.tools.calls, ["check disk4s2", "repair disk4s2"])
            f.tools.running = "rescue"
            verify(!findChild(r, "checkButton").parent.enabled)
            verify(!findChild(r, "sectionControl").enabled)
        }
        function test_rescueReportHighlight() {
            const f = fakes()
            const r = make(rescueComponent, f)
            verify(!findChild(r, "reportBox").visible)
            const report = f.tools.check.report
            report.append({ label: "File records read", value: "1200" })
            report.append({ label: "Lost files", value: "0" })
            report.append({ label: "Bad indexes", value: "12" })
            verify(findChild(r, "reportBox").visible)
            verify(!findChild(r, "reportRow_0").highlighted)
            verify(!findChild(r, "reportRow_1").highlighted)
            verify(findChild(r, "reportRow_2").highlighted)
            report.remove(1, 2)
            report.setProperty(0, "value", "7")
            verify(!findChild(r, "reportRow_0").highlighted)
            compare(findChild(r, "reportRow_0").value, "7")
        }

        // ---- deleted files ----
        function entry(record, name, state, extra) {
            return Object.assign({ record: record, size: 1000 * record, state: state, modified: new Date(2026, 0, record),
                                   name: name, carved: false, folder: "Docs", folderState: 1 }, extra || {})
        }
        function test_deletedVisibleHiddenSelectAll() {
            const f = fakes()
            const r = make(rescueComponent, f)
            r.recovering = true
            f.tools.rescueDriveID = "disk4s2"
            f.tools.deletedFiles = [entry(1, "a.txt", 0), entry(2, "b.txt", 1), entry(3, "c.txt", 2),
                                    entry(4, ".DS_Store", 0), entry(5, "Thumbs.db", 0),
                                    entry(6, "$IABC.txt", 0, { folder: "$Recycle.Bin/S-1-5-21" })]
            const files = r.files
            compare(files.count, 3)
            compare(files.hiddenCount, 3)
            compare(findChild(r, "showSystemBox").text, "Show system leftovers (3)")
            // a hand-ticked partial entry is unticked by "Select all intact"
            files.toggle(1)
            compare(files.chosenRecords(), [2])
            mouseClick(findChild(r, "selectAllButton"))
            compare(files.chosenRecords(), [1])
            compare(findChild(r, "recoverButton").text, "Recover 1 file…")
            // ticking a shown leftover, then hiding the leftovers, unticks it
            files.showSystem = true
            compare(files.count, 6)
            files.toggle(3)
            compare(findChild(r, "recoverButton").text, "Recover 2 files…")
            files.showSystem = false
            compare(files.chosenRecords(), [1])
            files.showSystem = true
            verify(!files.isChosen(4))
            files.clearChosen()
            compare(findChild(r, "recoverButton").text, "Recover 0 files…")
            verify(!findChild(r, "recoverButton").enabled)
        }
        function test_deletedOnlyLeftovers() {
            const f = fakes()
            const r = make(rescueComponent, f)
            r.recovering = true
            f.tools.rescueDriveID = "disk4s2"
            f.tools.deletedFiles = [entry(4, "desktop.ini", 0), entry(5, "0123456789abcdef", 0), entry(6, "._x", 0)]
            compare(r.files.count, 0)
            verify(findChild(r, "showSystemBox").enabled)
            compare(findChild(r, "showSystemBox").text, "Show system leftovers (3)")
            verify(!findChild(r, "selectAllButton").enabled)
            f.tools.deletedFiles = [entry(1, "a.txt", 0)]
            verify(!findChild(r, "showSystemBox").enabled)
            compare(findChild(r, "showSystemBox").text, "Show system leftovers")
        }
        function test_deletedFolderLines_data() {
            return [
                { tag: "recycle bin, owner dropped", folder: "$Recycle.Bin/S-1-5-21-1/Old", state: 1, line: "Recycle Bin/Old" },
                { tag: "folder deleted too", folder: "$RECYCLE.BIN/S-1-5-21-1", state: 2, line: "Recycle Bin · folder deleted too" },
                { tag: "unknown", folder: "", state: 0, line: "Folder no longer known" },
                { tag: "trash", folder: ".Trashes/501/x", state: 1, line: "Trash/x" },
            ]
        }
        function test_deletedFolderLines(data) {
            const f = fakes()
            const r = make(rescueComponent, f)
            f.tools.rescueDriveID = "disk4s2"
            f.tools.deletedFiles = [entry(1, "a.txt", 0, { folder: data.folder, folderState: data.state })]
            compare(r.files.folderLineAt(0), data.line)
        }
        function test_deletedCarvedList() {
            const f = fakes()
            const r = make(rescueComponent, f)
            r.recovering = true
            r.driveID = "disk4s3"
            f.tools.rescueDriveID = "disk4s3"
            f.tools.deletedFiles = [entry(10, "photo-0001.jpg", 0, { carved: true }), entry(11, "photo-0002.jpg", 2, { carved: true })]
            verify(!findChild(r, "optionsRow").visible)
            compare(findChild(r, "selectAllButton").text, "Select all")
            mouseClick(findChild(r, "selectAllButton"))
            compare(r.files.chosenRecords(), [10, 11])
            // the rows come in at the list's next layout
            tryVerify(() => findChild(r, "fileRow_0") !== null)
            const row = findChild(r, "fileRow_0")
            compare(findChild(row, "badge").text, "By content")
            compare(findChild(r, "handBackButton").text, "Done")
            f.tools.rescueDriveID = "disk4s2"
            compare(findChild(r, "handBackButton").text, "Done: mount the drive again")
            r.recoverInto("file:///tmp/out")
            mouseClick(findChild(r, "handBackButton"))
            compare(f.tools.calls, ["recover 10,11 file:///tmp/out true", "remountAfterScan"])
        }
        function test_deletedListIsAModel() {
            const f = fakes()
            const r = make(rescueComponent, f)
            r.recovering = true
            f.tools.rescueDriveID = "disk4s2"
            const many = []
            for (let i = 0; i < 100000; ++i)
                many.push({ record: i + 1, size: i, state: i % 3, name: "file-" + i + ".dat", folder: "", folderState: 0 })
            f.tools.deletedList = rescueLists.of(many)
            compare(r.files.count, 100000)
            const list = findChild(r, "deletedList")
            verify(list.count === 100000)
            // only the rows on screen are made
            let made = 0
            const rows = list.contentItem.children
            for (let i = 0; i < rows.length; ++i) if (String(rows[i].objectName).startsWith("fileRow_")) ++made
            verify(made < 40, made)
            mouseClick(findChild(r, "selectAllButton"))
            compare(r.files.chosenCount, 33334)
        }
        function test_scanDispatch_data() {
            return [
                { tag: "NTFS drive: file table", drive: "disk4s2", action: "findDeleted", call: "scanDeleted disk4s2" },
                { tag: "NTFS drive: deep scan unmounts", drive: "disk4s2", action: "deepScan", call: "deepScan disk4s2" },
                { tag: "exFAT volume: deep scan mounted", drive: "disk4s3", action: "deepScan", call: "deepScanUnmounted disk4s3" },
                { tag: "whole disk: deep scan mounted", drive: "disk5", action: "deepScan", call: "deepScanUnmounted disk5" },
            ]
        }
        function test_scanDispatch(data) {
            const f = fakes()
            const r = make(rescueComponent, f)
            r.recovering = true
            r.driveID = data.drive
            r.files.toggle(0)
            const button = findChild(r, data.action === "findDeleted" ? "findDeletedButton" : "deepScanButton")
            verify(button.enabled)
            mouseClick(button)
            compare(f.tools.calls, [data.call])
            compare(r.files.chosenCount, 0)
        }
        function test_scanButtonsNeedAChoice() {
            const f = fakes()
            const r = make(rescueComponent, f)
            r.recovering = true
            r.driveID = "disk4s3"
            verify(!findChild(r, "findDeletedButton").enabled)
            r.driveID = ""
            verify(!findChild(r, "deepScanButton").parent.enabled)
        }

        // ---- clone ----
        function test_cloneDestinations_data() {
            return [
                { tag: "volume source", source: "disk4s2", list: ["disk4s3", "disk5"] },
                { tag: "whole disk source", source: "disk4", list: ["disk5"] },
                { tag: "no source", source: "", list: ["disk4", "disk4s2", "disk4s3", "disk5"] },
            ]
        }
        function test_cloneDestinations(data) {
            const f = fakes()
            const c = make(cloneComponent, f)
            c.sourceID = data.source
            compare(names(c.destinationList), data.list)
        }
        function test_cloneImageName_data() {
            return [
                { tag: "named", source: "disk4s3", name: "CAMERA.img" },
                { tag: "unnamed", source: "disk5", name: "disk.img" },
            ]
        }
        function test_cloneImageName(data) {
            const f = fakes()
            const c = make(cloneComponent, f)
            c.sourceID = data.source
            compare(c.suggestedImageName(), data.name)
        }
        function test_cloneStarts() {
            const f = fakes()
            const c = make(cloneComponent, f)
            const button = findChild(c, "cloneButton")
            verify(!button.enabled)
            c.sourceID = "disk4s2"
            c.toImage = true
            verify(!button.enabled)
            c.imageURL = "file:///tmp/photos.img"
            verify(button.enabled)
            mouseClick(button)
            compare(f.tools.calls, ["clone disk4s2  file:///tmp/photos.img true"])
            c.toImage = false
            c.destinationID = "disk5"
            c.verify = false
            mouseClick(button)
            const dialog = findChild(c, "cloneDialog")
            tryVerify(() => dialog.opened)
            compare(f.tools.calls.length, 1)
            verify(dialog.title.startsWith("Overwrite “Samsung T7 · "))
            dialog.accepted()
            compare(f.tools.calls[1], "clone disk4s2 disk5  false")
        }
        function test_cloneProgressLine() {
            const f = fakes()
            const c = make(cloneComponent, f)
            const cells = []
            for (let i = 0; i < 1600; ++i) cells.push(i < 400 ? 1 : 0)
            f.tools.clone.map = cells
            f.tools.clone.bytes = 16e9
            f.tools.running = "clone"
            verify(findChild(c, "cloneMap").visible)
            compare(c.progressText(new Date()), Texts.byteCount(4e9) + " of " + Texts.byteCount(16e9) + " copied")
            cells[0] = 2
            f.tools.clone.map = cells.slice()
            compare(c.progressText(new Date()), "Comparing: " + Texts.byteCount(1e7) + " of " + Texts.byteCount(16e9) + " checked")
            const start = new Date(2026, 0, 1, 10, 0, 0)
            f.tools.clone.started = start
            f.tools.progress = 0.25
            compare(c.timeLeftText(new Date(start.getTime() + 10000)), "")
            compare(c.timeLeftText(new Date(start.getTime() + 600000)), "about 30 min left")
            f.tools.progress = 0.4
            compare(c.timeLeftText(new Date(start.getTime() + 3600000)), "about 2 h left")
        }
        function test_timeLeft_data() {
            return [
                { tag: "1 min", p: 0.99, s: 1000, text: "about 1 min left" },
                { tag: "0 min", p: 0.9999, s: 1000, text: "about 1 min left" },
                { tag: "89 min", p: 0.5, s: 5340, text: "about 89 min left" },
                { tag: "90 min", p: 0.5, s: 5400, text: "about 2 h left" },
                { tag: "too early", p: 0.5, s: 20, text: "" },
                { tag: "too little progress", p: 0.005, s: 100, text: "" },
            ]
        }
        function test_timeLeft(data) { compare(DiskPanes.timeLeftText(data.p, data.s), data.text) }

        // ---- the maps: the tools window's map item, with its flash ----
        function test_mapsFlashTheCellsThatChanged_data() {
            return [
                { tag: "clone map", pane: "clone", map: "cloneMap", owner: "clone", field: "map", kind: "wipe" },
                { tag: "deep scan map", pane: "rescue", map: "startCarveMap", owner: "", field: "carveMap", kind: "carve" },
            ]
        }
        function test_mapsFlashTheCellsThatChanged(data) {
            const f = fakes()
            const v = make(data.pane === "clone" ? cloneComponent : rescueComponent, f)
            if (data.pane === "clone") {
                f.tools.clone.bytes = 16e9
                f.tools.running = "clone"
            }
            const owner = data.owner ? f.tools[data.owner] : f.tools
            const cells = []
            for (let i = 0; i < 1600; ++i) cells.push(0)
            owner[data.field] = cells
            const grid = findChild(v, data.map).grid
            grid.fixedTime = 1000
            compare(grid.mapKind, data.kind)
            compare(grid.cells.byteLength, 1600)
            compare(grid.flashingCount, 0)   // the first map never flashes
            const next = cells.slice()
            next[5] = 1; next[1200] = 2
            owner[data.field] = next
            compare(grid.flashingCount, 2)
            fuzzyCompare(grid.flashOpacity(5), 0.85, 1e-9)
            compare(grid.flashOpacity(6), 0)
            verify(Qt.colorEqual(grid.colorOf(1), MapColors.carveCellColor(1, false, data.kind === "wipe")))
        }

        // ---- a change of language while a pane is open ----
        function test_languageChangeRemakesTheTextsMadeInCpp() {
            const f = fakes()
            const p = make(formatComponent, f)
            p.diskID = "disk5"
            const menu = findChild(p, "formatDiskMenu")
            compare(menu.currentLabel, "Samsung T7 · " + Texts.byteCount(128e9) + " · whole disk · /dev/sdc")
            Texts.language = 1
            compare(menu.currentLabel, "Samsung T7 · " + Texts.byteCount(128e9) + " · disque entier · /dev/sdc")
            compare(menu.entries[0].label, "Choisir…")
            compare(findChild(p, "eraseDialog").title, "Effacer « Samsung T7 · " + Texts.byteCount(128e9) + " · disque entier · /dev/sdc » ?")
            compare(findChild(p, "eraseDialog").actionText, "Effacer et formater en NTFS")

            // the rows of the deleted-files list
            Texts.language = 0
            const r = make(rescueComponent, f)
            r.recovering = true
            f.tools.rescueDriveID = "disk4s2"
            f.tools.deletedFiles = [entry(1, "a.txt", 1, { folder: "", folderState: 0 })]
            // the rows come in at the list's next layout
            tryVerify(() => findChild(r, "fileRow_0") !== null)
            const row = findChild(r, "fileRow_0")
            compare(findChild(row, "badge").text, "Partly overwritten")
            compare(row.folderLine, "Folder no longer known")
            Texts.language = 2
            compare(findChild(row, "badge").text, "Sobrescrito en parte")
            compare(row.folderLine, "Carpeta ya desconocida")
            compare(row.sizeText, Texts.byteCount(1000))
        }

        // ---- languages ----
        function test_frenchTexts() {
            Texts.language = 1
            const f = fakes()
            const c = make(cloneComponent, f)
            c.destinationID = "disk5"
            compare(findChild(c, "cloneDialog").title, "Écraser « Samsung T7 · " + Texts.byteCount(128e9) + " · disque entier · /dev/sdc » ?")
            compare(DiskPanes.timeLeftText(0.5, 5400), "environ 2 h restantes")
        }
    }
}
