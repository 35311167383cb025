import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// A switch row on a card: a gradient tile with the symbol, the title and an
// optional wrapping detail, and the switch at the end. The switch shows
// isOn; a flip only asks (turned), the owner writes the setting.
Item {
    id: row
    property string symbol
    property var colors: Theme.skyPalette
    property string title
    property string detail: ""
    property bool isOn: false
    signal turned(bool on)
    implicitWidth: 400
    implicitHeight: Math.max(texts.implicitHeight, 28, toggle.height) + 18

    CardBackground { anchors.fill: parent }
    Item {
        id: tile
        x: 14; width: 28; height: 28
        anchors.verticalCenter: parent.verticalCenter
        Fill { anchors.fill: parent; radius: 8; colors: row.colors }
        SymbolIcon { anchors.centerIn: parent; symbol: row.symbol; pointSize: 13; color: "white" }
    }
    Column {
        id: texts
        anchors.left: tile.right; anchors.leftMargin: 12
        anchors.right: toggle.left; anchors.rightMargin: 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 2
        Text {
            objectName: "title"
            width: parent.width; wrapMode: Text.Wrap
            text: row.title; color: Theme.primary
            font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
        }
        Text {
            objectName: "detail"
            visible: row.detail !== ""
            width: parent.width; wrapMode: Text.Wrap
            text: row.detail; color: Theme.secondary
            font.pointSize: 0.75 * 11.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        }
    }
    ToggleSwitch {
        id: toggle
        objectName: "toggle"
        anchors.right: parent.right; anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        checked: row.isOn
        onToggled: {
            const want = checked
            checked = Qt.binding(() => row.isOn)
            row.turned(want)
        }
    }
}
