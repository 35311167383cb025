pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation

// Four segments and the name of a password's strength (level 0 to 4):
// red for 1, amber for 2, green for 3 and 4; level 0 fills nothing.
Row {
    id: root
    property int level: 0
    readonly property int shown: Math.max(0, Math.min(4, level))
    readonly property var palette: shown === 1 ? Theme.redPalette : shown === 2 ? Theme.amberPalette
                                   : shown >= 3 ? Theme.greenPalette : []
    readonly property string levelName: [
        "",
        qsTr("Weak"),
        qsTr("Fair"),
        qsTr("Strong"),
        qsTr("Very strong")][shown]
    spacing: 6

    Row {
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3
        Repeater {
            model: 4
            Item {
                id: segment
                required property int index
                objectName: "strengthSegment_" + segment.index
                readonly property bool filled: segment.index < root.shown
                width: 34; height: 5
                Rectangle {
                    anchors.fill: parent; radius: 2.5
                    color: Theme.alpha(Theme.primary, 0.12)
                    opacity: parent.filled ? 0 : 1
                    Behavior on opacity { NumberAnimation { duration: 250 } }
                }
                Fill {
                    anchors.fill: parent; radius: 2.5
                    colors: root.palette.length ? root.palette : Theme.greenPalette
                    opacity: parent.filled ? 1 : 0
                    Behavior on opacity { NumberAnimation { duration: 250 } }
                }
            }
        }
    }
    Text {
        id: nameText
        objectName: "strengthName"
        anchors.verticalCenter: parent.verticalCenter
        text: root.levelName
        color: root.shown > 0 ? Theme.first(root.palette) : Theme.secondary
        font.pointSize: 0.75 * 11; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
        Behavior on text {
            SequentialAnimation {
                NumberAnimation { target: nameText; property: "opacity"; to: 0; duration: 90 }
                PropertyAction {}
                NumberAnimation { target: nameText; property: "opacity"; to: 1; duration: 150 }
            }
        }
    }
}
