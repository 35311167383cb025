import QtQuick
// The drive model's disks and NTFS drives as the disk panes see them:
// a 64 GB disk with an EFI partition, an NTFS and an exFAT volume; an
// empty 128 GB disk; the disk holding the system; a second EFI partition.
QtObject {
    property var mounted: []
    function mount(bsdName, force) { mounted = mounted.concat([bsdName]) }
    property FakeList drives: FakeList {
        items: [
            { bsdName: "disk4s2", name: "Photos", deviceName: "/dev/sdb2", status: "readWrite", mounter: "corvane",
              totalBytes: 40000000000, freeBytes: 12000000000, usedFraction: 0.7 },
        ]
    }
    property FakeList toolDisks: FakeList {
        items: [
            { bsdName: "disk4", wholeBSDName: "disk4", deviceName: "/dev/sdb", model: "SanDisk Extreme", volumeName: "",
              fileSystem: "", volumeKind: "", mediaContent: "GUID_partition_scheme", mediaSize: 64000000000, isWhole: true, isNTFS: false },
            { bsdName: "disk4s1", wholeBSDName: "disk4", deviceName: "/dev/sdb1", model: "SanDisk Extreme", volumeName: "EFI",
              fileSystem: "FAT32", volumeKind: "msdos", mediaContent: "c12a7328-f81f-11d2-ba4b-00a0c93ec93b", mediaSize: 209715200, isWhole: false, isNTFS: false },
            { bsdName: "disk4s2", wholeBSDName: "disk4", deviceName: "/dev/sdb2", model: "SanDisk Extreme", volumeName: "Photos",
              fileSystem: "NTFS", volumeKind: "ntfs", mediaContent: "Windows_NTFS", mediaSize: 40000000000, isWhole: false, isNTFS: true },
            { bsdName: "disk4s3", wholeBSDName: "disk4", deviceName: "/dev/sdb3", model: "SanDisk Extreme", volumeName: "CAMERA",
              fileSystem: "exFAT", volumeKind: "exfat", mediaContent: "Windows_NTFS", mediaSize: 20000000000, isWhole: false, isNTFS: false },
            { bsdName: "disk5", wholeBSDName: "disk5", deviceName: "/dev/sdc", model: "Samsung T7", volumeName: "",
              fileSystem: "", volumeKind: "", mediaContent: "", mediaSize: 128000000000, isWhole: true, isNTFS: false },
            { bsdName: "disk6", wholeBSDName: "disk6", deviceName: "/dev/sdd", model: "System Disk", volumeName: "",
              fileSystem: "", volumeKind: "", mediaContent: "GUID_partition_scheme", mediaSize: 256000000000, isWhole: true, isNTFS: false },
            { bsdName: "disk7s1", wholeBSDName: "disk7", deviceName: "/dev/sde1", model: "", volumeName: "",
              fileSystem: "FAT32", volumeKind: "msdos", mediaContent: "EFI", mediaSize: 209715200, isWhole: false, isNTFS: false },
        ]
    }
}
