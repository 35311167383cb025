pragma ComponentBehavior: Bound
import QtQuick
import CorvanePro.Foundation

// A whole number in digits of one width whose changed digits roll: the old
// digit leaves upwards as the new one comes up from below. Digits that stay
// the same stand still; the units keep their place as the number grows.
//   value: the number (not below 0); font, color: the text's
Item {
    id: root
    property int value: 0
    property alias font: metrics.font
    property color color: "white"
    readonly property string digits: String(Math.max(0, value))
    readonly property string text: digits
    // true while any digit is rolling
    readonly property bool rolling: rollingCount > 0
    property int rollingCount: 0

    implicitWidth: digits.length * metrics.advanceWidth
    implicitHeight: metrics.height

    TextMetrics { id: metrics; text: "0" }

    Row {
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        Repeater {
            model: Math.max(6, root.digits.length)
            Item {
                id: cell
                // the power of ten this cell shows, highest first
                readonly property int place: Math.max(6, root.digits.length) - 1 - index
                readonly property string digit: place < root.digits.length
                                                ? root.digits.charAt(root.digits.length - 1 - place) : ""
                // what the cell shows; a change after the cell is made rolls
                property string shown: ""
                property bool made: false
                property string leaving: ""
                property real roll: 0   // 1 as a change starts, 0 at rest
                objectName: "digit" + place
                visible: digit !== ""
                width: metrics.advanceWidth; height: metrics.height
                clip: true
                required property int index
                Component.onCompleted: { shown = digit; made = true }
                function settle() { leaving = ""; root.rollingCount-- }
                onDigitChanged: {
                    if (!made || digit === shown)
                        return
                    leaving = shown
                    shown = digit
                    if (!rollIn.running)
                        root.rollingCount++
                    rollIn.restart()
                }
                Text {
                    objectName: "leavingDigit"
                    text: cell.leaving
                    y: -cell.height * (1 - cell.roll)
                    opacity: cell.roll
                    width: cell.width
                    horizontalAlignment: Text.AlignHCenter
                    font: metrics.font; color: root.color
                }
                Text {
                    objectName: "shownDigit"
                    text: cell.shown
                    y: cell.height * cell.roll
                    opacity: 1 - cell.roll
                    width: cell.width
                    horizontalAlignment: Text.AlignHCenter
                    font: metrics.font; color: root.color
                }
                SequentialAnimation {
                    id: rollIn
                    Spring { target: cell; property: "roll"; from: 1; to: 0; response: 0.5; dampingFraction: 0.86 }
                    ScriptAction { script: cell.settle() }
                }
                Component.onDestruction: if (rollIn.running) root.rollingCount--
            }
        }
    }
    Accessible.role: Accessible.StaticText
    Accessible.name: digits
}
