pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Layouts
import CorvanePro.Foundation

// Equally wide chips for a small set of values, as many columns of at
// least 96 points as fit, the chosen one filled with the palette.
//   choices: the values; selection: the chosen one; title(v): its text
Item {
    id: root
    property var choices: []
    property var selection
    property var colors: Theme.skyPalette
    property var title: function (v) { return String(v) }
    signal picked(var value)
    implicitWidth: 420
    implicitHeight: grid.implicitHeight

    readonly property int columns: Math.max(1, Math.min(choices.length, Math.floor((width + 8) / (96 + 8))))
    // every chip as wide, also on a last row that is not full
    readonly property real chipWidth: Math.max(0, (width - 8 * (columns - 1)) / columns)

    GridLayout {
        id: grid
        width: parent.width
        columns: root.columns
        rowSpacing: 8
        columnSpacing: 8
        Repeater {
            model: root.choices
            AbstractButtonChip {}
        }
    }
    component AbstractButtonChip: Item {
        id: chip
        required property var modelData
        required property int index
        readonly property bool on: modelData === root.selection
        objectName: "chip_" + modelData
        Layout.fillWidth: true
        Layout.preferredWidth: root.chipWidth
        Layout.maximumWidth: root.chipWidth
        Layout.minimumWidth: 0
        implicitHeight: label.implicitHeight + 14
        Rectangle {
            anchors.fill: parent
            radius: 10
            color: Theme.alpha(Theme.primary, 0.06)
            border.width: 0.8
            border.color: chip.on ? Qt.rgba(1, 1, 1, 0.3) : Theme.alpha(Theme.primary, 0.1)
        }
        Fill {
            anchors.fill: parent
            radius: 10
            colors: root.colors
            opacity: chip.on ? 1 : 0
            Behavior on opacity { Spring { response: 0.25; dampingFraction: 0.8 } }
        }
        Text {
            id: label
            objectName: "chipLabel"
            anchors.centerIn: parent
            width: parent.width - 8
            horizontalAlignment: Text.AlignHCenter
            text: Texts.language < 0 ? "" : root.title.call(null, chip.modelData)
            elide: Text.ElideRight
            fontSizeMode: Text.HorizontalFit
            minimumPointSize: 0.75 * 12 * 0.8
            font.pointSize: 0.75 * 12; font.bold: true; font.family: Theme.roundedFamily
            color: chip.on ? "white" : Theme.primary
        }
        MouseArea {
            anchors.fill: parent
            enabled: root.enabled
            onClicked: {
                if (!chip.on) {
                    // reported first, so an owner's binding of selection stays
                    root.picked(chip.modelData)
                    if (root.selection !== chip.modelData)
                        root.selection = chip.modelData
                }
            }
        }
    }
}
