import QtQuick
import CorvanePro.Foundation
import CorvanePro.Tools

// An explanatory text of a pane: 12.5 points, medium, rounded, secondary,
// wrapping to its full height.
Text {
    width: parent ? parent.width : implicitWidth
    wrapMode: Text.Wrap
    font.pointSize: 0.75 * 12.5
    font.weight: Font.Medium
    font.family: Theme.roundedFamily
    color: Theme.secondary
}
