import QtQuick
import CorvanePro.Drives

// The panel of the drive shown over the main view, loaded by its address
// the first time a drive is opened (see ToolsLayer.qml).
//   host: the main view (MainContent)
DriveDetailView {
    readonly property LayerLoader layerLoader: parent as LayerLoader
    readonly property var host: layerLoader ? layerLoader.host : null
    drive: host ? host.shownDrive : null
    // going away: the clicks are for the window beneath
    enabled: !!host && host.panelOpen
    model: host ? host.model : null
    settings: host ? host.settings : null
    tools: host ? host.tools : null
    onClose: host.closePanel()
    opacity: 0
    scale: 0.92
    transform: Translate {}
}
