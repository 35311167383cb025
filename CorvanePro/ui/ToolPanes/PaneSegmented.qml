pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation
import CorvanePro.ToolPanes

// Two segments side by side; the chosen one raised. picked(index) reports a click.
Item {
    id: root
    property var labels: []
    property int current: 0
    signal picked(int index)
    implicitWidth: 420
    implicitHeight: 28
    // each segment as wide as its text asks, the rest shared out evenly
    readonly property var textWidths: labels.map(l => metrics.advanceWidth(l) + 24)
    readonly property real textTotal: textWidths.reduce((a, b) => a + b, 0)
    function segmentWidth(i) {
        const n = Math.max(1, labels.length), inner = width - 4
        if (textTotal <= 0) return inner / n
        return textWidths[i] + (inner - textTotal) / n
    }
    function segmentX(i) { let x = 2; for (let k = 0; k < i; ++k) x += segmentWidth(k); return x }
    FontMetrics { id: metrics; font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily }
    opacity: enabled ? 1 : 0.45

    Rectangle { anchors.fill: parent; radius: 8; color: Theme.alpha(Theme.primary, 0.08) }
    Rectangle {
        x: root.segmentX(root.current)
        y: 2
        width: root.segmentWidth(root.current); height: root.height - 4
        radius: 6
        color: Theme.dark ? "#5A5A60" : "white"
        Behavior on x { Spring { response: 0.3; dampingFraction: 0.85 } }
        Behavior on width { Spring { response: 0.3; dampingFraction: 0.85 } }
    }
    Row {
        anchors.fill: parent
        anchors.margins: 2
        Repeater {
            model: root.labels
            delegate: Item {
                id: segment
                required property var modelData
                required property int index
                objectName: "segment_" + segment.index
                width: root.segmentWidth(segment.index); height: root.height - 4
                Text {
                    anchors.centerIn: parent
                    width: parent.width - 8
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    text: segment.modelData
                    font.pointSize: 0.75 * 12; font.weight: Font.Medium; font.family: Theme.roundedFamily
                    color: Theme.primary
                }
                TapHandler { enabled: root.enabled; onTapped: root.picked(segment.index) }
            }
        }
    }
}
