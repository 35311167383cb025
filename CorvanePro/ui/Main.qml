import QtQuick
import QtQuick.Window
import CorvanePro.Foundation
import CorvanePro.Core
import CorvanePro.Windows

// The main window: its view is made anew when the language changes.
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
    // the view is made and in the window, with the backdrop
    readonly property bool viewShown: content.status === Loader.Ready
    // the view (MainContent), once made: its type is not read before then
    readonly property var view: content.item

    // The window's first frame is its ground alone, out as soon as the
    // window is: the view (its files read, its objects made) and the
    // backdrop come in the frames after. The view is made again at once
    // when the language changes.
    AuroraBackground {
        anchors.fill: parent
        visible: main.viewShown
        accent: main.view ? main.view.windowPalette : []
    }
    Loader {
        id: content
        anchors.fill: parent
        focus: true
        active: false
        source: "MainView.qml"
        // the wizard asked for before the view was made
        property bool setupAsked: false
        onLoaded: {
            if (setupAsked)
                item.showSetup = true
        }
    }
    Connections {
        target: main
        enabled: !content.active
        // the window's first frame is out
        function onFrameSwapped() { content.active = true }
    }
    // the extension's settings, asked for from another window, are the wizard's
    Connections {
        target: Shell
        function onSetupRequested() {
            if (main.view)
                main.view.showSetup = true
            else
                content.setupAsked = true
        }
    }
    Connections {
        target: AppSettings
        function onLanguageChanged() {
            content.active = false
            content.active = true
        }
    }
    Shortcut { sequence: "Ctrl+M"; onActivated: MainWindow.minimiseKeyWindow() }
    // Qt 6.4's qmllint does not know QtQuick's StandardKey
    Shortcut { sequence: StandardKey.HelpContents; onActivated: Shell.showHelp() } // qmllint disable unqualified
    // Qt 6.4's qmllint does not know QtQuick's StandardKey
    Shortcut { sequence: StandardKey.Preferences; onActivated: Shell.showSettings() } // qmllint disable unqualified
    Component.onCompleted: MainWindow.attach(main)
}
