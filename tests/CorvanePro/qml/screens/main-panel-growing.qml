import QtQuick
import CorvanePro.Shell
// A drive's card growing into its panel, caught on the way: the card is
// opened once the window has settled (the picture program calls change),
// and the picture is taken while the spring still runs, once the panel
// shows (caught).
MainContent {
    id: scene
    width: 1000; height: 680
    model: FakeDrives { ejected.items: [] }
    settings: QtObject { property bool onboardingDone: true }
    function change() { scene.openDrive("disk5s1") }
    function caught() {
        for (var i = 0; i < children.length; ++i)
            if (children[i].objectName === "drivePanel")
                return !!children[i].item && children[i].item.opacity >= 0.6
        return false
    }
}
