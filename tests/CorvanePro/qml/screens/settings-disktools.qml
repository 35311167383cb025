import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell
// The settings window scrolled to its end: Good to know and Disk tools,
// with the helper enabled.
SettingsContent {
    id: view
    width: 560; height: 680
    model: QtObject {
        property string extensionState: "disabled"
        property FakeList drives: FakeList {}
        function bitLockerWriteAllowed() { return false }
        function setBitLockerWriteAllowed(on) { return true }
    }
    settings: QtObject {
        property bool launchAtLogin: false
        property bool showMenuBarExtra: true
        property bool notifyOnMount: true
        property bool notifyOnEject: true
        property bool reduceMotion: false
        property string appearance: "dark"
        property string language: "french"
        property var readOnlyDrives: []
        function pushDriveSetsToGate() {}
    }
    setup: FakeSetup { helperState: "enabled" }
    // once the window is up (the picture program calls begin)
    function begin() { const f = view.children[1]; f.contentY = f.contentHeight - f.height }
}
