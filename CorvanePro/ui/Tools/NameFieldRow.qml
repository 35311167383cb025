import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation
import CorvanePro.Tools

// "Name" and a text field for a new volume's name, at most maximumWidth.
Row {
    id: root
    property alias text: field.text
    property real maximumWidth: 240
    spacing: 8
    Text {
        anchors.verticalCenter: parent.verticalCenter
        text: qsTr("Name")
        font.pointSize: 0.75 * 13; font.weight: Font.DemiBold; font.family: Theme.roundedFamily
        color: Theme.primary
    }
    TextField {
        id: field
        objectName: "nameField"
        width: root.maximumWidth
        placeholderText: qsTr("Untitled")
        font.pointSize: 0.75 * 13
        color: Theme.primary
        placeholderTextColor: Theme.secondary
        background: Rectangle {
            radius: 6
            color: Theme.dark ? Qt.rgba(1, 1, 1, 0.08) : "white"
            border.width: 0.8
            border.color: field.activeFocus ? Theme.standardBlue : Theme.alpha(Theme.primary, 0.2)
        }
    }
}
