import QtQuick
import QtQuick.Window
import CorvanePro.Foundation
import CorvanePro.Shell

Window {
    id: settingsWindow
    objectName: "settings"
    width: 560
    height: 680
    minimumWidth: 560; maximumWidth: 560
    minimumHeight: 680; maximumHeight: 680
    title: Texts.language < 0 ? "" : Texts.pick("Settings", "Réglages", "Ajustes")
    property bool motionEnabled: Theme.motionSwitch(Desktop.reduceMotion, appSettings.reduceMotion)
    SettingsContent {
        anchors.fill: parent
        model: appModel
        settings: appSettings
        setup: setupAssistant
        version: Qt.application.version
        onOpenExtensionSettings: shell.showSetup()
    }
    Shortcut { sequence: "Ctrl+M"; onActivated: mainWindow.minimiseKeyWindow() }
    Shortcut { sequence: StandardKey.HelpContents; onActivated: shell.showHelp() }
}
