import QtQuick
import CorvanePro.Shell
// A drive's panel open over the blurred main column.
MainContent {
    width: 1000; height: 680
    model: FakeDrives { ejected.items: [] }
    settings: QtObject { property bool onboardingDone: true }
    // once the window is up and laid out (the picture program calls begin)
    function begin() { openDrive("disk5s1") }
}
