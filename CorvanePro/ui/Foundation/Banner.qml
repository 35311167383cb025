import QtQuick
import CorvanePro.Foundation

// A tinted notice card: a symbol in gradient ink, the message wrapping
// over as many lines as it needs, and an action area below it.
Item {
    id: root
    property var colors: Theme.amberPalette
    property string symbol: "exclamationmark.triangle.fill"
    property string text
    default property alias action: actionArea.data
    implicitWidth: 320
    implicitHeight: row.implicitHeight + 28

    Fill { anchors.fill: parent; radius: 16; colors: root.colors; fillOpacity: 0.14 }
    Rectangle {
        anchors.fill: parent; radius: 16; color: "transparent"
        border.width: 0.8; border.color: Theme.alpha(Theme.first(root.colors), 0.4)
    }
    Row {
        id: row
        x: 14; y: 14
        width: parent.width - 28
        spacing: 12
        SymbolIcon {
            id: icon
            symbol: root.symbol; pointSize: 15; ink: root.colors
        }
        Column {
            width: row.width - icon.width - row.spacing
            spacing: 8
            Text {
                objectName: "message"
                width: parent.width
                text: root.text
                wrapMode: Text.Wrap
                font.pointSize: 0.75 * (12.5); font.weight: Font.Medium; font.family: Theme.roundedFamily
                color: Theme.primary
            }
            Row { id: actionArea; spacing: 8; visible: children.length > 0 }
        }
    }
}
