import QtQuick
import CorvanePro.Shell
import CorvanePro.Core
import CorvanePro.Windows

// The main window's view on the application's objects, over the window's
// own backdrop.
MainContent {
    objectName: "rootView"
    drawsBackdrop: false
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
