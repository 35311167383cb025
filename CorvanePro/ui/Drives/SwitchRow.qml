import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// One switch of the drive panel: a symbol, a title (and a line of detail)
// and a small switch at the end. The switch shows `on`; a flip only asks.
Item {
    id: row
    property string symbol
    property string title
    property string detail: ""
    property bool on: false
    signal turned(bool on)
    implicitHeight: Math.max(texts.implicitHeight, toggle.implicitHeight)

    ToolTipArea { text: row.detail }
    SymbolIcon {
        id: icon
        width: 18
        anchors.verticalCenter: parent.verticalCenter
        symbol: row.symbol; pointSize: 12; color: Theme.secondary
    }
    Column {
        id: texts
        x: 28
        width: row.width - x - toggle.width - 8
        anchors.verticalCenter: parent.verticalCenter
        spacing: 1
        Text {
            width: parent.width; wrapMode: Text.Wrap
            text: row.title; color: Theme.primary
            font.pointSize: 0.75 * (12.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
        }
        // one line: a longer sentence (French, Spanish) is set a little
        // smaller rather than cut off; the tooltip holds it whole
        Text {
            objectName: "detail"
            visible: row.detail !== ""
            width: parent.width; elide: Text.ElideRight; maximumLineCount: 1
            fontSizeMode: Text.HorizontalFit; minimumPointSize: 0.75 * (9)
            text: row.detail; color: Theme.secondary
            font.pointSize: 0.75 * (11); font.family: Theme.roundedFamily
        }
    }
    ToggleSwitch {
        id: toggle
        objectName: "toggle"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        checked: row.on
        onToggled: {
            const want = checked
            checked = Qt.binding(() => row.on)
            row.turned(want)
        }
    }
}
