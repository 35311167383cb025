import QtQuick
import QtQuick.Window
import CorvanePro.Foundation
import CorvanePro.Shell
import CorvanePro.Core
import CorvanePro.Windows

// The main window: its content is made anew when the language changes.
Window {
    id: main
    objectName: "main"
    width: 1000
    height: 680
    minimumWidth: 900
    minimumHeight: 640
    visible: true
    title: AppInfo.displayName
    color: Theme.dark ? "#030820" : "#E3EAFF"
    property bool motionEnabled: Theme.motionSwitch(Desktop.reduceMotion, AppSettings.reduceMotion)
    // wholly covered by other windows, as the display server tells (WindowCover)
    property bool covered: false

    Loader {
        id: content
        anchors.fill: parent
        focus: true
        sourceComponent: page
    }
    Component {
        id: page
        MainContent {
            objectName: "rootView"
            model: AppModel
            settings: AppSettings
            tools: ToolCenter
            checker: UpdateChecker
            vaults: VaultHandoff
            setup: SetupAssistant
            onOpenUpdate: (url) => Shell.openUpdatePage(url)
            onOpenHelp: Shell.showHelp()
            onOpenSettings: Shell.showSettings()
        }
    }
    // the extension's settings, asked for from another window, are the wizard's
    Connections {
        target: Shell
        function onSetupRequested() { if (content.item) content.item.showSetup = true }
    }
    Connections {
        target: AppSettings
        function onLanguageChanged() {
            content.sourceComponent = null
            content.sourceComponent = page
        }
    }
    Shortcut { sequence: "Ctrl+M"; onActivated: MainWindow.minimiseKeyWindow() }
    // Qt 6.4's qmllint does not know QtQuick's StandardKey
    Shortcut { sequence: StandardKey.HelpContents; onActivated: Shell.showHelp() } // qmllint disable unqualified
    // Qt 6.4's qmllint does not know QtQuick's StandardKey
    Shortcut { sequence: StandardKey.Preferences; onActivated: Shell.showSettings() } // qmllint disable unqualified
    Component.onCompleted: MainWindow.attach(main)
}
