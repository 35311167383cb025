import QtQuick
import CorvanePro.Shell
// A drive's card growing into its panel, caught on the way (the picture
// is taken while the spring still runs).
MainContent {
    id: scene
    width: 1000; height: 680
    model: FakeDrives { ejected: [] }
    settings: QtObject { property bool onboardingDone: true; property var awakeDrives: []; property var readOnlyDrives: []; property var driveSpeeds: ({}) }
    Timer {
        interval: 200; running: true
        onTriggered: scene.openDrive("disk5s1")
    }
}
