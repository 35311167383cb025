import QtQuick
import CorvanePro.Foundation

// The tools window layer over the main window.
//   tools: ToolCenter; model: AppModel; settings: AppSettings
//   initialTool: the tool it opens at ("speed", "wipe", "defrag", "format", "clone", "rescue", ...)
Item {
    id: toolsView
    property var tools: null
    property var model: null
    property var settings: null
    property string initialTool: "speed"
    signal close()
}
