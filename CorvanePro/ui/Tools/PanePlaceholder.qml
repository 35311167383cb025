import QtQuick
import CorvanePro.Foundation
import CorvanePro.Tools

// The pane of a tool whose views come later: its description only.
Item {
    id: root
    property var tools: null
    property var model: null
    property var settings: null
    property string kind: ""
    implicitHeight: text.implicitHeight
    PaneText {
        id: text
        objectName: "placeholderText"
        text: ToolTable.subtitle(root.kind)
    }
}
