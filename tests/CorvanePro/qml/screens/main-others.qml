import QtQuick
import CorvanePro.Shell
// One NTFS drive and the other drives below it: one unplugged without
// ejecting, a spinning one kept awake.
MainContent {
    width: 1000; height: 680
    model: FakeDrives {
        drives: [ { bsdName: "disk4s1", name: "Photos", deviceName: "/dev/sdb1", status: "readWrite", mounter: "corvane", usedFraction: 0.62 } ]
        mountedCount: 1
        ejected: []
    }
    settings: QtObject { property bool onboardingDone: true; property var awakeDrives: ["C3D4"] }
}
