import QtQuick
import QtQuick.Window
import CorvanePro.Foundation
import CorvanePro.Shell
import CorvanePro.Core
import CorvanePro.Windows

// The tray icon's popup window; it closes when it loses the focus.
Window {
    id: popup
    objectName: "menuBarPopup"
    flags: Qt.Tool | Qt.FramelessWindowHint | Qt.WindowStaysOnTopHint
    width: 340
    height: content.implicitHeight
    color: "transparent"
    property bool motionEnabled: Theme.motionSwitch(Desktop.reduceMotion, AppSettings.reduceMotion)
    // wholly covered by other windows, as the display server tells (WindowCover)
    property bool covered: false
    onActiveChanged: if (!active && visible) hide()

    MenuBarContent {
        id: content
        model: AppModel
        onOpenMainWindow: Shell.openMainWindow()
        onOpenSettings: Shell.showSettings()
        onQuit: Shell.quit()
    }
}
