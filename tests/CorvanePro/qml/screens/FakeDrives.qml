import QtQuick
import CorvanePro.Foundation
// A drive list as the drive model publishes it.
QtObject {
    property bool extensionEnabled: true
    property var drives: [
        { name: "Photos", deviceName: "/dev/sdb1", status: "readWrite", usedFraction: 0.62 },
        { name: "Archive", deviceName: "/dev/sdc1", status: "readOnly", usedFraction: 0.91 },
        { name: "Backup", deviceName: "/dev/sdd2", status: "working", statusText: Texts.pick("Mounting…", "Montage…", "Montando…"), usedFraction: 0.18 },
        { name: "Travel", deviceName: "/dev/sde1", status: "lockedBitLocker", usedFraction: 0 },
        { name: "Camera", deviceName: "/dev/sdf1", status: "error", usedFraction: 0.4 },
    ]
}
