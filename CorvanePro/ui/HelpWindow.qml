import QtQuick
import QtQuick.Window
import CorvanePro.Foundation
import CorvanePro.Shell
import CorvanePro.Core
import CorvanePro.Windows

// The help window; it sets no motion switch, so its views see motion on.
Window {
    id: help
    objectName: "help"
    width: 600
    height: 660
    minimumWidth: 560
    minimumHeight: 520
    title: Texts.language < 0 ? "" : qsTr("%1 Help").arg(AppInfo.displayName)
    HelpContent {
        anchors.fill: parent
        openTopics: ["start"]
        setup: SetupAssistant
        onOpenExtensionSettings: Shell.showSetup()
    }
    Shortcut { sequence: "Ctrl+M"; onActivated: MainWindow.minimiseKeyWindow() }
}
