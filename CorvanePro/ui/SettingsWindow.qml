import QtQuick
import QtQuick.Window
import CorvanePro.Foundation
import CorvanePro.Shell

Window {
    id: settingsWindow
    objectName: "settings"
    width: 640
    height: 520
    title: appDisplayName
    property bool motionEnabled: Theme.motionSwitch(Desktop.reduceMotion, appSettings.reduceMotion)
    SettingsContent { anchors.fill: parent }
    Shortcut { sequence: "Ctrl+M"; onActivated: mainWindow.minimiseKeyWindow() }
    Shortcut { sequence: StandardKey.HelpContents; onActivated: shell.showHelp() }
}
