import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// The confirmation of a destructive tool: a title naming the drive, a
// message, the destructive button named after the action, then Cancel.
// Escape and Cancel only close it; the destructive button emits accepted.
Popup {
    id: root
    property string title
    property string message
    property string actionText
    signal accepted()
    parent: Overlay.overlay
    anchors.centerIn: parent
    width: 360
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    padding: 20
    Overlay.modal: Rectangle { color: Qt.rgba(0, 0, 0, 0.25) }

    background: Rectangle {
        radius: 14
        color: Theme.dark ? "#2A2C36" : "#F6F6F8"
        border.width: 0.8
        border.color: Theme.alpha(Theme.primary, 0.15)
    }
    height: implicitContentHeight + topPadding + bottomPadding
    contentItem: Column {
        width: root.availableWidth
        spacing: 12
        Text {
            objectName: "confirmTitle"
            width: parent.width
            text: root.title
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pointSize: 0.75 * 13.5; font.bold: true
            color: Theme.primary
        }
        Text {
            objectName: "confirmMessage"
            width: parent.width
            text: root.message
            visible: text !== ""
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pointSize: 0.75 * 12
            color: Theme.secondary
        }
        DialogButton {
            objectName: "confirmAction"
            width: parent.width
            text: root.actionText
            palette.buttonText: "white"
            face: "#FF3B30"; pressedFace: "#C41C1C"
            onClicked: { root.close(); root.accepted() }
        }
        DialogButton {
            objectName: "confirmCancel"
            width: parent.width
            text: qsTr("Cancel")
            palette.buttonText: Theme.primary
            face: Theme.alpha(Theme.primary, 0.08); pressedFace: Theme.alpha(Theme.primary, 0.16)
            onClicked: root.close()
        }
    }

    component DialogButton: Button {
        id: button
        property color face
        property color pressedFace
        background: Rectangle { radius: 7; color: button.down ? button.pressedFace : button.face }
    }
}
