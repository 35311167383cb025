import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell
// The set-up wizard over the main window, at step 3 (options).
Item {
    id: scene
    width: 1000; height: 680
    property QtObject setup: FakeSetup { helperState: "not registered" }
    MainContent {
        anchors.fill: parent
        model: FakeDrives { extensionState: "disabled"; extensionEnabled: false }
        settings: QtObject { property bool onboardingDone: true }
        tools: QtObject { property string running: ""; property QtObject presetRuns: QtObject { property var autoRunNote: null } }
        checker: null
    }
    SetupWizard {
        id: wizard
        anchors.fill: parent
        model: QtObject { property string extensionState: "disabled"; function checkExtension() {} }
        settings: QtObject {
            property bool notifyOnMount: true
            property bool notifyOnEject: true
            property bool launchAtLogin: false
        }
        setup: scene.setup
        Component.onCompleted: { go(3) }
    }
}
