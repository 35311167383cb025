import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// A small switch with its label in the form's type (13, medium, rounded);
// a checkbox look when box is set.
AbstractButton {
    id: root
    property bool box: false
    property string tip: ""
    checkable: true
    padding: 0
    font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: Theme.roundedFamily
    opacity: enabled ? 1 : 0.45
    implicitWidth: indicator.width + row.spacing + label.implicitWidth
    implicitHeight: Math.max(18, label.height)
    ToolTipArea { text: root.tip }
    contentItem: Item {}
    background: Item {}
    Row {
        id: row
        spacing: 8
        anchors.verticalCenter: parent.verticalCenter
        Rectangle {
            id: indicator
            anchors.verticalCenter: parent.verticalCenter
            width: root.box ? 16 : 30; height: root.box ? 16 : 17
            radius: root.box ? 4 : height / 2
            color: root.checked ? Theme.standardBlue : Theme.alpha(Theme.primary, 0.14)
            border.width: root.box && !root.checked ? 1 : 0
            border.color: Theme.alpha(Theme.primary, 0.35)
            Rectangle {
                visible: !root.box
                width: 13; height: 13; radius: 6.5
                anchors.verticalCenter: parent.verticalCenter
                x: root.checked ? parent.width - width - 2 : 2
                color: "white"
                Behavior on x { Spring { response: 0.3; dampingFraction: 0.8 } }
            }
            SymbolIcon {
                visible: root.box && root.checked
                anchors.centerIn: parent
                symbol: "checkmark"
                pointSize: 10
                color: "white"
            }
        }
        Text {
            id: label
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, Math.max(0, root.width - indicator.width - row.spacing))
            text: root.text
            font: root.font
            color: Theme.primary
            wrapMode: Text.Wrap
        }
    }
}
