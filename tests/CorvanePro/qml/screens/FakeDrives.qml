import QtQuick
import CorvanePro.Foundation
// A drive list as the drive model publishes it, with the disks the tools
// see and a few records for the main window.
QtObject {
    property bool extensionEnabled: true
    property string extensionState: "enabled"
    property string foreignExtensionOwner: ""
    property int mountedCount: 4
    property int writableCount: 1
    property var drives: [
        { bsdName: "disk4s1", name: "Photos", deviceName: "/dev/sdb1", status: "readWrite", mounter: "corvane", usedFraction: 0.62 },
        { bsdName: "disk5s1", name: "Archive", deviceName: "/dev/sdc1", status: "readOnly", mounter: "corvane", usedFraction: 0.91 },
        { bsdName: "disk6s2", name: "Backup", deviceName: "/dev/sdd2", status: "working", mounter: "corvane", statusText: Texts.pick("Mounting…", "Montage…", "Montando…"), usedFraction: 0.18 },
        { bsdName: "disk7s1", name: "Travel", deviceName: "/dev/sde1", status: "lockedBitLocker", mounter: "none", usedFraction: 0 },
        { bsdName: "disk8s1", name: "Camera", deviceName: "/dev/sdf1", status: "error", mounter: "corvane", usedFraction: 0.4 },
    ]
    property var toolDisks: [
        { bsdName: "disk9s1", wholeBSDName: "disk9", isWhole: false, volumeName: "USB STICK", volumeKind: "vfat",
          mediaContent: "Microsoft Basic Data", mountPath: "/media/u/USB STICK", mediaSize: 15980000000,
          model: "SanDisk Cruzer", deviceProtocol: "USB", fileSystem: "FAT32", volumeKey: "A1B2", rotational: false },
        { bsdName: "disk10s2", wholeBSDName: "disk10", isWhole: false, volumeName: "Media", volumeKind: "exfat",
          mediaContent: "Microsoft Basic Data", mountPath: "/media/u/Media", mediaSize: 2000000000000,
          model: "WD Elements", deviceProtocol: "USB", fileSystem: "exFAT", volumeKey: "C3D4", rotational: true },
    ]
    property var pulledVolumes: ({ "C3D4": "Media" })
    property var ejected: [ { id: "e1", name: "Holiday", clean: true } ]
    property var bitLockerPrompt: null
    function ejectAllDrives() {}
    function removeEjected(id) {}
    function repairDisk(bsd) {}
    function forgetPulled(key) {}
    function keepAwake(bsd, on) {}
}
