pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation
import QtQuick.Controls
import QtQuick.Window

// A tooltip on the parent once the pointer has rested on it a moment (none
// when empty). It opens only while the parent is still in its window: a
// card laid out anew or going away may be hovered as it leaves. A disabled
// parent (a column under the tools window or a drive panel) shows none: the
// handler is still told of the pointer passing over what covers it.
HoverHandler {
    id: hover
    property string text
    readonly property bool wanted: hovered && text !== "" && !!parent && parent.enabled
    onWantedChanged: {
        if (wanted) {
            wait.restart()
        } else {
            wait.stop()
            if (tip)
                tip.close()
        }
    }
    property Timer wait: Timer {
        interval: 600
        onTriggered: {
            if (hover.wanted && hover.parent && hover.parent.Window.window) {
                if (!hover.tip)
                    hover.tip = hover.tipView.createObject(hover, { parent: hover.parent })
                hover.tip.open()
            }
        }
    }
    // made the first time it opens: a window shows many areas and few tips
    property ToolTip tip: null
    property Component tipView: Component {
        ToolTip { text: hover.text }
    }
}
