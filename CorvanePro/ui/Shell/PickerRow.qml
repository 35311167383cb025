pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation

// A labelled segmented picker on a card row: the label at the start, the
// choices at the end in a capsule 280 wide. value shows; a click only asks.
Item {
    id: row
    property string label
    property var options: []     // [{ value, text }]
    property string value
    signal chosen(string value)
    implicitHeight: 30 + 18

    CardBackground { anchors.fill: parent }
    Text {
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        text: row.label
        color: Theme.primary
        font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
    }
    Rectangle {
        id: track
        width: 280; height: 28
        anchors.right: parent.right; anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        radius: 8
        color: Theme.alpha(Theme.primary, 0.07)
        Row {
            anchors.fill: parent; anchors.margins: 2
            Repeater {
                model: row.options
                Rectangle {
                    id: option
                    required property var modelData
                    objectName: "option_" + option.modelData.value
                    readonly property bool selected: option.modelData.value === row.value
                    width: (track.width - 4) / Math.max(1, row.options.length); height: track.height - 4
                    radius: 6
                    color: selected ? (Theme.dark ? Qt.rgba(1, 1, 1, 0.22) : "white") : "transparent"
                    border.width: selected ? 0.5 : 0
                    border.color: Theme.alpha(Theme.primary, 0.12)
                    Text {
                        anchors.centerIn: parent
                        width: parent.width - 6
                        horizontalAlignment: Text.AlignHCenter
                        elide: Text.ElideRight
                        text: option.modelData.text
                        color: Theme.primary
                        font.pointSize: 0.75 * 12; font.weight: parent.selected ? Font.DemiBold : Font.Medium
                        font.family: Theme.roundedFamily
                    }
                    MouseArea { anchors.fill: parent; onClicked: row.chosen(option.modelData.value) }
                }
            }
        }
    }
}
