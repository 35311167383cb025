import QtQuick
import CorvanePro.Shell
// The main window with no NTFS drive: the empty state and the other drives
// below it; the extension is not enabled yet.
MainContent {
    width: 1000; height: 680
    model: FakeDrives {
        drives.items: []
        mountedCount: 0
        writableCount: 0
        extensionState: "disabled"
        pulledVolumes: ({})
        ejected.items: []
    }
    settings: QtObject { property bool onboardingDone: true }
}
