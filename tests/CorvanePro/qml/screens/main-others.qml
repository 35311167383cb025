import QtQuick
import CorvanePro.Shell
// One NTFS drive and the other drives below it: one unplugged without
// ejecting, a spinning one kept awake.
MainContent {
    width: 1000; height: 680
    model: FakeDrives {
        id: fakeDrives
        drives.items: [fakeDrives.set.readWrite]
        mountedCount: 1
        ejected.items: []
        awakeDrives: ["C3D4"]
    }
    settings: QtObject { property bool onboardingDone: true; }
}
