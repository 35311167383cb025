import QtQuick
import QtQuick.Window
import CorvanePro.Foundation
import CorvanePro.Shell

// The main window: its content is made anew when the language changes.
Window {
    id: main
    objectName: "main"
    width: 1000
    height: 680
    minimumWidth: 900
    minimumHeight: 640
    visible: true
    title: appDisplayName
    color: Theme.dark ? "#030820" : "#E3EAFF"
    property bool motionEnabled: Theme.motionSwitch(Desktop.reduceMotion, appSettings.reduceMotion)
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
            model: appModel
            settings: appSettings
            tools: toolCenter
            checker: updateChecker
            vaults: vaultHandoff
            setup: setupAssistant
            onOpenUpdate: (url) => shell.openUpdatePage(url)
            onOpenHelp: shell.showHelp()
            onOpenSettings: shell.showSettings()
        }
    }
    // the extension's settings, asked for from another window, are the wizard's
    Connections {
        target: shell
        function onSetupRequested() { if (content.item) content.item.showSetup = true }
    }
    Connections {
        target: appSettings
        function onLanguageChanged() {
            content.sourceComponent = null
            content.sourceComponent = page
        }
    }
    Shortcut { sequence: "Ctrl+M"; onActivated: mainWindow.minimiseKeyWindow() }
    // Qt 6.4's qmllint does not know QtQuick's StandardKey
    Shortcut { sequence: StandardKey.HelpContents; onActivated: shell.showHelp() } // qmllint disable unqualified
    // Qt 6.4's qmllint does not know QtQuick's StandardKey
    Shortcut { sequence: StandardKey.Preferences; onActivated: shell.showSettings() } // qmllint disable unqualified
    Component.onCompleted: mainWindow.attach(main)
}
