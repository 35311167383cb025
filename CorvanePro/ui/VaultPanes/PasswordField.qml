import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// A password entry with a show / hide button. It keeps no state of its
// own: text and reveal come from the form, edits and presses go back to it
// (edited, toggleReveal), so two fields on one reveal flag move together.
Row {
    id: root
    property string title
    property string text
    property bool reveal: false
    property real fieldWidth: 300
    signal edited(string text)
    signal toggleReveal()
    spacing: 8

    TextField {
        id: field
        objectName: "passwordInput"
        anchors.verticalCenter: parent.verticalCenter
        width: root.fieldWidth
        placeholderText: root.title
        text: root.text
        echoMode: root.reveal ? TextInput.Normal : TextInput.Password
        font.pointSize: 0.75 * 13; font.weight: Font.Medium; font.family: "monospace"
        color: Theme.primary
        placeholderTextColor: Theme.secondary
        background: Rectangle {
            radius: 6
            color: Theme.dark ? Qt.rgba(1, 1, 1, 0.08) : "white"
            border.width: field.activeFocus ? 1.5 : 0.8
            border.color: field.activeFocus ? Theme.standardBlue : Theme.alpha(Theme.primary, 0.2)
        }
        onTextEdited: root.edited(text)
    }
    IconButton {
        objectName: "revealButton"
        anchors.verticalCenter: parent.verticalCenter
        size: 26
        symbol: root.reveal ? "eye.slash.fill" : "eye.fill"
        onClicked: root.toggleReveal()
        ToolTipArea { text: root.reveal ? qsTr("Hide") : qsTr("Show") }
    }
}
