import QtQuick
import CorvanePro.Foundation
import CorvanePro.Tools

// The tools window over the main view. The main view loads this file by
// its address the first time the tools window is asked for, so that the
// tools and their panes are not read before the window's first frame.
//   host: the main view (MainContent): the tools, models and the tool to
//   open at are its own, and closing sets its showTools
ToolsView {
    readonly property LayerLoader layerLoader: parent as LayerLoader
    readonly property var host: layerLoader ? layerLoader.host : null
    tools: host ? host.tools : null
    model: host ? host.model : null
    settings: host ? host.settings : null
    initialTool: host ? host.toolToOpen : "speed"
    onClose: host.showTools = false
    opacity: 0
    scale: 1.03
    Component.onCompleted: { opacity = 1; scale = 1 }
    Behavior on opacity { NumberAnimation { duration: 300 } }
    Behavior on scale { Spring { response: 0.7; dampingFraction: 0.86 } }
}
