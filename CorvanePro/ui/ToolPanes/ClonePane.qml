import QtQuick
import CorvanePro.Foundation

// A pane of the tools window.
//   tools: ToolCenter; model: AppModel; settings: AppSettings
Item {
    property var tools: null
    property var model: null
    property var settings: null
}
