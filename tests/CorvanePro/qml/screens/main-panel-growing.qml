import QtQuick
import CorvanePro.Shell
// A drive's card growing into its panel, caught on the way (the picture
// is taken while the spring still runs).
MainContent {
    id: scene
    width: 1000; height: 680
    model: FakeDrives { ejected: [] }
    settings: QtObject { property bool onboardingDone: true; property var awakeDrives: []; property var readOnlyDrives: []; property var driveSpeeds: ({}) }
    // the picture is of the growth under way, once the card has been drawn
    property bool moving: true
    property bool ready: false
    Timer {
        interval: 200; running: true
        onTriggered: { scene.openDrive("disk5s1"); scene.ready = true }
    }
}
