import QtQuick
import QtTest
import CorvanePro.Foundation
import CorvanePro.Drives
import CorvanePro.Shell
import "screens/DriveFields.js" as DriveFields

// The drive card, the drive panel and its actions, the BitLocker sheet,
// notice and write row, and the tray popup's rows, against a fake model.
Item {
    id: root
    width: 1000; height: 700

    Component { id: fakeModel; FakeDriveModel {} }
    Component { id: cardView; DriveCard { width: 340 } }
    Component { id: panelView; DriveDetailView {} }
    Component { id: sheetView; BitLockerUnlockSheet {} }
    Component { id: writeRowView; BitLockerWriteRow {} }
    Component { id: rowView; MenuDriveRow { width: 320 } }
    Component { id: popupView; MenuBarContent {} }

    // One drive as AppModel publishes it; `over` replaces fields.
    function drive(over) {
        const d = {
            bsdName: "disk4s1", name: "Photos", volumeName: "Photos", deviceName: "/dev/sdb1",
            model: "SanDisk Extreme", protocol: "USB", fileSystem: "NTFS",
            status: "readWrite", statusText: "", mounter: "corvane", readOnly: false, readOnlyReason: "",
            usedFraction: 0.25, totalBytes: 64000000000, freeBytes: 48000000000, mediaSize: 64020000000,
            mountPath: "/media/u/Photos", mountPathShown: "/media/u/Photos", volumeKey: "KEY-1",
            isInternal: false, isEjectable: true, isRotational: false, state: "readWrite", activity: "",
            problem: "", problemText: "", repairs: 0, bitLocker: 0,
        }
        for (const k in over) d[k] = over[k]
        return DriveFields.derive(d)
    }
    // the drive of each status, mounted as that status would be
    function statusDrive(status) {
        switch (status) {
        case "readWrite": return drive({})
        case "readOnly": return drive({ status: "readOnly", readOnly: true, state: "readOnlyRequested" })
        case "systemReadOnly": return drive({ status: "systemReadOnly", mounter: "system", readOnly: true, state: "unknown" })
        case "unmounted": return drive({ status: "unmounted", mounter: "none", mountPath: "", usedFraction: 0, totalBytes: 0, freeBytes: 0 })
        case "lockedBitLocker": return drive({ status: "lockedBitLocker", mounter: "none", mountPath: "", usedFraction: 0, totalBytes: 0, freeBytes: 0, bitLocker: 0x101, state: "lockedBitLocker" })
        case "error": return drive({ status: "error", readOnly: true, state: "writeError", readOnlyReason: "A write failed." })
        case "working": return drive({ status: "working", statusText: "Mounting…", activity: "Mounting…", mounter: "none", mountPath: "", usedFraction: 0 })
        }
    }

    TestCase {
        name: "Drives"
        when: windowShown
        function init() { Texts.language = 0 }
        function shown(item, names) {
            return names.filter(n => { const c = findChild(item, n); return c !== null && c.visible })
        }

        // ---- the card ----

        function test_card_status_table_data() {
            return [
                { tag: "readWrite", pill: "Read & write", ring: "25%", buttons: ["showButton", "ejectButton"], lock: true },
                { tag: "readOnly", pill: "Read-only", ring: "25%", buttons: ["showButton", "ejectButton"], lock: true },
                { tag: "systemReadOnly", pill: "Read-only (system driver)", ring: "25%", buttons: ["showButton", "ejectButton"], lock: false },
                { tag: "unmounted", pill: "Not mounted", ring: "–", buttons: ["mountButton"], lock: false },
                { tag: "lockedBitLocker", pill: "Locked (BitLocker)", ring: "–", buttons: ["unlockButton"], lock: false },
                { tag: "error", pill: "Needs attention", ring: "25%", buttons: ["showButton", "ejectButton"], lock: true },
                { tag: "working", pill: "Mounting…", ring: "–", buttons: [], lock: false },
            ]
        }
        function test_card_status_table(data) {
            const m = createTemporaryObject(fakeModel, root)
            const c = createTemporaryObject(cardView, root, { drive: statusDrive(data.tag), model: m, settings: m })
            compare(findChild(findChild(c, "statusPill"), "label").text, data.pill)
            const ring = findChild(c, "ringText").text
            verify(ring === data.ring || ring.replace(/\s/g, " ") === data.ring, ring)
            compare(shown(c, ["showButton", "ejectButton", "unlockButton", "mountButton"]), data.buttons)
            compare(findChild(c, "lockButton").visible, data.lock)
            // the actions show only under the pointer
            compare(findChild(c, "actions").opacity, 0)
        }

        function test_card_texts() {
            const m = createTemporaryObject(fakeModel, root)
            const c = createTemporaryObject(cardView, root, { drive: drive({ volumeName: "", model: "", protocol: "" }), model: m, settings: m })
            compare(findChild(c, "name").text, "Untitled")
            compare(findChild(c, "subtitle").text, "NTFS · /dev/sdb1")
            compare(findChild(c, "capacity").text, "48 GB free of 64 GB")
            c.drive = statusDrive("unmounted")
            compare(findChild(c, "subtitle").text, "NTFS · SanDisk Extreme · USB")
            // not mounted: the total alone, from the media size when the volume gives none
            compare(findChild(c, "capacity").text, "64.02 GB")
            Texts.language = 1
            c.drive = drive({})
            compare(findChild(c, "capacity").text, "48 Go libres sur 64 Go")
            // a disk image: the system's words in the language
            c.drive = drive({ model: "Disk Image", protocol: "Virtual Interface", freeBytes: 380080000000, totalBytes: 500000000000 })
            compare(findChild(c, "subtitle").text, "NTFS · Image disque · Interface virtuelle")
            compare(findChild(c, "capacity").text, "380,08 Go libres sur 500 Go")
            Texts.language = 2
            compare(findChild(c, "subtitle").text, "NTFS · Imagen de disco · Interfaz virtual")
        }

        function test_card_attention_data() {
            return [
                { tag: "problem", over: { problem: "failed", problemText: "No." }, shown: true },
                { tag: "problem while kept read-only", over: { problem: "failed", state: "readOnlyRequested", readOnlyReason: "Kept." }, shown: true },
                { tag: "kept read-only", over: { state: "readOnlyRequested", readOnly: true, readOnlyReason: "Kept." }, shown: false },
                { tag: "dirty", over: { state: "readOnlyDirty", readOnly: true, readOnlyReason: "Not ejected." }, shown: true },
                { tag: "nothing", over: {}, shown: false },
            ]
        }
        function test_card_attention(data) {
            const m = createTemporaryObject(fakeModel, root)
            const c = createTemporaryObject(cardView, root, { drive: drive(data.over), model: m, settings: m })
            compare(findChild(c, "attention").visible, data.shown)
        }

        // the longest status and attention texts (Spanish, a narrow card of
        // the three-column grid) end inside the card, cut short if need be
        function test_card_long_texts_stay_inside_data() {
            return [
                { tag: "system driver", over: { status: "systemReadOnly", mounter: "system", readOnly: true }, item: "statusPill" },
                { tag: "kept read-only", over: { status: "readOnly", readOnly: true, state: "readOnlyRequested" }, item: "statusPill" },
                { tag: "attention", over: { problem: "failed", problemText: "No." }, item: "attentionText" },
            ]
        }
        function test_card_long_texts_stay_inside(data) {
            Texts.language = 2
            const m = createTemporaryObject(fakeModel, root)
            const c = createTemporaryObject(cardView, root, { width: 300, drive: drive(data.over), model: m, settings: m })
            const item = findChild(c, data.item)
            verify(item.visible)
            const right = item.mapToItem(c, item.width, 0).x
            verify(right <= c.width - 18, data.item + " ends at " + right + " of a card " + c.width + " wide")
            const label = data.item === "statusPill" ? findChild(item, "label") : item
            verify(label.truncated || label.implicitWidth <= label.width)
        }

        function test_card_lock_and_actions() {
            const m = createTemporaryObject(fakeModel, root)
            const c = createTemporaryObject(cardView, root, { model: m, settings: m })
            c.drive = Qt.binding(() => m.publish(drive({})))
            const openSpy = createTemporaryQmlObject("import QtTest; SignalSpy {}", root)
            openSpy.target = c; openSpy.signalName = "open"
            const lock = findChild(c, "lockButton")
            compare(lock.symbol, "lock.open.fill")
            verify(lock.help.indexOf("next mount") >= 0, lock.help)
            mouseClick(lock)
            compare(m.calls, ["setReadOnly KEY-1 true", "refresh"])
            compare(lock.symbol, "lock.fill")
            verify(lock.help.indexOf("next mount") >= 0, lock.help)
            mouseMove(c, 20, 20)
            tryCompare(findChild(c, "actions"), "opacity", 1)
            mouseClick(findChild(c, "ejectButton"))
            compare(m.calls[2], "eject disk4s1")
            compare(openSpy.count, 0)
            mouseClick(c, 20, c.height - 10)
            compare(openSpy.count, 1)
            // the speeds last measured for the volume
            c.width = 520
            verify(!findChild(c, "speedBadge").visible)
            m.driveSpeeds = { "KEY-1": { write: 92, read: 140 } }
            verify(findChild(c, "speedBadge").visible)
            // too narrow a card keeps its pill and drops the badge
            c.width = 300
            verify(!findChild(c, "speedBadge").visible)
        }

        // Under the pointer the card leans towards it, grows to 1.03 and
        // lights up where the pointer is; with motion off (reduce motion)
        // it neither leans nor grows, and the light still follows.
        function test_card_hover_tilt_data() {
            return [
                { tag: "motion on", motion: true, scale: 1.03 },
                { tag: "motion off", motion: false, scale: 1 },
            ]
        }
        function test_card_hover_tilt(data) {
            const m = createTemporaryObject(fakeModel, root)
            const c = createTemporaryObject(cardView, root, { drive: drive({}), model: m, settings: m, motionEnabled: data.motion })
            c.x = 100; c.y = 100
            const light = findChild(c, "highlight")
            compare(light.opacity, 0)
            // the top-left corner: the pointer at (-1, -1)
            mouseMove(c, 1, 1)
            tryVerify(() => c.pointerX < -0.95 && c.pointerY < -0.95, 3000, "pointer " + c.pointerX + "," + c.pointerY)
            tryCompare(c.transform[2], "xScale", data.scale)
            tryCompare(light, "opacity", 1)
            verify(light.horizontalOffset < -0.45 * c.width, light.horizontalOffset)
            compare(light.horizontalRadius, 0.7 * Math.max(c.width, c.height))
            if (data.motion) {
                verify(c.transform[0].angle > 5.5, c.transform[0].angle)    // +6 about x
                verify(c.transform[1].angle < -5.5, c.transform[1].angle)   // -6 about y
            } else {
                compare(c.transform[0].angle, 0)
                compare(c.transform[1].angle, 0)
            }
            // the pointer gone: back at rest
            mouseMove(root, 5, 5)
            tryCompare(light, "opacity", 0)
            tryCompare(c.transform[2], "xScale", 1)
            tryVerify(() => Math.abs(c.transform[0].angle) < 0.01 && Math.abs(c.transform[1].angle) < 0.01)
        }

        // ---- the panel ----

        function test_panel_actions_data() {
            const all = ["showButton", "renameButton", "mountReadWriteButton", "unmountButton", "unlockButton", "mountButton", "readOnlyButton", "ejectButton"]
            return [
                { tag: "ours, read/write", over: {}, kept: false, shown: ["showButton", "renameButton", "unmountButton", "ejectButton"] },
                { tag: "ours, kept read-only", over: { readOnly: true, state: "readOnlyRequested", status: "readOnly" }, kept: true, shown: ["showButton", "unmountButton", "ejectButton"] },
                { tag: "ours, read-only no longer kept", over: { readOnly: true, state: "readOnlyRequested", status: "readOnly" }, kept: false, shown: ["showButton", "mountReadWriteButton", "unmountButton", "ejectButton"] },
                { tag: "system driver", over: { mounter: "system", readOnly: true, status: "systemReadOnly" }, kept: false, shown: ["showButton", "mountReadWriteButton", "unmountButton", "ejectButton"] },
                { tag: "BitLocker, system driver", over: { mounter: "system", readOnly: true, status: "systemReadOnly", bitLocker: 0x101 }, kept: false, shown: ["showButton", "unmountButton", "ejectButton"] },
                { tag: "locked, password", over: statusDrive("lockedBitLocker"), kept: false, shown: ["unlockButton", "ejectButton"] },
                { tag: "locked, protectors unknown", over: { mounter: "none", status: "lockedBitLocker", bitLocker: 1 }, kept: false, shown: ["unlockButton", "ejectButton"] },
                { tag: "locked, TPM only", over: { mounter: "none", status: "lockedBitLocker", bitLocker: 0x801, isEjectable: false }, kept: false, shown: [] },
                { tag: "unmounted", over: { mounter: "none", status: "unmounted" }, kept: false, shown: ["mountButton", "readOnlyButton", "ejectButton"], mount: "Mount read/write" },
                { tag: "unmounted, kept, fixed disk", over: { mounter: "none", status: "unmounted", isEjectable: false }, kept: true, shown: ["mountButton"], mount: "Mount read-only" },
                { tag: "busy", over: { status: "working", statusText: "Ejecting…", activity: "Ejecting…" }, kept: false, shown: [], activity: "Ejecting…" },
            ].map(c => { c.all = all; return c })
        }
        function test_panel_actions(data) {
            const m = createTemporaryObject(fakeModel, root, { readOnlyDrives: data.kept ? ["KEY-1"] : [] })
            const p = createTemporaryObject(panelView, root, { drive: m.publish(drive(data.over)), model: m, settings: m,
                                                               tools: { renameDrive: function (b, n) { return "" } } })
            compare(shown(p, data.all), data.shown)
            if (data.mount)
                compare(findChild(p, "mountButton").text, data.mount)
            compare(findChild(p, "activityLine").visible, data.activity !== undefined)
            if (data.activity)
                compare(findChild(p, "activityLine").text, data.activity)
        }

        function test_panel_action_calls() {
            const m = createTemporaryObject(fakeModel, root)
            const p = createTemporaryObject(panelView, root, { model: m, settings: m })
            p.drive = Qt.binding(() => m.publish(drive({ mounter: "none", status: "unmounted" })))
            // Read-only keeps the drive read-only, then mounts it
            mouseClick(findChild(p, "readOnlyButton"))
            compare(m.calls, ["setReadOnly KEY-1 true", "mount disk4s1 false"])
            compare(findChild(p, "mountButton").text, "Mount read-only")
            verify(!findChild(p, "readOnlyButton").visible)
            // a read-only mount of ours that is no longer kept is remounted
            m.calls = []
            m.readOnlyDrives = []
            p.drive = m.publish(drive({ readOnly: true, state: "readOnlyRequested", status: "readOnly" }))
            waitForItemPolished(findChild(p, "actionRow"))
            mouseClick(findChild(p, "mountReadWriteButton"))
            compare(m.calls, ["mount disk4s1 false"])
            m.calls = []
            mouseClick(findChild(p, "unmountButton"))
            mouseClick(findChild(p, "showButton"))
            compare(m.calls, ["unmount disk4s1", "show disk4s1"])
        }

        function test_panel_eject_closes_when_done() {
            const m = createTemporaryObject(fakeModel, root)
            const d = drive({})
            m.drives.items = [d]
            const p = createTemporaryObject(panelView, root, { drive: d, model: m, settings: m })
            const spy = createTemporaryQmlObject("import QtTest; SignalSpy {}", root)
            spy.target = p; spy.signalName = "close"
            // the core marks the drive busy at once: the panel waits
            m.onEject = function () { m.drives.items = [drive({ activity: "Ejecting…", status: "working" })] }
            mouseClick(findChild(p, "ejectButton"))
            compare(m.calls, ["eject disk4s1"])
            compare(spy.count, 0)
            p.drive = m.drives.items[0]
            compare(spy.count, 0)
            p.drive = drive({ mounter: "none", status: "unmounted" })
            compare(spy.count, 1)
            // a refused eject (nothing starts) closes at once
            const q = createTemporaryObject(panelView, root, { drive: drive({}), model: createTemporaryObject(fakeModel, root), settings: m })
            spy.target = q
            spy.clear()
            mouseClick(findChild(q, "ejectButton"))
            compare(spy.count, 1)
        }

        function test_panel_rename() {
            const m = createTemporaryObject(fakeModel, root)
            const asked = []
            const tools = { renameDrive: function (b, n) { asked.push(b + " " + n); return n === "a/b" ? "A drive name can have up to 32 characters." : "" } }
            const p = createTemporaryObject(panelView, root, { drive: drive({ volumeName: "" }), model: m, settings: m, tools: tools })
            mouseClick(findChild(p, "renameButton"))
            compare(p.newName, "Untitled")
            const dialog = findChild(p, "renameDialog")
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog.contentItem, "renameConfirmButton"))
            compare(asked, ["disk4s1 Untitled"])
            compare(p.renameError, undefined)
            tryCompare(dialog, "visible", false)
            // a refused name shows the answer as the alert's title
            p.newName = "a/b"
            p.rename()
            compare(findChild(p, "renameErrorDialog").title, "A drive name can have up to 32 characters.")
            tryCompare(findChild(p, "renameErrorDialog"), "opened", true)
            // without the tools controller there is no rename button
            p.tools = null
            verify(!findChild(p, "renameButton").visible)
        }

        function test_panel_figures_and_rows() {
            const m = createTemporaryObject(fakeModel, root)
            const p = createTemporaryObject(panelView, root, { drive: drive({ mounter: "none", status: "unmounted", totalBytes: 0, model: "" }), model: m, settings: m })
            compare(findChild(p, "usedFigure").text, "–")
            compare(findChild(p, "freeFigure").text, "–")
            compare(findChild(p, "sizeFigure").text, "64.02 GB")
            compare(findChild(p, "gauge").title, "–")
            compare(findChild(p, "gauge").subtitle, "not mounted")
            compare(findChild(findChild(p, "info0"), "value").text, "–")
            compare(findChild(p, "unplugText").text, "Safe to unplug")
            p.drive = drive({ freeBytes: 70000000000 })
            compare(findChild(p, "usedFigure").text, "Zero KB")
            compare(findChild(p, "gauge").subtitle, "used")
            compare(findChild(p, "unplugText").text, "Eject before unplugging")
            p.drive = drive({ mounter: "none", status: "unmounted", isInternal: true })
            verify(!findChild(p, "unplugLine").visible)
            p.drive = drive({ readOnly: true, status: "readOnly", state: "readOnlyRequested" })
            verify(!findChild(p, "unplugLine").visible)
            // keep awake only for a spinning disk; the switches only ask
            verify(!findChild(p, "awakeSwitch").visible)
            p.drive = drive({ isRotational: true })
            verify(findChild(p, "awakeSwitch").visible)
            mouseClick(findChild(findChild(p, "readOnlySwitch"), "toggle"))
            mouseClick(findChild(findChild(p, "awakeSwitch"), "toggle"))
            compare(m.calls, ["setReadOnly KEY-1 true", "refresh", "setAwake KEY-1 true"])
        }

        // the keep-awake switch's line of detail shows whole in every language
        function test_panel_switch_detail_is_whole_data() {
            return [ { tag: "en", lang: 0 }, { tag: "fr", lang: 1 }, { tag: "es", lang: 2 } ]
        }
        function test_panel_switch_detail_is_whole(data) {
            Texts.language = data.lang
            const m = createTemporaryObject(fakeModel, root)
            const p = createTemporaryObject(panelView, root, { drive: drive({ isRotational: true }), model: m, settings: m })
            const detail = findChild(findChild(p, "awakeSwitch"), "detail")
            verify(detail.text.length > 0)
            tryVerify(() => !detail.truncated, 2000, "the detail is cut off: " + detail.text)
            verify(detail.fontInfo.pixelSize >= 8, "the detail is too small to read")
        }

        function test_panel_banner_data() {
            return [
                { tag: "access", over: { problem: "needsAccess" }, kind: "access", buttons: ["authorizeButton", "dismissButton"] },
                { tag: "failed", over: { problem: "failed", problemText: "It did not mount.", mounter: "system" }, kind: "failed", text: "It did not mount.", buttons: ["dismissButton"] },
                { tag: "locked", over: { mounter: "none", status: "lockedBitLocker", bitLocker: 0x201 }, kind: "bitLocker", buttons: [] },
                { tag: "system", over: { mounter: "system" }, kind: "system", buttons: [] },
                { tag: "checked", over: { repairs: 1 }, kind: "repaired", text: "This drive had not been ejected last time. It was checked when it was mounted and nothing needed repair.", buttons: [] },
                { tag: "repaired", over: { repairs: 2 }, kind: "repaired", text: "This drive had not been ejected last time. It was checked and repaired when it was mounted. Remember to eject before unplugging.", buttons: [] },
                { tag: "kept", over: { readOnly: true, state: "readOnlyRequested", readOnlyReason: "Kept." }, kind: "", buttons: [] },
                { tag: "kept BitLocker", over: { readOnly: true, state: "readOnlyRequested", readOnlyReason: "Kept.", bitLocker: 0x101 }, kind: "reason", text: "Kept.", buttons: [] },
                { tag: "dirty", over: { readOnly: true, state: "readOnlyDirty", readOnlyReason: "Dirty." }, kind: "reason", text: "Dirty.", buttons: ["repairButton"] },
                { tag: "write error", over: { readOnly: true, state: "writeError", readOnlyReason: "Failed." }, kind: "reason", text: "Failed.", buttons: [] },
                { tag: "nothing", over: {}, kind: "", buttons: [] },
            ]
        }
        function test_panel_banner(data) {
            const m = createTemporaryObject(fakeModel, root)
            const p = createTemporaryObject(panelView, root, { drive: drive(data.over), model: m, settings: m })
            const banner = findChild(p, "banner")
            compare(banner.parent.kind, data.kind)
            compare(banner.visible, data.kind !== "" && data.kind !== "bitLocker")
            compare(findChild(p, "bitLockerNotice").visible, data.kind === "bitLocker")
            if (data.text)
                compare(findChild(banner, "message").text, data.text)
            compare(shown(banner, ["authorizeButton", "dismissButton", "repairButton"]), data.buttons)
        }

        function test_panel_banner_actions() {
            const m = createTemporaryObject(fakeModel, root)
            const p = createTemporaryObject(panelView, root, { drive: drive({ problem: "needsAccess" }), model: m, settings: m })
            mouseClick(findChild(p, "authorizeButton"))
            mouseClick(findChild(p, "dismissButton"))
            compare(m.calls, ["grantWriteAccess disk4s1", "dismiss disk4s1"])
            // check and repair asks first; cancelling mounts nothing
            m.calls = []
            p.drive = drive({ readOnly: true, state: "readOnlyDirty", readOnlyReason: "Dirty." })
            mouseClick(findChild(p, "repairButton"))
            verify(p.confirmForce)
            const dialog = findChild(p, "forceConfirmation")
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog.contentItem, "forceCancelButton"))
            verify(!p.confirmForce)
            compare(m.calls, [])
            p.confirmForce = true
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog.contentItem, "forceConfirmButton"))
            compare(m.calls, ["mount disk4s1 true"])
            tryCompare(p, "confirmForce", false)
        }

        // ---- the BitLocker sheet, notice and write row ----

        function test_unlock_forms_data() {
            return [
                { tag: "protectors unknown", bits: 1, form: "secret", picker: true, field: "passwordField", cancel: "Cancel" },
                { tag: "password", bits: 0x101, form: "secret", picker: false, field: "passwordField", cancel: "Cancel" },
                { tag: "recovery key", bits: 0x201, form: "secret", picker: false, field: "recoveryKeyField", cancel: "Cancel" },
                { tag: "both", bits: 0x301, form: "secret", picker: true, field: "passwordField", cancel: "Cancel" },
                { tag: "suspended", bits: 0x401, form: "suspended", picker: false, field: "", cancel: "Cancel" },
                { tag: "TPM", bits: 0x801, form: "chip", picker: false, field: "", cancel: "Close" },
                { tag: "TPM and startup key", bits: 0x1801, form: "chip", picker: false, field: "", cancel: "Close" },
            ]
        }
        function test_unlock_forms(data) {
            const m = createTemporaryObject(fakeModel, root)
            const s = createTemporaryObject(sheetView, root, { drive: drive({ mounter: "none", status: "lockedBitLocker", bitLocker: data.bits }), model: m })
            compare(s.form, data.form)
            compare(findChild(s, "picker").visible, data.picker)
            compare(shown(s, ["passwordField", "recoveryKeyField"]), data.field ? [data.field] : [])
            compare(findChild(s, "cancelButton").text, data.cancel)
            compare(findChild(s, "unlockButton").visible, data.form !== "chip")
            compare(findChild(s, "unlockButton").enabled, data.form === "suspended")
            compare(findChild(s, "writeNote").visible, data.form !== "chip")
            if (data.form === "suspended") {
                mouseClick(findChild(s, "unlockButton"))
                compare(m.calls, ["unlock disk4s1 null false"])
            }
        }

        function test_unlock_recovery_key() {
            const m = createTemporaryObject(fakeModel, root)
            const s = createTemporaryObject(sheetView, root, { drive: drive({ mounter: "none", bitLocker: 0x301 }), model: m })
            mouseClick(findChild(s, "recoveryChoice"))
            verify(findChild(s, "recoveryKeyField").visible)
            const digits = "123456123456123456123456123456123456123456123456"
            s.recoveryKey = digits.slice(1)
            verify(!findChild(s, "unlockButton").enabled)
            s.recoveryKey = "123456 123456-123456 123456/123456 123456.123456 123456"
            verify(findChild(s, "unlockButton").enabled)
            mouseClick(findChild(s, "unlockButton"))
            compare(m.calls, ["unlock disk4s1 123456-123456-123456-123456-123456-123456-123456-123456 true"])
        }

        function test_unlock_working_failure_and_success() {
            const m = createTemporaryObject(fakeModel, root)
            const s = createTemporaryObject(sheetView, root, { drive: drive({ mounter: "none", bitLocker: 0x101 }), model: m })
            const done = createTemporaryQmlObject("import QtTest; SignalSpy {}", root)
            done.target = s; done.signalName = "done"
            s.password = "  pa ss  "
            s.remember = true
            mouseClick(findChild(s, "unlockButton"))
            compare(m.calls, ["unlock disk4s1   pa ss   false"])
            // while the core works, neither Cancel nor Escape closes the sheet
            verify(s.working)
            verify(!findChild(s, "cancelButton").enabled)
            verify(!findChild(s, "unlockButton").enabled)
            verify(findChild(s, "workingLine").visible)
            keyClick(Qt.Key_Escape)
            s.dismiss()
            compare(done.count, 0)
            // a failure is shown and keeps what was typed; nothing is remembered
            m.unlockFinished("disk4s1", "The password is not right.")
            verify(!s.working)
            compare(findChild(s, "problemText").text, "The password is not right.")
            compare(s.password, "  pa ss  ")
            compare(m.calls.length, 1)
            // an answer for another drive is not this sheet's
            mouseClick(findChild(s, "unlockButton"))
            verify(!findChild(s, "problemLine").visible)
            m.unlockFinished("disk9s1", "")
            verify(s.working)
            // success: remembered as asked, the secret cleared, the sheet closed
            m.unlockFinished("disk4s1", "")
            compare(m.calls.slice(2), ["remember   pa ss   false KEY-1", "prompt "])
            compare(s.password, "")
            compare(done.count, 1)
        }

        function test_unlock_cancel_stores_nothing() {
            const m = createTemporaryObject(fakeModel, root)
            const s = createTemporaryObject(sheetView, root, { drive: drive({ mounter: "none", bitLocker: 0x101 }), model: m })
            s.password = "secret"
            s.remember = true
            mouseClick(findChild(s, "cancelButton"))
            compare(m.calls, ["prompt "])
            compare(s.password, "")
        }

        function test_unlock_saved_secret() {
            const m = createTemporaryObject(fakeModel, root, { rememberedKeys: ["KEY-1"], recalled: { secret: "kept", isRecoveryKey: false } })
            const s = createTemporaryObject(sheetView, root, { drive: drive({ mounter: "none", bitLocker: 0x101 }), model: m })
            verify(findChild(s, "savedRow").visible)
            mouseClick(findChild(s, "savedUnlockButton"))
            tryCompare(m, "calls", ["recall KEY-1", "unlock disk4s1 kept false"])
            m.unlockFinished("disk4s1", "")
            // not stored again
            compare(m.calls.slice(2), ["prompt "])
            const t = createTemporaryObject(sheetView, root, { drive: drive({ mounter: "none", bitLocker: 0x101 }), model: m })
            mouseClick(findChild(t, "forgetButton"))
            verify(!findChild(t, "savedRow").visible)
            compare(m.rememberedKeys, [])
        }

        function test_unlock_write_note() {
            const m = createTemporaryObject(fakeModel, root, { gateWrite: true })
            const s = createTemporaryObject(sheetView, root, { drive: drive({ mounter: "none", bitLocker: 0x101 }), model: m })
            verify(findChild(s, "writeNote").text.indexOf("opened for reading and writing") >= 0)
            // read once, when the sheet is made
            m.gateWrite = false
            verify(findChild(s, "writeNote").text.indexOf("opened for reading and writing") >= 0)
            const t = createTemporaryObject(sheetView, root, { drive: drive({ mounter: "none", bitLocker: 0x101 }), model: m })
            verify(findChild(t, "writeNote").text.indexOf("The drive will be opened read-only.") === 0)
        }

        function test_notice() {
            const m = createTemporaryObject(fakeModel, root)
            const p = createTemporaryObject(panelView, root, { drive: drive({ mounter: "none", status: "lockedBitLocker", bitLocker: 1 }), model: m, settings: m })
            const notice = findChild(p, "bitLockerNotice")
            verify(findChild(notice, "message").text.indexOf("Unlock it with its password") > 0)
            mouseClick(findChild(notice, "noticeUnlockButton"))
            compare(m.calls, ["prompt disk4s1"])
            p.drive = drive({ mounter: "none", status: "lockedBitLocker", bitLocker: 0x801 })
            verify(findChild(notice, "message").text.indexOf("security chip") > 0)
            verify(!findChild(notice, "noticeUnlockButton").visible)
        }

        function test_write_row() {
            const m = createTemporaryObject(fakeModel, root)
            const r = createTemporaryObject(writeRowView, root, { model: m })
            const toggle = findChild(r, "writeSwitch")
            const dialog = findChild(r, "writeConfirmation")
            verify(!toggle.checked)
            // on asks first; cancel leaves it off and the gate untouched
            mouseClick(toggle)
            tryCompare(dialog, "opened", true)
            verify(!toggle.checked)
            mouseClick(findChild(dialog.contentItem, "cancelWriteButton"))
            tryCompare(dialog, "visible", false)
            verify(!toggle.checked)
            compare(m.calls, [])
            // allow writes the gate
            mouseClick(toggle)
            tryCompare(dialog, "opened", true)
            mouseClick(findChild(dialog.contentItem, "allowWriteButton"))
            verify(toggle.checked)
            compare(m.calls, ["gate true"])
            // off writes at once; a gate that cannot be written keeps the switch and says so
            m.gateWritable = false
            mouseClick(toggle)
            verify(toggle.checked)
            verify(findChild(r, "writeFailure").visible)
            m.gateWritable = true
            mouseClick(toggle)
            verify(!toggle.checked)
            verify(!findChild(r, "writeFailure").visible)
            compare(m.calls, ["gate true", "gate false", "gate false"])
            verify(!dialog.visible)
        }

        // ---- the tray popup ----

        function test_menu_row_data() {
            return [
                { tag: "readWrite", symbol: "pencil.and.outline", detail: "Read & write · 48 GB free", buttons: ["showButton", "ejectButton"] },
                { tag: "readOnly", symbol: "lock.fill", detail: "Read-only · 48 GB free", buttons: ["showButton", "ejectButton"] },
                { tag: "systemReadOnly", symbol: "lock.fill", detail: "Read-only (system driver) · 48 GB free", buttons: ["showButton", "ejectButton"] },
                { tag: "unmounted", symbol: "moon.zzz.fill", detail: "Not mounted · 64.02 GB", buttons: ["mountButton"] },
                { tag: "lockedBitLocker", symbol: "lock.shield.fill", detail: "Locked (BitLocker) · 64.02 GB", buttons: ["unlockButton"] },
                { tag: "error", symbol: "exclamationmark.triangle.fill", detail: "Needs attention · 48 GB free", buttons: ["showButton", "ejectButton"] },
                { tag: "working", symbol: "arrow.triangle.2.circlepath", detail: "Mounting… · 64 GB", buttons: ["spinner"] },
            ]
        }
        function test_menu_row(data) {
            const m = createTemporaryObject(fakeModel, root)
            const r = createTemporaryObject(rowView, root, { drive: statusDrive(data.tag), model: m })
            compare(findChild(r, "statusSymbol").name, data.symbol)
            compare(findChild(r, "detail").text, data.detail)
            compare(shown(r, ["spinner", "showButton", "ejectButton", "unlockButton", "mountButton"]), data.buttons)
        }

        function test_menu_row_problem_and_unlock() {
            const m = createTemporaryObject(fakeModel, root)
            const r = createTemporaryObject(rowView, root, { drive: drive({ problem: "failed" }), model: m })
            compare(findChild(r, "detail").text, "Needs attention — open Corvane Lumbra")
            compare(shown(r, ["showButton", "ejectButton"]), ["showButton", "ejectButton"])
            const spy = createTemporaryQmlObject("import QtTest; SignalSpy {}", root)
            spy.target = r; spy.signalName = "openMainWindow"
            r.drive = statusDrive("lockedBitLocker")
            mouseClick(findChild(r, "unlockButton"))
            compare(spy.count, 1)
            compare(m.calls, ["prompt disk4s1"])
        }

        function test_popup_lists_data() {
            return [
                { tag: "en", lang: 0, clean: "“Photos” is safe to unplug", dirty: "“Camera”: check on Windows" },
                { tag: "fr", lang: 1, clean: "« Photos » peut être débranché", dirty: "« Camera » : à vérifier sous Windows" },
                { tag: "es", lang: 2, clean: "“Photos” se puede desconectar", dirty: "“Camera”: verificar en Windows" },
            ]
        }
        function test_popup_lists(data) {
            Texts.language = data.lang
            const m = createTemporaryObject(fakeModel, root)
            const p = createTemporaryObject(popupView, root, { model: m })
            verify(findChild(p, "emptyState").visible)
            compare(findChild(p, "driveCount").text, "0")
            m.ejected.items = [{ id: "a", name: "Photos", clean: true }, { id: "b", name: "Camera", clean: false }]
            verify(!findChild(p, "emptyState").visible)
            compare(findChild(findChild(p, "ejected-a"), "ejectedText").text, data.clean)
            compare(findChild(findChild(p, "ejected-b"), "ejectedText").text, data.dirty)
            m.drives.items = [statusDrive("readWrite"), drive({ bsdName: "disk5s1", status: "unmounted", mounter: "none" })]
            compare(findChild(p, "driveCount").text, "2")
            verify(findChild(p, "row-disk5s1") !== null)
            m.ejected.items = []
            m.drives.items = []
            verify(findChild(p, "emptyState").visible)
        }

        // the header's count rolls the digits that change, and only those
        function test_popup_count_rolls() {
            const m = createTemporaryObject(fakeModel, root)
            const p = createTemporaryObject(popupView, root, { model: m })
            const count = findChild(p, "driveCount")
            const units = findChild(count, "digit0")
            verify(!count.rolling)
            m.drives.items = [statusDrive("readWrite")]
            verify(count.rolling)
            compare(findChild(units, "leavingDigit").text, "0")
            compare(findChild(units, "shownDigit").text, "1")
            verify(units.roll > 0.5, units.roll)
            tryVerify(() => !count.rolling)
            compare(units.roll, 0)
            compare(findChild(units, "leavingDigit").text, "")
            compare(count.text, "1")
            // another list of as many drives: nothing moves
            m.drives.items = [drive({ bsdName: "disk7s1" })]
            verify(!count.rolling)
            // ten drives: the units stay where they were, the tens come in
            compare(units.mapToItem(count, units.width, 0).x, count.width)
            m.drives.items = [0, 1, 2, 3, 4, 5, 6, 7, 8, 9].map(i => drive({ bsdName: "disk" + (10 + i) + "s1" }))
            compare(count.text, "10")
            verify(findChild(count, "digit1").visible)
            tryVerify(() => !count.rolling)
            compare(findChild(units, "shownDigit").text, "0")
            compare(units.mapToItem(count, units.width, 0).x, count.width)
        }

        function test_popup_rows_are_kept_by_drive_and_leave_animated() {
            const m = createTemporaryObject(fakeModel, root)
            const p = createTemporaryObject(popupView, root, { model: m })
            m.drives.items = [drive({ bsdName: "disk4s1", status: "readWrite", mounter: "corvane" }),
                        drive({ bsdName: "disk5s1", status: "unmounted", mounter: "none" })]
            const kept = findChild(p, "row-disk4s1")
            const going = findChild(p, "row-disk5s1")
            verify(kept !== null && going !== null)
            // a new list with the same first drive keeps its row; a new drive comes in before it
            m.drives.items = [drive({ bsdName: "disk6s1", status: "readOnly", mounter: "corvane" }),
                        drive({ bsdName: "disk4s1", status: "readOnly", mounter: "corvane" })]
            compare(findChild(p, "row-disk4s1"), kept)
            compare(kept.drive.status, "readOnly")
            tryVerify(() => findChild(p, "row-disk6s1").y < kept.y)
            // the drive that went leaves fading and moving up, showing what it showed, then is gone
            compare(findChild(p, "row-disk5s1"), going)
            verify(!going.enabled)
            compare(going.drive.bsdName, "disk5s1")
            tryVerify(() => findChild(p, "row-disk5s1") === null)
            compare(findChild(p, "driveCount").text, "2")
        }

        // ---- languages ----

        function test_panel_texts_data() {
            return [
                { tag: "fr", lang: 1, readOnly: "Lecture seule", mount: "Monter en écriture", unplug: "Peut être débranché", gauge: "non monté" },
                { tag: "es", lang: 2, readOnly: "Solo lectura", mount: "Montar en escritura", unplug: "Se puede desconectar", gauge: "no montado" },
            ]
        }
        function test_panel_texts(data) {
            Texts.language = data.lang
            const m = createTemporaryObject(fakeModel, root)
            const p = createTemporaryObject(panelView, root, { drive: drive({ mounter: "none", status: "unmounted" }), model: m, settings: m })
            compare(findChild(p, "readOnlyButton").text, data.readOnly)
            compare(findChild(p, "mountButton").text, data.mount)
            compare(findChild(p, "unplugText").text, data.unplug)
            compare(findChild(p, "gauge").subtitle, data.gauge)
            // the longest row of buttons stays inside the panel
            p.drive = drive({ mounter: "system", readOnly: true, status: "systemReadOnly" })
            const row = findChild(p, "actionRow")
            waitForItemPolished(row)
            compare(shown(p, ["showButton", "mountReadWriteButton", "unmountButton", "ejectButton"]).length, 4)
            verify(row.implicitWidth * row.scale <= row.parent.width + 0.5, row.implicitWidth + " x " + row.scale)
        }
    }
}
