import QtQuick
import CorvanePro.Foundation
import QtQuick.Controls

// A fact of a drive: symbol, label, and the value on one line, elided in
// the middle and selectable.
Item {
    id: root
    property string symbol
    property string label
    property string value
    implicitWidth: 18 + 10 + labelText.implicitWidth + 12 + valueText.implicitWidth
    implicitHeight: Math.max(labelText.implicitHeight, valueText.implicitHeight)

    SymbolIcon {
        id: icon
        width: 18
        anchors.verticalCenter: labelText.verticalCenter
        symbol: root.symbol; pointSize: 12; color: Theme.hierarchicalSecondary
    }
    Text {
        id: labelText
        x: 28
        text: root.label
        font.pointSize: 0.75 * (12.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
        color: Theme.secondary
    }
    TextEdit {
        id: valueText
        objectName: "value"
        readonly property real room: root.width - (labelText.x + labelText.implicitWidth + 12)
        anchors.right: parent.right
        anchors.baseline: labelText.baseline
        width: Math.min(implicitWidth, Math.max(0, room))
        text: metrics.elidedText
        readOnly: true; selectByMouse: true
        font.pointSize: 0.75 * (12.5); font.weight: Font.DemiBold; font.family: Theme.roundedFamily
        color: Theme.primary
        horizontalAlignment: TextEdit.AlignRight
        TextMetrics {
            id: metrics
            font: valueText.font
            text: root.value
            elide: Qt.ElideMiddle
            elideWidth: Math.max(0, valueText.room)
        }
        // the full value is what a copy takes
        Keys.onPressed: (event) => {
            if (event.matches(StandardKey.Copy)) { clip.text = root.value; clip.selectAll(); clip.copy(); event.accepted = true }
        }
        TextEdit { id: clip; visible: false }
    }
}
