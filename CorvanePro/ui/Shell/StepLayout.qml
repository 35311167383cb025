import QtQuick
import CorvanePro.Foundation

// The page of a wizard step, kept to the top of the step area: the
// picture in a band 150 high, the title, the subtitle and the body.
Item {
    id: layout
    property string title
    property string subtitle
    property alias art: artBox.data
    default property alias content: contentBox.data

    Column {
        width: layout.width
        y: 26
        spacing: 14
        Item { id: artBox; width: parent.width; height: 150 }
        Text {
            objectName: "stepTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: layout.title
            color: Theme.primary
            font.pointSize: 0.75 * 26; font.bold: true; font.family: Theme.roundedFamily
        }
        Text {
            objectName: "stepSubtitle"
            x: 60; width: parent.width - 120
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: layout.subtitle
            color: Theme.secondary
            font.pointSize: 0.75 * 13.5; font.weight: Font.Medium; font.family: Theme.roundedFamily
        }
        Item {
            id: contentBox
            x: 44; width: parent.width - 88
            height: childrenRect.height + 4
        }
    }
}
