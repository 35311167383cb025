import QtQuick
import CorvanePro.Foundation

// A section of the settings window: its title in small capitals over its
// rows, on a glass card as wide as the column.
Item {
    id: card
    property string title
    default property alias rows: column.data
    implicitHeight: column.implicitHeight + 32

    GlassBackground { anchors.fill: parent; cornerRadius: 24; tint: []; elevation: 0.7 }
    Column {
        id: column
        x: 16; y: 16
        width: card.width - 32
        spacing: 10
        Text {
            objectName: "sectionTitle"
            leftPadding: 4; rightPadding: 4
            text: card.title.toUpperCase()
            color: Theme.secondary
            font.pointSize: 0.75 * 11; font.weight: Font.Bold; font.family: Theme.roundedFamily
            font.letterSpacing: 0.8
        }
    }
}
