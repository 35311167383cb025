import QtQuick
import CorvanePro.Foundation
import CorvanePro.Shell

// The set-up wizard over the main view, loaded by its address only when
// it is shown (see ToolsLayer.qml).
//   host: the main view (MainContent)
SetupWizard {
    id: wizard
    readonly property LayerLoader layerLoader: parent as LayerLoader
    readonly property var host: layerLoader ? layerLoader.host : null
    startAtExtension: !!host && !!host.settings && !!host.settings.onboardingDone
    diskAccessStep: 2
    optionsStep: 3
    model: host ? host.model : null
    settings: host ? host.settings : null
    setup: host ? host.setup : null
    onFinish: host.finishSetup()
    opacity: !!host && host.setupShown && shown ? 1 : 0
    scale: !!host && host.setupShown && shown ? 1 : 1.04
    property bool shown: false
    Component.onCompleted: shown = true
    Behavior on opacity { NumberAnimation { duration: 350 } }
    Behavior on scale { Spring { response: 0.7; dampingFraction: 0.86 } }
}
