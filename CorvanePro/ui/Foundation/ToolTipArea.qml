import QtQuick
import CorvanePro.Foundation
import QtQuick.Controls

// A tooltip on the parent while the pointer rests on it (none when empty).
HoverHandler {
    id: hover
    property string text
    property ToolTip tip: ToolTip {
        parent: hover.parent
        text: hover.text
        visible: hover.hovered && hover.text !== ""
        delay: 600
    }
}
