import QtQuick
import QtQuick.Window
import CorvanePro.Foundation
import CorvanePro.Shell
import CorvanePro.Core
import CorvanePro.Windows

Window {
    id: settingsWindow
    objectName: "settings"
    // as tall as the content wants where the screen has room, else as
    // tall as the screen lets it be: the content scrolls
    width: 560
    height: Math.max(minimumHeight, Math.min(680, Screen.desktopAvailableHeight - 60))
    minimumWidth: 560; maximumWidth: 560
    minimumHeight: 360; maximumHeight: 680
    title: Texts.language < 0 ? "" : qsTr("Settings")
    property bool motionEnabled: Theme.motionSwitch(Desktop.reduceMotion, AppSettings.reduceMotion)
    // wholly covered by other windows, as the display server tells (WindowCover)
    property bool covered: false
    SettingsContent {
        anchors.fill: parent
        model: AppModel
        settings: AppSettings
        setup: SetupAssistant
        version: Qt.application.version
        onOpenExtensionSettings: Shell.showSetup()
    }
    Shortcut { sequence: "Ctrl+M"; onActivated: MainWindow.minimiseKeyWindow() }
    // Qt 6.4's qmllint does not know QtQuick's StandardKey
    Shortcut { sequence: StandardKey.HelpContents; onActivated: Shell.showHelp() } // qmllint disable unqualified
}
