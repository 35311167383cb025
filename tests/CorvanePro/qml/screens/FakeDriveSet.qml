import QtQuick
import "sample.js" as Sample
import CorvanePro.Foundation
import "DriveFields.js" as DriveFields
// One drive in each status, as the drive model publishes them, with a
// model and settings that take every call and do nothing.
QtObject {
    id: set
    function base(over) {
        const d = {
            bsdName: "disk4s1", volumeName: "Photos", deviceName: "/dev/sdb1", model: "SanDisk Extreme",
            protocol: "USB", fileSystem: "NTFS", status: "readWrite", statusText: "", mounter: "corvane",
            readOnly: false, readOnlyReason: "", usedFraction: 0.62, totalBytes: 1000204886016,
            freeBytes: 380077856768, mediaSize: 1000204886016, mountPath: "/media/anna/Photos",
            mountPathShown: "/media/anna/Photos", volumeKey: "K1", isInternal: false, isEjectable: true,
            isRotational: true, state: "readWrite", activity: "", problem: "", problemText: "", repairs: 0, bitLocker: 0,
        }
        for (const k in over) d[k] = over[k]
        if (d.speed === undefined) d.speed = set.driveSpeeds[d.volumeKey] || null
        return DriveFields.derive(d)
    }
    readonly property var readWrite: base({})
    readonly property var readOnly: base({ bsdName: "disk5s1", volumeName: "Archive", deviceName: "/dev/sdc1", model: "WD Elements",
        status: "readOnly", readOnly: true, state: "readOnlyDirty", usedFraction: 0.91, freeBytes: 90018439741, volumeKey: "K2",
        readOnlyReason: Sample.pick(Texts.language, "Not ejected last time: opened read-only until it is checked.", "Pas éjecté la dernière fois : ouvert en lecture seule jusqu’à sa vérification.", "No se expulsó la última vez: abierto en solo lectura hasta verificarlo.") })
    readonly property var systemReadOnly: base({ bsdName: "disk6s1", volumeName: "Windows", deviceName: "/dev/nvme0n1p3", model: "Samsung 980",
        protocol: "NVMe", status: "systemReadOnly", mounter: "system", readOnly: true, usedFraction: 0.48, totalBytes: 512110190592,
        freeBytes: 266297299107, mediaSize: 512110190592, mountPath: "/mnt/windows", mountPathShown: "/mnt/windows", volumeKey: "K3",
        isInternal: true, isEjectable: false, isRotational: false })
    readonly property var unmounted: base({ bsdName: "disk7s1", volumeName: "Backup", deviceName: "/dev/sdd2", model: "Seagate Expansion",
        status: "unmounted", mounter: "none", usedFraction: 0, totalBytes: 0, freeBytes: 0, mediaSize: 2000398934016,
        mountPath: "", mountPathShown: "", volumeKey: "K4" })
    readonly property var lockedBitLocker: base({ bsdName: "disk8s1", volumeName: "Travel", deviceName: "/dev/sde1", model: "Kingston DataTraveler",
        status: "lockedBitLocker", mounter: "none", usedFraction: 0, totalBytes: 0, freeBytes: 0, mediaSize: 64023257088,
        mountPath: "", mountPathShown: "", volumeKey: "K5", bitLocker: 0x301, state: "lockedBitLocker", isRotational: false })
    readonly property var error: base({ bsdName: "disk9s1", volumeName: "Camera", deviceName: "/dev/sdf1", model: "", protocol: "",
        status: "error", readOnly: true, state: "writeError", usedFraction: 0.4, totalBytes: 128043712512, freeBytes: 76826227507,
        mediaSize: 128043712512, volumeKey: "K6", isRotational: false,
        readOnlyReason: Sample.pick(Texts.language, "A write failed: the drive is read-only until it is checked.", "Une écriture a échoué : le disque est en lecture seule jusqu’à sa vérification.", "Falló una escritura: el disco está en solo lectura hasta verificarlo.") })
    readonly property var working: base({ bsdName: "disk10s1", volumeName: "Music", deviceName: "/dev/sdg1", model: "LaCie Rugged",
        status: "working", statusText: Sample.pick(Texts.language, "Mounting…", "Montage…", "Montando…"), activity: "Mounting…", mounter: "none",
        usedFraction: 0, totalBytes: 0, freeBytes: 0, mediaSize: 4000787030016, mountPath: "", mountPathShown: "", volumeKey: "K7" })
    readonly property var all: [readWrite, readOnly, systemReadOnly, unmounted, lockedBitLocker, error, working]

    property FakeList drives: FakeList { items: set.all }
    property FakeList ejected: FakeList {
        key: "id"
        items: [
            { id: "e1", name: "Holiday", clean: true },
            { id: "e2", name: "Old disk", clean: false },
        ]
    }
    property bool extensionEnabled: true
    // the last measured speeds by volume key, carried by the drives
    property var driveSpeeds: ({})
    signal unlockFinished(string bsdName, string failure)
    function mount(b, f) {}
    function unmount(b) {}
    function eject(b) {}
    function refreshDrives() {}
    function promptBitLocker(b) {}
    function dismissProblem(b) {}
    function showInFileManager(b) {}
    function grantWriteAccess(b) {}
    function unlockAndMount(b, s, r) {}
    function formatRecoveryKey(t) { return "" }
    function bitLockerRemembered(k) { return k === "K5" }
    function rememberBitLockerKey(s, r, k) {}
    function forgetBitLockerKey(k) {}
    signal bitLockerKeyRecalled(string volumeKey, var recalled)
    function recallBitLockerKey(k) { bitLockerKeyRecalled(k, null) }
    function bitLockerWriteAllowed() { return false }
    function setBitLockerWriteAllowed(on) { return true }
    function setReadOnly(k, on) {}
    function setAwake(k, on) {}
}
