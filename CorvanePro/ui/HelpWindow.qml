import QtQuick
import QtQuick.Window
import CorvanePro.Foundation
import CorvanePro.Shell

// The help window; it sets no motion switch, so its views see motion on.
Window {
    id: help
    objectName: "help"
    width: 600
    height: 660
    minimumWidth: 560
    minimumHeight: 520
    title: Texts.language < 0 ? "" : qsTr("%1 Help").arg(appDisplayName)
    HelpContent {
        anchors.fill: parent
        openTopics: ["start"]
        setup: setupAssistant
        onOpenExtensionSettings: shell.showSetup()
    }
    Shortcut { sequence: "Ctrl+M"; onActivated: mainWindow.minimiseKeyWindow() }
}
