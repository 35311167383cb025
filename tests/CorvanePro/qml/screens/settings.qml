import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell
// The settings window: three drives kept read-only (one plugged in), the
// helper not set up after a cancelled attempt.
SettingsContent {
    width: 560; height: 680
    version: "1.4"
    model: QtObject {
        property string extensionState: "enabled"
        property FakeList drives: FakeList { items: [ { volumeKey: "5A1C-77E0", volumeName: "Holiday" } ] }
        function bitLockerWriteAllowed() { return false }
        function setBitLockerWriteAllowed(on) { return true }
    }
    settings: QtObject {
        property bool launchAtLogin: true
        property bool showMenuBarExtra: true
        property bool notifyOnMount: true
        property bool notifyOnEject: false
        property bool reduceMotion: false
        property string appearance: "system"
        property string language: "system"
        property var readOnlyDrives: ["Backup 2019|500107862016", "5A1C-77E0", "01D9C2F4B7A3E210"]
        function pushDriveSetsToGate() {}
    }
    setup: FakeSetup { helperState: "not registered"; helperProblem: "User canceled. [systemctl 126]" }
}
