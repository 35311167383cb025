import QtQuick
import CorvanePro.Foundation

// A wizard page's status: the burst and a firm sentence once done, a
// turning arc and a quieter sentence while waiting.
Item {
    id: line
    property bool done: false
    property string text
    width: parent ? parent.width : 400
    implicitHeight: Math.max(30, label.implicitHeight)

    Row {
        anchors.centerIn: parent
        width: Math.min(line.width, implicitWidth)
        spacing: 10
        Loader {
            id: mark
            anchors.verticalCenter: parent.verticalCenter
            width: line.done ? 26 : 18; height: width
            sourceComponent: line.done ? burst : arc
        }
        Text {
            id: label
            objectName: "statusText"
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, line.width - mark.width - 10)
            wrapMode: Text.Wrap
            text: line.text
            color: line.done ? Theme.primary : Theme.secondary
            font.pointSize: 0.75 * (line.done ? 13.5 : 13)
            font.weight: line.done ? Font.DemiBold : Font.Medium
            font.family: Theme.roundedFamily
        }
    }
    Component { id: burst; SafeBurst { objectName: "burst"; colors: Theme.greenPalette; size: 26 } }
    Component { id: arc; Spinner { objectName: "spinner"; colors: Theme.amberPalette; lineWidth: 2.5; turning: true } }
}
