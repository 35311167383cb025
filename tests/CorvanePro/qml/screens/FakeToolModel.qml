import QtQuick

// The drive model as the tools' panes see it: NTFS drives and the disks
// the tools may work on.
QtObject {
    function disk(name, device, volume, model, size, whole) {
        return { bsdName: name, wholeBSDName: name.replace(/s[0-9]+$/, ""), deviceName: device, volumeName: volume,
                 model: model, mediaSize: size, isWhole: whole, isInternal: false }
    }
    function drive(name, device, volume, size, mounter, free) {
        return { bsdName: name, name: volume !== "" ? volume : device, deviceName: device, mounter: mounter,
                 status: mounter === "none" ? "unmounted" : "readWrite", freeBytes: free,
                 info: disk(name, device, volume, "SanDisk Extreme", size, false) }
    }
    property FakeList drives: FakeList {
        items: [
            drive("disk4s1", "/dev/sdb1", "Photos", 500107862016, "corvane", 212000000000),
            drive("disk5s2", "/dev/sdc2", "Archive", 2000398934016, "system", 84000000000),
            drive("disk6s1", "/dev/sdd1", "Travel", 64000000000, "none", 0),
        ]
    }
    property FakeList toolDisks: FakeList {
        items: [
            disk("disk4", "/dev/sdb", "", "SanDisk Extreme", 500107862016, true),
            disk("disk4s1", "/dev/sdb1", "Photos", "SanDisk Extreme", 500107862016, false),
            disk("disk5", "/dev/sdc", "", "WD Elements", 2000398934016, true),
            disk("disk5s2", "/dev/sdc2", "Archive", "WD Elements", 2000398934016, false),
            disk("disk6", "/dev/sdd", "", "", 64000000000, true),
        ]
    }
}
