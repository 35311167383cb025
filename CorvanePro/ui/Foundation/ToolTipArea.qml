import QtQuick
import CorvanePro.Foundation
import QtQuick.Controls
import QtQuick.Window

// A tooltip on the parent while the pointer rests on it (none when empty,
// and none once the parent has left its window, as a card going away may
// still be hovered).
HoverHandler {
    id: hover
    property string text
    property ToolTip tip: ToolTip {
        parent: hover.parent
        text: hover.text
        visible: hover.hovered && hover.text !== "" && !!hover.parent && hover.parent.Window.window !== null
        delay: 600
    }
}
