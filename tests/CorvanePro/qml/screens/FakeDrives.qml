import QtQuick
import CorvanePro.Foundation
// A drive list as the drive model publishes it, with the disks the tools
// see and a few records for the main window.
QtObject {
    id: fake
    property bool extensionEnabled: true
    property string extensionState: "enabled"
    property string foreignExtensionOwner: ""
    property int mountedCount: 4
    property int writableCount: 1
    property FakeDriveSet set: FakeDriveSet {}
    property FakeList drives: FakeList { items: [fake.set.readWrite, fake.set.readOnly, fake.set.working, fake.set.lockedBitLocker, fake.set.error] }
    // the volume keys kept awake, as the tool disks carry them
    property var awakeDrives: []
    property FakeList toolDisks: FakeList {
        items: [
            { bsdName: "disk9s1", wholeBSDName: "disk9", isWhole: false, volumeName: "USB STICK", volumeKind: "vfat",
              mediaContent: "Microsoft Basic Data", mountPath: "/media/u/USB STICK", mediaSize: 15980000000,
              model: "SanDisk Cruzer", deviceProtocol: "USB", fileSystem: "FAT32", volumeKey: "A1B2", rotational: false },
            { bsdName: "disk10s2", wholeBSDName: "disk10", isWhole: false, volumeName: "Media", volumeKind: "exfat",
              mediaContent: "Microsoft Basic Data", mountPath: "/media/u/Media", mediaSize: 2000000000000,
              model: "WD Elements", deviceProtocol: "USB", fileSystem: "exFAT", volumeKey: "C3D4", rotational: true },
        ].map(d => Object.assign({ keptAwake: fake.awakeDrives.indexOf(d.volumeKey) >= 0 }, d))
    }
    property var pulledVolumes: ({ "C3D4": "Media" })
    property FakeList ejected: FakeList { key: "id"; items: [ { id: "e1", name: "Holiday", clean: true } ] }
    property var bitLockerPrompt: null
    function ejectAllDrives() {}
    function removeEjected(id) {}
    function repairDisk(bsd) {}
    function forgetPulled(key) {}
    function keepAwake(bsd, on) {}
}
