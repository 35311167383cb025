import QtQuick
import QtQuick.Controls

// The small switch of the application's rows and forms: a capsule, blue when
// on, with a white knob that springs across; smaller still when mini. Its
// text, when it has one, follows the capsule.
Switch {
    id: control
    property bool mini: false
    padding: 0
    spacing: 8
    font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: Theme.roundedFamily
    opacity: enabled ? 1 : 0.45

    indicator: Rectangle {
        implicitWidth: control.mini ? 24 : 30; implicitHeight: control.mini ? 14 : 17
        x: control.mirrored ? control.width - width - control.rightPadding : control.leftPadding
        y: control.topPadding + (control.availableHeight - height) / 2
        radius: height / 2
        color: control.checked ? Theme.standardBlue : Theme.alpha(Theme.primary, 0.14)
        border.width: control.visualFocus ? 2 : 0
        border.color: Theme.alpha(Theme.standardBlue, 0.5)
        Behavior on color { ColorAnimation { duration: 150 } }
        Rectangle {
            width: parent.height - 4; height: width; radius: width / 2
            anchors.verticalCenter: parent.verticalCenter
            x: control.checked ? parent.width - width - 2 : 2
            color: "white"
            Behavior on x { Spring { response: 0.3; dampingFraction: 0.8 } }
        }
    }
    contentItem: Text {
        // the capsule's room, so that a switch without text is as wide as it
        leftPadding: control.mirrored ? 0 : control.indicator.width + (control.text ? control.spacing : 0)
        rightPadding: control.mirrored ? control.indicator.width + (control.text ? control.spacing : 0) : 0
        text: control.text
        font: control.font
        color: Theme.primary
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
    }
}
