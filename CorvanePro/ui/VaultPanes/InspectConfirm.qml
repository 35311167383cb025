import QtQuick
import QtQuick.Controls
import CorvanePro.Foundation

// A confirmation before items go: the title, the message, the destructive
// button named after the action, then "Cancel". accepted() runs the
// action; every way out ends in dismissed().
Popup {
    id: root
    property string title
    property string message
    property string actionText
    signal accepted()
    signal dismissed()

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    focus: true
    closePolicy: Popup.CloseOnEscape
    width: 360
    padding: 20
    onClosed: dismissed()
    background: Rectangle {
        radius: 14
        color: Theme.dark ? "#2C2C30" : "#F6F6F8"
        border.width: 0.8; border.color: Theme.alpha(Theme.primary, 0.12)
    }
    contentItem: Column {
        width: root.availableWidth
        spacing: 10
        Text {
            objectName: "confirmTitle"
            width: root.availableWidth
            text: root.title
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pointSize: 0.75 * 13; font.bold: true; font.family: Theme.roundedFamily
            color: Theme.primary
        }
        Text {
            objectName: "confirmMessage"
            width: root.availableWidth
            text: root.message
            wrapMode: Text.Wrap
            horizontalAlignment: Text.AlignHCenter
            font.pointSize: 0.75 * 11.5; font.family: Theme.roundedFamily
            color: Theme.primary
        }
        Item { width: 1; height: 4 }
        GlowButton {
            objectName: "confirmAction"
            width: root.availableWidth
            compact: true
            colors: Theme.redPalette
            text: root.actionText
            onClicked: { root.accepted(); root.close() }
        }
        GlassButton {
            objectName: "confirmCancel"
            width: root.availableWidth
            compact: true
            text: qsTr("Cancel")
            onClicked: root.close()
        }
    }
}
