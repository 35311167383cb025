import QtQuick
import CorvanePro.Shell
// One NTFS drive and the other drives below it: one unplugged without
// ejecting, a spinning one kept awake.
MainContent {
    width: 1000; height: 680
    model: FakeDrives {
        drives: [set.readWrite]
        mountedCount: 1
        ejected: []
    }
    settings: QtObject { property bool onboardingDone: true; property var awakeDrives: ["C3D4"] }
}
